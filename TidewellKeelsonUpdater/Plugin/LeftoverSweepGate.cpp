/*
 * Runs a job on a background queue and lets other threads block on a shared future until it
 * returns.
 */
#include "TidewellKeelsonUpdater/Plugin/LeftoverSweepGate.h"

#include "Platform/Threads/Dispatch.h"

#include <memory>

namespace tidewell {

void LeftoverSweepGate::start(std::function<void()> sweep)
{
    auto finished = std::make_shared<std::promise<void>>();
    *swept_.lock() = finished->get_future().share();
    platform::Dispatch::global(platform::QoS::background).async([sweep = std::move(sweep), finished] {
        sweep();
        finished->set_value();
    });
}

void LeftoverSweepGate::waitUntilSwept() const
{
    // The copy ends the lock before the wait, so a waiting thread does not block start().
    const std::shared_future<void> swept = *swept_.lock();
    if (swept.valid())
        swept.wait();
}

} // namespace tidewell
