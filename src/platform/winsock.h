#pragma once
// The Winsock 1.1 subset the network client uses, over non-blocking POSIX sockets, with
// Winsock's numbers, structures and notification rules.
//
// The names are Winsock's, so several of them (AF_INET, SOL_SOCKET, INADDR_NONE, htons ...) are
// also macros of the POSIX socket headers: a file includes either this header or those, never
// both.
//
// Everything runs on the GUI thread, except the worker thread of a name lookup, which touches
// nothing of the caller's.

#include "messages.h"

#include <cstddef>
#include <cstdint>

namespace platform::winsock {

// A socket handle. It fits 16 bits; INVALID_SOCKET (65535) means "no socket". Handles are
// handed out round-robin, so a closed handle is not given out again soon, and they are not file
// descriptors: closing a stale handle can never close an unrelated file.
using SOCKET = std::uint16_t;
constexpr SOCKET INVALID_SOCKET = 65535;
constexpr int SOCKET_ERROR = -1;

// The task handle of an asynchronous name lookup; 0 means the request failed.
using HANDLE = std::uintptr_t;

// Address family, socket type, protocol.
constexpr int AF_INET = 2;
constexpr int PF_INET = AF_INET;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;

// Socket options (Winsock's values, not the POSIX ones).
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_LINGER = 0x0080;
constexpr int TCP_NODELAY = 0x0001; // level IPPROTO_TCP

// Flags of send and recv.
constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;

constexpr int SOMAXCONN = 5;

// Addresses, all in network byte order.
constexpr std::uint32_t INADDR_ANY = 0x00000000;
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFF;

struct in_addr {
    std::uint32_t s_addr; // network byte order
};

struct sockaddr {
    std::uint16_t sa_family;
    char sa_data[14];
};

// 16 bytes, laid out as Winsock's: family, port and address in network byte order, 8 zero bytes.
struct sockaddr_in {
    std::int16_t sin_family;
    std::uint16_t sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

struct linger {
    std::uint16_t l_onoff;
    std::uint16_t l_linger; // seconds
};

// A host entry as an asynchronous lookup writes it into the caller's buffer: the structure at
// the start, the lists and texts it points to behind it in the same buffer.
struct hostent {
    char* h_name;
    char** h_aliases;        // empty list
    std::int16_t h_addrtype; // AF_INET
    std::int16_t h_length;   // 4
    char** h_addr_list;      // 4-byte addresses in network byte order, ended by a null pointer
};
constexpr int MAXGETHOSTSTRUCT = 1024;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    std::uint16_t wVersion; // low byte major, high byte minor
    std::uint16_t wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    std::uint16_t iMaxSockets;
    std::uint16_t iMaxUdpDg;
    char* lpVendorInfo;
};

// Notification events of WSAAsyncSelect.
constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;
constexpr long FD_ALL_EVENTS = 63;

// lParam of a notification: event in the low word, error in the high word.
constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) |
                               (static_cast<std::uint32_t>(event) & 0xFFFF));
}
constexpr std::uint16_t WSAGETSELECTEVENT(LPARAM lParam) {
    return static_cast<std::uint16_t>(lParam & 0xFFFF);
}
constexpr std::uint16_t WSAGETSELECTERROR(LPARAM lParam) {
    return static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF);
}
// lParam of a finished lookup: buffer length needed in the low word, error in the high word.
constexpr LPARAM WSAMAKEASYNCREPLY(int buflen, int error) {
    return WSAMAKESELECTREPLY(buflen, error);
}
constexpr std::uint16_t WSAGETASYNCBUFLEN(LPARAM lParam) {
    return WSAGETSELECTEVENT(lParam);
}
constexpr std::uint16_t WSAGETASYNCERROR(LPARAM lParam) {
    return WSAGETSELECTERROR(lParam);
}

// Error codes.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETOOMANYREFS = 10059,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAENOTEMPTY = 10066,
    WSAEPROCLIM = 10067,
    WSAEUSERS = 10068,
    WSAEDQUOT = 10069,
    WSAESTALE = 10070,
    WSAEREMOTE = 10071,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// Start-up and clean-up are counted: the first WSAStartup starts, the matching last WSACleanup
// ends, closing every socket still open and dropping lookups not yet delivered. Every call
// below except the address helpers fails with WSANOTINITIALISED outside a start-up.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data); // 0 or an error code
int WSACleanup();

// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int error);

// Asks for the events of `mask` on `s` as `message` posted to `window` (wParam = s, lParam =
// WSAMAKESELECTREPLY(event, error)). Replaces the previous request; mask 0 stops all
// notifications (a message already posted still arrives). Winsock's re-enabling rules:
// - FD_READ when data can be read, then not again until recv is called; after that again if data
//   is still there.
// - FD_WRITE once when a connect or accept completes, and again only after send failed with
//   WSAEWOULDBLOCK, as soon as the socket can take data.
// - FD_ACCEPT when a connection waits on a listening socket, then not again until accept.
// - FD_CONNECT once when a connect completes, with the connect's result as error.
// - FD_CLOSE once when the peer closed (error 0) or reset (WSAECONNRESET) the connection, and
//   only after the data that came before it has been read.
// An event that is due while not asked for is kept until a request asks for it. An accepted
// socket starts with the listening socket's request. FD_OOB may be asked for but never comes
// (no urgent data here). A mask with other bits fails with WSAEINVAL.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long mask);

// Looks `name` up on a worker thread (a dotted address resolves to itself) and posts `message`
// to `window` with wParam = the returned task handle and lParam = error << 16: error 0 with a
// hostent written at the start of `buffer`, or WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY,
// WSANO_DATA, WSAENOBUFS (buffer too small; then the low word says how many bytes are needed),
// or WSAENETUNREACH (refused, see LoopbackOnly). The buffer should be aligned for a hostent.
// The buffer is written on the GUI thread just before the message is posted, and only when
// `window` still exists then: keep the buffer alive as long as the window, or until the message
// has arrived. A lookup cannot be cancelled; its result is dropped when the window is gone.
HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer, int buflen);

// A non-blocking TCP socket (af AF_INET, type SOCK_STREAM, protocol 0 or IPPROTO_TCP), or
// INVALID_SOCKET. When all 65534 handles are taken: INVALID_SOCKET with WSAEMFILE.
SOCKET socket(int af, int type, int protocol);
// SOL_SOCKET: SO_LINGER (a linger), SO_REUSEADDR (an int); IPPROTO_TCP: TCP_NODELAY (an int).
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Never completes at once: SOCKET_ERROR with WSAEWOULDBLOCK, then FD_CONNECT with the result
// (also a refusal). A connect that cannot start (bad address, outside what LoopbackOnly allows,
// already connected) fails at once with its own error.
int connect(SOCKET s, const sockaddr* name, int namelen);
int connect(SOCKET s, const sockaddr_in* name, int namelen);
int bind(SOCKET s, const sockaddr* name, int namelen);
int bind(SOCKET s, const sockaddr_in* name, int namelen);
int listen(SOCKET s, int backlog);
// The new socket, or INVALID_SOCKET (WSAEWOULDBLOCK when nobody waits). addr and addrlen may
// both be null.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
SOCKET accept(SOCKET s, sockaddr_in* addr, int* addrlen);
SOCKET accept(SOCKET s, std::nullptr_t, std::nullptr_t); // the peer's address not wanted
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr_in* name, int* namelen);
// Bytes sent or SOCKET_ERROR; never blocks (WSAEWOULDBLOCK when the socket is full).
int send(SOCKET s, const char* buffer, int len, int flags);
// Bytes received, 0 when the peer has closed, or SOCKET_ERROR; never blocks. Data sent before
// a reset is still received; after it every recv fails with WSAECONNRESET.
int recv(SOCKET s, char* buffer, int len, int flags);
int closesocket(SOCKET s);

// Dotted address (also the short and octal/hex forms) to network order, or INADDR_NONE.
std::uint32_t inet_addr(const char* text);
// Dotted text of an address; the text lives until the next call on the same thread.
char* inet_ntoa(in_addr address);
// The names are in parentheses so that a POSIX macro of the same name cannot get in the way.
std::uint16_t(htons)(std::uint16_t value);
std::uint16_t(ntohs)(std::uint16_t value);
std::uint32_t(htonl)(std::uint32_t value);
std::uint32_t(ntohl)(std::uint32_t value);

// Not Winsock: what this build allows and what is still open (for tests and diagnostics).
// With LoopbackOnly, connect and lookups refuse every address outside 127.0.0.0/8 and the
// documentation networks 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 with WSAENETUNREACH, and
// lookups never ask DNS: dotted addresses and names of the hosts file only, anything else is
// WSAHOST_NOT_FOUND.
bool LoopbackOnly();
std::size_t OpenSocketCount();
std::size_t PendingLookupCount(); // lookups whose message has not been posted or dropped yet

} // namespace platform::winsock
