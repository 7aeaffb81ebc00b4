// Placeholder bodies while the socket layer is being written: every call fails with
// WSASYSNOTREADY.
#include "winsock.h"

namespace platform::winsock {
namespace {
thread_local int lastError = 0;
int Fail() {
    lastError = WSASYSNOTREADY;
    return SOCKET_ERROR;
}
} // namespace

int WSAStartup(std::uint16_t, WSADATA*) {
    return WSASYSNOTREADY;
}
int WSACleanup() {
    return Fail();
}
int WSAGetLastError() {
    return lastError;
}
void WSASetLastError(int error) {
    lastError = error;
}
int WSAAsyncSelect(SOCKET, HWND, UINT, long) {
    return Fail();
}
HANDLE WSAAsyncGetHostByName(HWND, UINT, const char*, char*, int) {
    return Fail(), 0;
}
SOCKET socket(int, int, int) {
    return Fail(), INVALID_SOCKET;
}
int setsockopt(SOCKET, int, int, const char*, int) {
    return Fail();
}
int connect(SOCKET, const sockaddr*, int) {
    return Fail();
}
int connect(SOCKET, const sockaddr_in*, int) {
    return Fail();
}
int bind(SOCKET, const sockaddr*, int) {
    return Fail();
}
int bind(SOCKET, const sockaddr_in*, int) {
    return Fail();
}
int listen(SOCKET, int) {
    return Fail();
}
SOCKET accept(SOCKET, sockaddr*, int*) {
    return Fail(), INVALID_SOCKET;
}
SOCKET accept(SOCKET, sockaddr_in*, int*) {
    return Fail(), INVALID_SOCKET;
}
int getsockname(SOCKET, sockaddr*, int*) {
    return Fail();
}
int getsockname(SOCKET, sockaddr_in*, int*) {
    return Fail();
}
int send(SOCKET, const char*, int, int) {
    return Fail();
}
int recv(SOCKET, char*, int, int) {
    return Fail();
}
int closesocket(SOCKET) {
    return Fail();
}
std::uint32_t inet_addr(const char*) {
    return INADDR_NONE;
}
char* inet_ntoa(in_addr) {
    static thread_local char text[16] = "";
    return text;
}
std::uint16_t(htons)(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
std::uint16_t(ntohs)(std::uint16_t value) {
    return (htons)(value);
}
std::uint32_t(htonl)(std::uint32_t value) {
    return __builtin_bswap32(value);
}
std::uint32_t(ntohl)(std::uint32_t value) {
    return __builtin_bswap32(value);
}
bool LoopbackOnly() {
    return false;
}
std::size_t OpenSocketCount() {
    return 0;
}
std::size_t PendingLookupCount() {
    return 0;
}
} // namespace platform::winsock
