/*
 * Turns inotify events on a folder into early wake-ups for a waiting thread. watch() files the
 * wanted names under the watch descriptor; wait() polls inotify together with an eventfd and lets
 * drainWatchedEvents() decide whether what arrived matters. stop() touches only the eventfd, so it
 * may come from another thread, while entries_ has no lock and ties watch() and wait() to one
 * thread at a time.
 */
#include "FolderEvents.h"

#include "Platform/Base/Fatal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace update_server {

using Clock = std::chrono::steady_clock;

FolderEvents::FolderEvents()
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), stopped_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (stopped_ < 0)
        platform::fatal("no eventfd for the publish folder's watch");
}

FolderEvents::~FolderEvents()
{
    if (inotify_ >= 0)
        ::close(inotify_);
    ::close(stopped_);
}

void FolderEvents::watch(const std::filesystem::path& folder, std::set<std::string> entries)
{
    constexpr std::uint32_t changes =
        IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;
    if (inotify_ < 0)
        return;
    // The same folder keeps its descriptor; a new one at the path gets its own.
    const int watch = ::inotify_add_watch(inotify_, folder.c_str(), changes);
    if (watch >= 0)
        entries_[watch] = std::move(entries);
}

bool FolderEvents::drainWatchedEvents()
{
    bool watched = false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The kernel pads the name with null bytes up to event.len, so the copy stops at the
            // first one; an event on the folder itself has length 0 and gives an empty name.
            const std::string name(buffer + at + sizeof event, ::strnlen(buffer + at + sizeof event, event.len));
            auto entries = entries_.find(event.wd);
            // A lost event or a watch gone with its folder may hide a change too.
            if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED)) ||
                (entries != entries_.end() && (entries->second.empty() || entries->second.contains(name))))
                watched = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return watched;
}

bool FolderEvents::wait(std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched[] = {{stopped_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        const int ready = ::poll(watched, inotify_ >= 0 ? 2 : 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        // Tested before the folder's events, so a stop wins when both are ready.
        if (watched[0].revents & POLLIN)
            return false;
        // The deadline is tested even when events arrived, so a stream of them on unwatched
        // entries cannot prolong the wait.
        if (ready <= 0 || Clock::now() >= end)
            return true;
        if ((watched[1].revents & POLLIN) && drainWatchedEvents())
            return true;
    }
}

void FolderEvents::stop()
{
    // An eventfd takes eight bytes; nothing reads them back, so it stays readable and ends later
    // waits too.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stopped_, &one, sizeof one);
}

} // namespace update_server
