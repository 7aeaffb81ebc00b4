// Start-up and clean-up, the last error, and the table of open sockets.
#include "winsock_internal.h"

#include <QCoreApplication>

#include <cstring>
#include <map>

namespace platform::winsock {
namespace detail {
namespace {

constexpr std::uint16_t SupportedVersion = 0x0101; // 1.1
constexpr SOCKET LastHandle = INVALID_SOCKET - 1;

int startups = 0;
thread_local int lastError = 0;

std::map<SOCKET, std::unique_ptr<Socket>>& Table() {
    static std::map<SOCKET, std::unique_ptr<Socket>> table;
    return table;
}

// Handles go round from 1 to 65534, skipping those in use, so that a handle just closed is not
// the next one handed out (a message posted for the old socket cannot be taken for the new).
std::optional<SOCKET> FreeHandle() {
    static SOCKET previous = 0;
    auto& table = Table();
    if (table.size() >= LastHandle)
        return std::nullopt;
    SOCKET candidate = previous;
    do
        candidate = candidate >= LastHandle ? 1 : candidate + 1;
    while (table.count(candidate));
    previous = candidate;
    return candidate;
}

// When the application object goes, the notifiers go with its event loop. The sockets stay
// open: their owners may still close them afterwards.
void DropNotifiers() {
    for (auto& [handle, socket] : Table()) {
        socket->readable.reset();
        socket->writable.reset();
    }
}

void CopyText(char* target, std::size_t size, const char* text) {
    std::strncpy(target, text, size - 1);
    target[size - 1] = '\0';
}

} // namespace

bool Started() {
    return startups > 0;
}

int Fail(int error) {
    lastError = error;
    return SOCKET_ERROR;
}

Socket* Find(SOCKET handle) {
    auto found = Table().find(handle);
    return found == Table().end() ? nullptr : found->second.get();
}

Socket* Open(int fd) {
    auto handle = FreeHandle();
    if (!handle)
        return nullptr;
    auto socket = std::make_unique<Socket>();
    socket->handle = *handle;
    socket->fd = fd;
    // Without the application's event loop there is nothing to notify through.
    if (QCoreApplication::instance()) {
        socket->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        socket->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        socket->readable->setEnabled(false);
        socket->writable->setEnabled(false);
        const SOCKET opened = *handle;
        QObject::connect(socket->readable.get(), &QSocketNotifier::activated,
                         [opened] { OnReadable(opened); });
        QObject::connect(socket->writable.get(), &QSocketNotifier::activated,
                         [opened] { OnWritable(opened); });
    }
    Socket* result = socket.get();
    Table()[*handle] = std::move(socket);
    return result;
}

void Close(SOCKET handle) {
    auto found = Table().find(handle);
    if (found == Table().end())
        return;
    // The notifiers go before the descriptor: they must never watch a closed one.
    std::unique_ptr<Socket> socket = std::move(found->second);
    Table().erase(found);
    socket->readable.reset();
    socket->writable.reset();
    sys::Close(socket->fd);
}

void CloseAll() {
    while (!Table().empty())
        Close(Table().begin()->first);
}

std::size_t Count() {
    return Table().size();
}

} // namespace detail

using namespace detail;

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    const int major = versionRequested & 0xFF;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    if (!QCoreApplication::instance())
        return WSASYSNOTREADY; // notifications need the GUI thread's event loop
    *data = WSADATA{};
    data->wVersion = versionRequested == 0x0001 ? versionRequested : SupportedVersion;
    data->wHighVersion = SupportedVersion;
    CopyText(data->szDescription, sizeof data->szDescription, "Winsock 1.1 over POSIX sockets");
    CopyText(data->szSystemStatus, sizeof data->szSystemStatus,
             LoopbackOnly() ? "Running, loopback only" : "Running");
    data->iMaxSockets = LastHandle;
    data->iMaxUdpDg = 0; // no datagram sockets in this subset
    static bool dropRegistered = false;
    if (!dropRegistered)
        qAddPostRoutine(DropNotifiers);
    dropRegistered = true;
    ++startups;
    return 0;
}

int WSACleanup() {
    if (!Started())
        return Fail(WSANOTINITIALISED);
    if (--startups == 0) {
        CloseAll();
        StopLookups();
    }
    return 0;
}

int WSAGetLastError() {
    return lastError;
}

void WSASetLastError(int error) {
    lastError = error;
}

bool LoopbackOnly() {
#ifdef ZIMBRIL_LOOPBACK_ONLY
    return true;
#else
    return false;
#endif
}

std::size_t OpenSocketCount() {
    return Count();
}

} // namespace platform::winsock
