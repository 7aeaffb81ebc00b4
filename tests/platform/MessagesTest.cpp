#include "messages.h"
#include "ErrorReport.h"

#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A hidden window that records what it receives and can run a reaction per message.
struct RecordingWindow {
    std::vector<UINT> received;
    std::function<void(UINT)> react;
    HWND handle = CreateHiddenWindow([this](HWND, UINT message, WPARAM, LPARAM) {
        received.push_back(message);
        if (react)
            react(message);
        return LRESULT{0};
    });
    ~RecordingWindow() { DestroyWindow(handle); }
};

} // namespace

TEST(Messages, PostedMessagesArriveInPostedOrder) {
    RecordingWindow window;
    for (UINT message : {1100u, 1101u, 1102u})
        ASSERT_TRUE(PostMessage(window.handle, message, 0, 0));
    ProcessMessages();
    EXPECT_EQ(window.received, (std::vector<UINT>{1100, 1101, 1102}));
}

TEST(Messages, MessagePostedDuringProcessingArrivesInTheSameCall) {
    RecordingWindow window;
    // A chain of 200 "do more" messages, each posting the next, drains in one call.
    window.react = [&](UINT message) {
        if (message < 1200 + 199)
            PostMessage(window.handle, message + 1, 0, 0);
    };
    PostMessage(window.handle, 1200, 0, 0);
    ProcessMessages();
    EXPECT_EQ(window.received.size(), 200u);
    EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST(Messages, SelfPostingMessageDoesNotHoldProcessMessagesForEver) {
    RecordingWindow window;
    window.react = [&](UINT message) { PostMessage(window.handle, message, 0, 0); };
    PostMessage(window.handle, 1300, 0, 0);
    const auto started = std::chrono::steady_clock::now();
    ProcessMessages();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    window.react = nullptr;
    DestroyWindow(window.handle);
    ProcessMessages();
    EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST(Messages, MessageForDestroyedWindowIsDropped) {
    std::vector<UINT> received;
    HWND handle = CreateHiddenWindow([&](HWND, UINT message, WPARAM, LPARAM) {
        received.push_back(message);
        return LRESULT{0};
    });
    PostMessage(handle, 1125, 0, 0);
    EXPECT_TRUE(DestroyWindow(handle));
    EXPECT_FALSE(PostMessage(handle, 1126, 0, 0));
    ProcessMessages();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST(Messages, WindowMayDestroyItselfInsideItsProcedure) {
    const std::size_t before = HiddenWindowCount();
    int calls = 0;
    HWND handle = 0;
    handle = CreateHiddenWindow([&](HWND self, UINT, WPARAM, LPARAM) {
        ++calls;
        DestroyWindow(self);
        return LRESULT{0};
    });
    PostMessage(handle, 1125, 0, 0);
    PostMessage(handle, 1125, 0, 0);
    ProcessMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(HiddenWindowCount(), before);
}

TEST(Messages, NestedProcessMessagesFromInsideAHandlerDeliversTheRest) {
    RecordingWindow window;
    bool nestedSawSecond = false;
    window.react = [&](UINT message) {
        if (message == 1) {
            PostMessage(window.handle, 2, 0, 0);
            ProcessMessages(); // a wait inside a handler
            nestedSawSecond = window.received.size() == 2;
        }
    };
    PostMessage(window.handle, 1, 0, 0);
    ProcessMessages();
    EXPECT_TRUE(nestedSawSecond);
    EXPECT_EQ(window.received, (std::vector<UINT>{1, 2}));
}

TEST(Messages, TimerTicksAsWmTimerWithItsIdUntilKilled) {
    std::vector<WPARAM> ids;
    HWND handle = CreateHiddenWindow([&](HWND, UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_TIMER)
            ids.push_back(wParam);
        return LRESULT{0};
    });
    EXPECT_EQ(SetTimer(handle, 1, 10), 1u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
    while (std::chrono::steady_clock::now() < until) {
        Sleep(2);
        ProcessMessages();
    }
    EXPECT_GE(ids.size(), 3u);
    for (WPARAM id : ids)
        EXPECT_EQ(id, 1u);
    EXPECT_TRUE(KillTimer(handle, 1));
    const std::size_t ticks = ids.size();
    Sleep(30);
    ProcessMessages();
    EXPECT_EQ(ids.size(), ticks);
    EXPECT_FALSE(KillTimer(handle, 1));
    DestroyWindow(handle);
}

TEST(Messages, ExceptionFromProcedureGoesToTheErrorReport) {
    std::vector<std::string> reports;
    auto previous = SetErrorReporter([&](const std::string& text) { reports.push_back(text); });
    HWND handle = CreateHiddenWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
        throw std::runtime_error("Ausnahme im Fenster");
    });
    PostMessage(handle, 1125, 0, 0);
    ProcessMessages();
    SetErrorReporter(previous);
    DestroyWindow(handle);
    EXPECT_EQ(reports, std::vector<std::string>{"Ausnahme im Fenster"});
}

// ---- Waiting for a message ----

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any test waits: a wait that lasts its whole bound would hold the test up.
constexpr UINT LongBound = 60000;

} // namespace

TEST(Messages, WaitWakesForAMessagePostedFromAnotherThread) {
    RecordingWindow window;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessage(window.handle, 1126, 0, 0);
    });
    const auto started = Clock::now();
    while (window.received.empty() && Clock::now() - started < std::chrono::seconds(30))
        WaitAndProcessMessages(LongBound);
    poster.join();
    EXPECT_EQ(window.received, std::vector<UINT>{1126});
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
}

TEST(Messages, WaitWakesForASocketThatCanBeRead) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    bool readable = false;
    QSocketNotifier notifier(ends[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        readable = true;
        notifier.setEnabled(false);
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(ends[1], "x", 1), 1);
    });
    const auto started = Clock::now();
    while (!readable && Clock::now() - started < std::chrono::seconds(30))
        WaitAndProcessMessages(LongBound);
    writer.join();
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(readable);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
}

// Run as ProcessMessages runs it, at once: the chain it starts drains in the same pass.
TEST(Messages, WaitRunsAMessageAlreadyPostedWithoutSleeping) {
    RecordingWindow window;
    window.react = [&](UINT message) {
        if (message < 1129)
            PostMessage(window.handle, message + 1, 0, 0);
    };
    PostMessage(window.handle, 1127, 0, 0);
    const auto started = Clock::now();
    EXPECT_TRUE(WaitAndProcessMessages(LongBound));
    EXPECT_EQ(window.received, (std::vector<UINT>{1127, 1128, 1129}));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
}

TEST(Messages, WaitWithNothingToDoSleepsUntilItsBound) {
    ProcessMessages(); // nothing left over from before
    const auto started = Clock::now();
    EXPECT_FALSE(WaitAndProcessMessages(20));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(19));
}

// A wait on a silent peer stretches its sleeps instead of waking every 2 ms, and a message
// still ends the longest of them at once: posted 10 ms into a pass of 32 ms, it is handled
// within a few milliseconds, not when the pass would have ended 22 ms later.
TEST(Messages, PaceStretchesWhileSilentAndStillWakesForAMessage) {
    ProcessMessages();
    RecordingWindow window;
    Clock::time_point handled;
    window.react = [&](UINT) { handled = Clock::now(); };
    WaitPace pace(2, 32);
    int passes = 0;
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::milliseconds(400)) {
        pace.Pass();
        ++passes;
    }
    EXPECT_LT(passes, 60); // at 2 ms a pass it would be about 200
    // The quickest of a few tries, so that a busy machine does not decide.
    Clock::duration quickest = Clock::duration::max();
    for (int trial = 0; trial < 5; ++trial) {
        window.received.clear();
        const auto silentFrom = Clock::now();
        while (Clock::now() - silentFrom < std::chrono::milliseconds(100))
            pace.Pass(); // back to the longest pass after the last message
        std::atomic<Clock::rep> postedAt{0};
        const auto passStart = Clock::now();
        std::thread poster([&] {
            std::this_thread::sleep_until(passStart + std::chrono::milliseconds(10));
            postedAt = Clock::now().time_since_epoch().count();
            PostMessage(window.handle, 1126, 0, 0);
        });
        while (window.received.empty() && Clock::now() - passStart < std::chrono::seconds(30))
            pace.Pass();
        poster.join();
        ASSERT_EQ(window.received, std::vector<UINT>{1126});
        quickest = std::min(quickest, handled - Clock::time_point(Clock::duration(postedAt)));
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(8));
}

// The network client waits inside handlers, a timer's among them: the bound must still end
// such a wait when nothing else comes.
TEST(Messages, WaitInsideATimerHandlerEndsAtItsBound) {
    int waitsDone = 0;
    HWND handle = CreateHiddenWindow([&](HWND self, UINT message, WPARAM, LPARAM) {
        if (message == WM_TIMER && KillTimer(self, 1)) {
            WaitAndProcessMessages(10);
            WaitAndProcessMessages(10);
            ++waitsDone;
        }
        return LRESULT{0};
    });
    SetTimer(handle, 1, 5);
    const auto started = Clock::now();
    while (waitsDone == 0 && Clock::now() - started < std::chrono::seconds(30))
        WaitAndProcessMessages(LongBound);
    DestroyWindow(handle);
    EXPECT_EQ(waitsDone, 1);
}
