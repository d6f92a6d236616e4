#include "Platform/Threads/RepeatingTimer.h"

#include "Platform/Base/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace platform {

// The GLib source and the timer's liveness. The source's callback holds the timer
// strongly, so a scheduled timer lives as long as it is valid.
struct RepeatingTimer::Source {
    std::mutex mutex;
    GSource* source = nullptr;
    std::atomic<bool> valid{true};

    void destroy()
    {
        valid = false;
        GSource* taken = nullptr;
        {
            std::lock_guard lock(mutex);
            std::swap(taken, source);
        }
        // Outside the lock: destroying the source may release the last hold on the timer.
        if (taken) {
            g_source_destroy(taken);
            g_source_unref(taken);
        }
    }
};

namespace {
struct Holder {
    std::shared_ptr<RepeatingTimer> timer;
    std::function<bool()> fire;
};
} // namespace

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, Tick tick)
    : interval_(interval), tick_(std::move(tick)), source_(std::make_shared<Source>())
{
}

RepeatingTimer::~RepeatingTimer() { source_->destroy(); }

std::shared_ptr<RepeatingTimer> RepeatingTimer::scheduled(std::chrono::milliseconds interval, Tick tick)
{
    std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(interval, std::move(tick)));
    auto* holder = new Holder{timer, {}};
    holder->fire = [holder] {
        RepeatingTimer& self = *holder->timer;
        if (!self.source_->valid)
            return false;
        self.tick_(self);
        return self.source_->valid.load();
    };

    const auto ms = static_cast<guint>(std::clamp<long long>(interval.count(), 1, G_MAXUINT));
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            return static_cast<Holder*>(data)->fire() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<Holder*>(data); });
    {
        std::lock_guard lock(timer->source_->mutex);
        timer->source_->source = source; // the timer's reference, dropped by destroy()
    }
    GlibHandle<GMainContext, g_main_context_unref> context(g_main_context_ref_thread_default());
    g_source_attach(source, context.get());
    return timer;
}

void RepeatingTimer::invalidate() { source_->destroy(); }

bool RepeatingTimer::isValid() const { return source_->valid; }

} // namespace platform
