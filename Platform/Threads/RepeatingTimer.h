#pragma once

// A timer that fires again and again at a fixed interval on the run loop of the
// thread that scheduled it (the GLib main context that is the thread's default),
// until it is invalidated. Ticks that fall due while the loop is busy are not
// queued up: the next one comes an interval after the last ran.

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class RepeatingTimer {
public:
    using Tick = std::function<void(RepeatingTimer&)>;

    // Starts the timer on the calling thread's run loop. The tick receives the timer,
    // so it can invalidate it. The run loop keeps the timer alive until then.
    static std::shared_ptr<RepeatingTimer> scheduled(std::chrono::milliseconds interval, Tick tick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // No further ticks (any thread; a tick already running finishes).
    void invalidate();
    bool isValid() const;
    std::chrono::milliseconds interval() const { return interval_; }

private:
    struct Source;
    RepeatingTimer(std::chrono::milliseconds interval, Tick tick);

    const std::chrono::milliseconds interval_;
    Tick tick_;
    std::shared_ptr<Source> source_;
};

} // namespace platform
