#include "PublicationCache.h"

#include "PublishStamp.h"
#include "RequestLog.h"

#include <pthread.h>
#include <signal.h>

namespace update_server {

namespace {

// Reads again at once when the folder changed under a read; a folder that keeps
// changing is taken as the last read found it, and read again at the next check.
constexpr int readsPerChange = 3;

} // namespace

PublicationCache::PublicationCache(PublishFolder& folder, std::chrono::milliseconds checkInterval)
    : folder_(folder), checkInterval_(checkInterval)
{
    refreshWhenChanged();
    // The thread starts with every signal blocked, so SIGINT and SIGTERM reach the
    // thread main set up for them whenever this one is made.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    watcher_ = std::thread([this] {
        do {
            events_.watch(folder_.root(), {"channels.json", "bundles", generationFileName});
            events_.watch(folder_.bundlesDir());
            refreshWhenChanged();
        } while (events_.wait(checkInterval_));
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

PublicationCache::~PublicationCache()
{
    events_.stop();
    watcher_.join();
}

void PublicationCache::refreshWhenChanged()
{
    PublishStamp before = publishStamp(folder_.root());
    if (before == stamp_)
        return;
    for (int attempt = 1;; ++attempt) {
        auto read = std::make_shared<const Read>(folder_.read());
        PublishStamp after = publishStamp(folder_.root());
        if (after == before || attempt == readsPerChange) {
            *current_.lock() = std::move(read);
            RequestLog::line("publish folder: read " +
                             (before.generation.empty() ? "(no " + std::string(generationFileName) + ")"
                                                        : "generation " + before.generation));
            stamp_ = std::move(before);
            return;
        }
        before = std::move(after);
    }
}

} // namespace update_server
