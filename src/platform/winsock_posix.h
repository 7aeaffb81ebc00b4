#pragma once
// The POSIX calls under the Winsock stand-in, behind names that do not clash with Winsock's.
// Each returns its result (>= 0) or the negated errno value. Sockets are non-blocking and
// close-on-exec; addresses and ports are in network byte order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::winsock::sys {

int OpenTcp();
void Close(int fd);
int SetLinger(int fd, bool on, int seconds);
int SetReuseAddress(int fd, bool on);
int SetNoDelay(int fd, bool on);
int Connect(int fd, std::uint32_t address, std::uint16_t port); // 0, -EINPROGRESS or -errno
int Bind(int fd, std::uint32_t address, std::uint16_t port);
int Listen(int fd, int backlog);
int Accept(int fd, std::uint32_t& address, std::uint16_t& port); // the new fd
int LocalAddress(int fd, std::uint32_t& address, std::uint16_t& port);
int PendingError(int fd); // the result of a finished non-blocking connect, as a positive errno
long Send(int fd, const char* data, std::size_t length, bool outOfBand);
long Receive(int fd, char* data, std::size_t length, bool peek, bool outOfBand);
long PeekOne(int fd); // 1 data waiting, 0 peer closed, or -errno
bool WouldBlock(long result);

// A counter another thread can wake the GUI thread through.
int OpenWakeCounter();
void Wake(int fd);
void ClearWake(int fd);

// Name lookup with the system resolver (hosts file, DNS), IPv4 only.
enum class LookupStatus { Found, NotFound, TryAgain, NoRecovery, NoData };
struct LookupAnswer {
    LookupStatus status = LookupStatus::NotFound;
    std::string name; // the official name
    std::vector<std::uint32_t> addresses;
};
LookupAnswer ResolveWithSystem(const std::string& name);

} // namespace platform::winsock::sys
