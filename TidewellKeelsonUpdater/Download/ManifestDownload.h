#pragma once

// One manifest download (TidewellUpdater::downloadManifest): builtin and cached
// files reused by hash, the others fetched concurrently on the request session and
// handled on the main thread, all placed in a staging folder that becomes the
// bundle folder once it is whole. Used once: construct, then run() on a background
// thread.

#include "Platform/Net/UrlSession.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"
#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"
#include "TidewellKeelsonUpdater/Download/ManifestFileHandling.h"
#include "TidewellKeelsonUpdater/Download/StagingFolder.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewell {

class TidewellUpdater;

class ManifestDownload {
public:
    ManifestDownload(TidewellUpdater& updater, const std::vector<ManifestEntry>& manifest, std::string version,
                     std::string sessionKey);

    BundleInfo run();

private:
    void refuseMainThread() const;
    void createDownloadingRecord();
    void prepareFetching();
    void placeFiles();
    void placeFile(const std::string& fileName, const std::string& hash, const std::string& downloadUrl);
    void fetch(ManifestFile file);
    void rememberFailure(const std::string& fileName, std::exception_ptr failure) const;
    void stopOnFailedWrite() const;
    bool awaitAnswer();
    void waitForFetches();
    void throwLastFailure() const;
    void publish();
    void abandon();
    BundleInfo settle();

    TidewellUpdater& updater_;
    std::shared_ptr<Logger> logger_;
    platform::Queue& main_ = platform::Dispatch::main();
    const std::vector<ManifestEntry>& manifest_;
    const std::string version_;
    const std::string sessionKey_;

    std::string id_;
    std::optional<StagingFolder> staging_; // removed with the download unless published
    std::string publicKey_;
    std::shared_ptr<ManifestRun> run_;
    std::filesystem::path builtinFolder_;
    std::shared_ptr<platform::UrlSession> session_;
    // Shared with the answer handlers, which the session may keep after their last signal.
    std::shared_ptr<platform::Semaphore> handled_; // signalled once per answered fetch
    std::shared_ptr<platform::Semaphore> freeSlots_; // the fetches that may still start
    std::vector<std::shared_ptr<platform::UrlSessionTask>> tasks_;
    std::size_t fetches_ = 0; // started, so the answers to wait for
    std::size_t answered_ = 0; // answers waited for
    std::vector<std::string> cacheFiles_; // of every file placed, for the cache's record
};

} // namespace tidewell
