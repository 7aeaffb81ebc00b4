#pragma once
// Long work done in steps on the one thread: between its steps the caller's KeepGoing runs
// (it handles the waiting messages) and may stop the work.

#include <chrono>
#include <functional>

// Called between the steps of a long piece of work; false abandons the work.
using KeepGoing = std::function<bool()>;

// Calls KeepGoing once a step's time has passed; cheap enough to ask after every few thousand
// items of work.
class Breather {
public:
    explicit Breather(const KeepGoing& keepGoing) : keepGoing_(keepGoing) {}

    bool operator()() {
        if (!keepGoing_)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < Step)
            return true;
        const bool goOn = keepGoing_();
        last_ = std::chrono::steady_clock::now();
        return goOn;
    }

private:
    // Short enough that the screen answers at once, long enough that handling the messages
    // costs little of the work's time.
    static constexpr std::chrono::milliseconds Step{10};

    const KeepGoing& keepGoing_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
