#pragma once

// The publication every request reads: the publish folder read once and again only
// when its stamp (PublishStamp.h) changed. A thread of its own checks the stamp
// every 250 ms, and at once when inotify reports a change in the folder or in
// bundles/, so a change appears to every server sharing the folder within the
// interval plus one read. Requests never wait for a read: they keep the publication
// they took, and the next request gets the new one. A read during which the stamp
// changed is read again, so a view never mixes channels and releases of two states
// of the folder that keelson-bundle told apart.

#include "FolderEvents.h"
#include "Platform/Threads/Guarded.h"
#include "PublishFolder.h"
#include "PublishStamp.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace update_server {

class PublicationCache {
public:
    using Read = platform::Result<Publication, std::string>;

    // Reads the folder before it returns.
    explicit PublicationCache(PublishFolder& folder,
                              std::chrono::milliseconds checkInterval = std::chrono::milliseconds(250));
    ~PublicationCache();
    PublicationCache(const PublicationCache&) = delete;
    PublicationCache& operator=(const PublicationCache&) = delete;

    // The last read: the publication, or why channels.json cannot be used.
    std::shared_ptr<const Read> current() const { return *current_.lock(); }

private:
    void refreshWhenChanged();

    PublishFolder& folder_;
    const std::chrono::milliseconds checkInterval_;
    PublishStamp stamp_; // of the last read; the watching thread's own
    platform::Guarded<std::shared_ptr<const Read>> current_;
    FolderEvents events_;
    std::thread watcher_;
};

} // namespace update_server
