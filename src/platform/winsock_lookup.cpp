// WSAAsyncGetHostByName: the lookup runs on a worker thread; its answer is handed to the GUI
// thread, which writes it into the caller's buffer and posts the message, but only while the
// caller's window still exists.
//
// Workers are detached. A worker owns a share of the hand-over point and touches nothing else,
// so one still waiting for a resolver when the program ends harms nobody; its answer is
// dropped.
#include "winsock_internal.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstring>
#include <mutex>
#include <thread>

namespace platform::winsock {
namespace detail {
namespace {

struct Request {
    HANDLE task;
    HWND window;
    UINT message;
    char* buffer;
    int buflen;
    std::string name;
};

struct Answer {
    Request request;
    Resolution resolution;
};

// Where workers leave their answers: shared by the GUI side and every worker.
struct HandOver {
    std::mutex lock;
    std::vector<Answer> answers;
    int wake = sys::OpenWakeCounter();
    ~HandOver() {
        if (wake >= 0)
            sys::Close(wake);
    }
};

std::size_t HostEntrySize(const Resolution& resolution) {
    const std::size_t count = resolution.addresses.size();
    return sizeof(hostent) + sizeof(char*) * (1 + count + 1) + 4 * count + resolution.name.size() +
           1;
}

// The hostent at the start of the buffer, then the empty alias list, the address list, the
// addresses and the name. Written with memcpy: the buffer need not be aligned for us.
void WriteHostEntry(const Resolution& resolution, char* buffer) {
    const std::size_t count = resolution.addresses.size();
    char* aliases = buffer + sizeof(hostent);
    char* list = aliases + sizeof(char*);
    char* addresses = list + sizeof(char*) * (count + 1);
    char* name = addresses + 4 * count;
    char* const none = nullptr;
    std::memcpy(aliases, &none, sizeof none);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(addresses + 4 * i, &resolution.addresses[i], 4);
        char* entry = addresses + 4 * i;
        std::memcpy(list + sizeof(char*) * i, &entry, sizeof entry);
    }
    std::memcpy(list + sizeof(char*) * count, &none, sizeof none);
    std::memcpy(name, resolution.name.c_str(), resolution.name.size() + 1);
    hostent entry{name, reinterpret_cast<char**>(aliases), AF_INET, 4,
                  reinterpret_cast<char**>(list)};
    std::memcpy(buffer, &entry, sizeof entry);
}

// The GUI side: wakes when a worker has left an answer, and delivers it.
class LookupService : public QObject {
public:
    LookupService()
        : QObject(QCoreApplication::instance()), handOver_(std::make_shared<HandOver>()),
          notifier_(handOver_->wake, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { DeliverAll(); });
    }

    bool Usable() const { return handOver_->wake >= 0; }

    HANDLE Start(HWND window, UINT message, const char* name, char* buffer, int buflen) {
        static HANDLE lastTask = 0;
        Request request{++lastTask, window, message, buffer, buflen, name};
        std::thread worker([handOver = handOver_, request] {
            Answer answer{request, {}};
            try {
                answer.resolution = Resolve(request.name);
            } catch (const std::exception&) {
                answer.resolution.error = WSANO_RECOVERY;
            }
            std::lock_guard lock(handOver->lock);
            handOver->answers.push_back(std::move(answer));
            sys::Wake(handOver->wake);
        });
        worker.detach();
        ++pending_;
        return request.task;
    }

    std::size_t Pending() const { return pending_; }

private:
    void DeliverAll() {
        sys::ClearWake(handOver_->wake);
        std::vector<Answer> answers;
        {
            std::lock_guard lock(handOver_->lock);
            answers.swap(handOver_->answers);
        }
        for (const Answer& answer : answers) {
            --pending_;
            Deliver(answer);
        }
    }

    static void Deliver(const Answer& answer) {
        const Request& request = answer.request;
        if (!IsWindow(request.window))
            return; // the caller is gone, and its buffer may be too
        int error = answer.resolution.error;
        const std::size_t needed = HostEntrySize(answer.resolution);
        if (error == 0 && (request.buflen < 0 || needed > static_cast<std::size_t>(request.buflen)))
            error = WSAENOBUFS;
        if (error == 0)
            WriteHostEntry(answer.resolution, request.buffer);
        // The low word says only how much a too small buffer lacks: a listening socket's
        // FD_ACCEPT may come as the same message, told apart by its low word.
        const int length = error == WSAENOBUFS ? static_cast<int>(needed) : 0;
        PostMessage(request.window, request.message, request.task,
                    WSAMAKEASYNCREPLY(length, error));
    }

    std::shared_ptr<HandOver> handOver_;
    QSocketNotifier notifier_;
    std::size_t pending_ = 0;
};

// Owned by the application object, so it cannot outlive it.
QPointer<LookupService> service;

} // namespace

void StopLookups() {
    delete service.data();
}

} // namespace detail

using namespace detail;

HANDLE WSAAsyncGetHostByName(HWND window, UINT message, const char* name, char* buffer,
                             int buflen) {
    if (!Started())
        return Fail(WSANOTINITIALISED), 0;
    if (!name || !buffer)
        return Fail(WSAEFAULT), 0;
    if (!service)
        service = new LookupService; // owned by the application object
    if (!service->Usable())
        return Fail(WSAENOBUFS), 0;
    try {
        return service->Start(window, message, name, buffer, buflen);
    } catch (const std::system_error&) {
        return Fail(WSAENOBUFS), 0; // no thread to be had
    }
}

std::size_t PendingLookupCount() {
    return service ? service->Pending() : 0;
}

} // namespace platform::winsock
