/*
 * Subscribes to GIO's network monitor and turns its reports into one call per drop: the last
 * reported state is kept, and the callback runs when it goes from reachable to unreachable.
 */
#include "Platform/Net/NetworkReachability.h"

#include "Platform/Threads/MainThreadCheck.h"

#include <gio/gio.h>

namespace platform {

struct NetworkReachabilityWatch::State {
    std::function<void()> onUnreachable;
    GNetworkMonitor* monitor = nullptr; // the process-wide monitor, not owned
    gulong handler = 0;
    bool reachable = false;

    static void changed(GNetworkMonitor*, gboolean available, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        // Reports may repeat: true, true, false, false calls onUnreachable once, at the first
        // false.
        bool wasReachable = state->reachable;
        state->reachable = available;
        if (wasReachable && !available)
            state->onUnreachable();
    }
};

NetworkReachabilityWatch::NetworkReachabilityWatch(std::function<void()> onUnreachable)
    : state_(std::make_unique<State>())
{
    APP_ASSERT_MAIN_THREAD();
    state_->onUnreachable = std::move(onUnreachable);
    state_->monitor = g_network_monitor_get_default();
    // The starting point of changes, not a verdict.
    state_->reachable = g_network_monitor_get_network_available(state_->monitor);
    // The handler holds a bare pointer to the State, which is why the destructor must disconnect
    // it before state_ is freed.
    state_->handler = g_signal_connect(state_->monitor, "network-changed", G_CALLBACK(&State::changed), state_.get());
}

NetworkReachabilityWatch::~NetworkReachabilityWatch()
{
    APP_ASSERT_MAIN_THREAD();
    g_signal_handler_disconnect(state_->monitor, state_->handler);
}

} // namespace platform
