#include "messages.h"

#include "ErrorReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace platform {
namespace {

const QEvent::Type MessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
std::atomic<std::size_t> pendingMessages{0};

class MessageEvent : public QEvent {
public:
    MessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(MessageEventType), message(message), wParam(wParam), lParam(lParam) {
        ++pendingMessages;
    }
    // Counted down however the event ends: delivered, or dropped with its window.
    ~MessageEvent() override { --pendingMessages; }

    const UINT message;
    const WPARAM wParam;
    const LPARAM lParam;
};

class HiddenWindow : public QObject {
public:
    HiddenWindow(HWND handle, WindowProc proc) : handle_(handle), proc_(std::move(proc)) {}

    std::uintptr_t setTimer(std::uintptr_t id, UINT milliseconds) {
        killTimer(id);
        timers_[id] = startTimer(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer);
        return id;
    }

    bool killTimer(std::uintptr_t id) {
        auto found = timers_.find(id);
        if (found == timers_.end())
            return false;
        QObject::killTimer(found->second);
        timers_.erase(found);
        return true;
    }

    // Called once the handle is gone from the table. Deletes now, or after the outermost
    // call of the procedure returns when the window destroys itself from inside it.
    void destroy() {
        for (auto& [id, qtId] : timers_)
            QObject::killTimer(qtId);
        timers_.clear();
        doomed_ = true;
        if (depth_ == 0)
            delete this;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != MessageEventType)
            return QObject::event(event);
        auto* posted = static_cast<MessageEvent*>(event);
        call(posted->message, posted->wParam, posted->lParam);
        return true;
    }

    void timerEvent(QTimerEvent* event) override {
        for (auto& [id, qtId] : timers_) {
            if (qtId == event->timerId()) {
                call(WM_TIMER, id, 0);
                return;
            }
        }
    }

private:
    void call(UINT message, WPARAM wParam, LPARAM lParam) {
        if (doomed_)
            return;
        ++depth_;
        Guarded([&] { proc_(handle_, message, wParam, lParam); });
        if (--depth_ == 0 && doomed_)
            delete this;
    }

    HWND handle_;
    WindowProc proc_;
    std::map<std::uintptr_t, int> timers_; // our timer id -> Qt's timer id
    int depth_ = 0;
    bool doomed_ = false;
};

// Ticks once, after the longest time a wait may sleep.
class WaitBound : public QObject {
public:
    explicit WaitBound(UINT milliseconds) {
        startTimer(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer);
    }
    bool RanOut() const { return ranOut_; }

protected:
    void timerEvent(QTimerEvent*) override { ranOut_ = true; }

private:
    bool ranOut_ = false;
};

// The window table: handle -> window. Windows live on the GUI thread; posting is allowed from
// any thread (name lookups post from a worker), so the table is guarded.
std::recursive_mutex tableLock;

std::map<HWND, HiddenWindow*>& Windows() {
    static std::map<HWND, HiddenWindow*> windows;
    return windows;
}

HiddenWindow* Find(HWND window) {
    std::lock_guard lock(tableLock);
    auto found = Windows().find(window);
    return found == Windows().end() ? nullptr : found->second;
}

} // namespace

HWND CreateHiddenWindow(WindowProc proc) {
    static HWND nextHandle = 1;
    std::lock_guard lock(tableLock);
    HWND handle = nextHandle++;
    Windows()[handle] = new HiddenWindow(handle, std::move(proc));
    return handle;
}

bool DestroyWindow(HWND window) {
    std::lock_guard lock(tableLock);
    HiddenWindow* found = Find(window);
    if (!found)
        return false;
    Windows().erase(window);
    found->destroy();
    return true;
}

bool IsWindow(HWND window) {
    return Find(window) != nullptr;
}

std::size_t HiddenWindowCount() {
    std::lock_guard lock(tableLock);
    return Windows().size();
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(tableLock); // the window cannot be deleted while the event goes in
    HiddenWindow* found = Find(window);
    if (!found)
        return false;
    QCoreApplication::postEvent(found, new MessageEvent(message, wParam, lParam));
    return true;
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT milliseconds) {
    HiddenWindow* found = Find(window);
    return found ? found->setTimer(id, milliseconds) : 0;
}

bool KillTimer(HWND window, std::uintptr_t id) {
    HiddenWindow* found = Find(window);
    return found && found->killTimer(id);
}

void Sleep(UINT milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool WaitAndProcessMessages(UINT milliseconds) {
    if (pendingMessages == 0) {
        // The bound's tick ends the sleep unless something else does first: Qt's loop, asked to
        // wait for more events, sleeps until one of its sources (posted events, socket
        // notifiers, timers, input) has something, and handles it.
        WaitBound bound(milliseconds);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (bound.RanOut() && pendingMessages == 0)
            return false;
    }
    ProcessMessages();
    return true;
}

void ProcessMessages() {
    // Qt leaves events posted during processEvents() for its next call; go round again while
    // messages of ours are waiting, but never for long, so that a message that keeps posting
    // itself cannot hold the caller for ever.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(20);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } while (pendingMessages > 0 && steady_clock::now() < deadline);
}

std::size_t PendingMessageCount() {
    return pendingMessages;
}

} // namespace platform
