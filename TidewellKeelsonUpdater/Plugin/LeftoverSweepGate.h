#pragma once

// The sweep of leftovers at load (TidewellUpdater::sweepLeftovers) and the gate the
// plugin's downloads wait at. The sweep runs on a background queue, so load never
// waits for disk work; a download waits until the sweep has finished, so the sweep
// never sees, and never removes, what a download of this process is making.

#include "Platform/Threads/Guarded.h"

#include <functional>
#include <future>

namespace tidewell {

class LeftoverSweepGate {
public:
    // Runs the sweep, which must not throw, on a background queue. The gate is
    // closed from now until the sweep returns.
    void start(std::function<void()> sweep);
    // Blocks until the sweep last started has finished; at once when none was.
    // Any thread.
    void waitUntilSwept() const;

private:
    platform::Guarded<std::shared_future<void>> swept_;
};

} // namespace tidewell
