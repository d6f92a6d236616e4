#pragma once

// A wait that ends early when a watched entry of a folder is made, written,
// renamed or removed (inotify), so a change on a local file system is seen at once.
// Network file systems send no such events: there the wait runs to its timeout.

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace update_server {

class FolderEvents {
public:
    FolderEvents();
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Watches the named entries of the folder from now on, every entry when none is
    // named; again after the folder was replaced. A folder that does not exist (yet)
    // is not watched. Other entries' events (the server's own database beside the
    // releases, say) do not end a wait.
    void watch(const std::filesystem::path& folder, std::set<std::string> entries = {});

    // Until an event of a watched entry, the timeout or stop(); false once stopped.
    bool wait(std::chrono::milliseconds timeout);

    // Ends the wait under way and every later one; from any thread.
    void stop();

private:
    // Whether the events waiting to be read name a watched entry.
    bool drainWatchedEvents();

    int inotify_ = -1; // -1 without inotify: every wait runs to its timeout
    int stopped_ = -1; // an eventfd, readable once stopped
    std::map<int, std::set<std::string>> entries_; // by watch descriptor
};

} // namespace update_server
