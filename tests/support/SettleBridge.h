#pragma once

// Lets a bridge's work run out: its queue runs what was queued on it, then the main
// queue what that posted (answer scripts, for one). False when the bridge queue did
// not get there in time.

#include "Keelson/KeelsonBridge.h"
#include "Platform/Threads/Dispatch.h"

#include <atomic>
#include <chrono>

namespace testing_support {

inline bool settleBridge(keelson::KeelsonBridge& bridge, std::chrono::seconds timeOut)
{
    std::atomic<bool> reached{false};
    bridge.dispatchQueue().async([&] { reached = true; });
    const bool ran = platform::MainLoop::runUntil([&] { return reached.load(); }, timeOut);
    platform::MainLoop::drain();
    return ran;
}

} // namespace testing_support
