#pragma once

// Watching the network's reachability through GIO's network monitor.
//
// A watch reports changes, never a state read once: a container without a default
// route reports the network as unavailable from the start, yet loopback and local
// servers work there, so only a change from reachable to unreachable while the
// watch lives counts.

#include <functional>
#include <memory>

namespace platform {

class NetworkReachabilityWatch {
public:
    // Main thread only, as is the destructor: the monitor's signals are delivered on
    // the main context. onUnreachable runs there, once per change to unreachable.
    explicit NetworkReachabilityWatch(std::function<void()> onUnreachable);
    ~NetworkReachabilityWatch();
    NetworkReachabilityWatch(const NetworkReachabilityWatch&) = delete;
    NetworkReachabilityWatch& operator=(const NetworkReachabilityWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
