#pragma once
// What the parts of the Winsock stand-in share: the table of open sockets with their
// notification state, the start-up count and the error helpers.

#include "winsock.h"
#include "winsock_posix.h"

#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <string>

namespace platform::winsock::detail {

// One open socket. All of it lives on the GUI thread.
struct Socket {
    SOCKET handle = INVALID_SOCKET;
    int fd = -1;

    // The current WSAAsyncSelect request.
    HWND window = 0;
    UINT message = 0;
    long mask = 0;

    bool listening = false;
    bool connecting = false;
    bool connected = false;

    // Winsock's re-enabling model: an event is "armed" while it may be posted once more.
    bool readArmed = true;    // re-armed by recv
    bool readBlocked = false; // data seen and not yet taken: nothing to learn until recv
    bool acceptArmed = true;  // re-armed by accept
    bool writeArmed = false;  // armed by connect or accept completion and by a blocked send
    bool closeArmed = true;
    std::optional<int> closeError; // the peer's close (0) or the error that ended the connection

    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
};

bool Started();
// Records the error for WSAGetLastError and returns SOCKET_ERROR.
int Fail(int error);
// The nearest Winsock code for an errno value.
int ToWinsock(int errnoValue);

// The socket table. Open takes over fd; it returns null when no handle is free (the caller
// still owns fd then).
Socket* Find(SOCKET handle);
Socket* Open(int fd);
void Close(SOCKET handle);
void CloseAll();
std::size_t Count();

// Re-evaluates which notifiers watch the socket and posts the events that are due.
void Watch(Socket& socket);
// What the notifiers call; the socket may have been closed meanwhile.
void OnReadable(SOCKET handle);
void OnWritable(SOCKET handle);

// Addresses.
bool ParseIPv4(const char* text, std::uint32_t& address); // network byte order
bool IsLoopback(std::uint32_t address);                   // network byte order
// Loopback or a documentation network: what a loopback-only build may connect to or look up.
bool TestBuildMayReach(std::uint32_t address); // network byte order

// The name lookup itself, as the worker thread runs it: dotted addresses, then (loopback-only)
// the hosts file or (otherwise) the system resolver; in loopback-only mode addresses outside
// loopback and the documentation networks are refused. error is 0 or the Winsock code.
struct Resolution {
    int error = 0;
    std::string name;
    std::vector<std::uint32_t> addresses;
};
Resolution Resolve(const std::string& name);
sys::LookupAnswer ResolveFromHostsFile(const std::string& name, const std::string& path);

// Drops every lookup not yet delivered (the last WSACleanup).
void StopLookups();

} // namespace platform::winsock::detail
