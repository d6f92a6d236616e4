#pragma once

// The handling of one fetched manifest file (on the main thread): status check,
// decryption through a temporary file in the cache folder, Brotli, the write into
// the staging folder, the hash check, caching, progress and the run's shared state.

#include "Platform/Base/Error.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Store/PropertyValue.h"
#include "Platform/Threads/Guarded.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tidewell {

class TidewellUpdater;

// What one manifest download shares with the handling of its files. The counters
// and the failure are touched on the main thread only; failedWrite is read from
// the download's thread too.
struct ManifestRun {
    TidewellUpdater& updater;
    std::shared_ptr<Logger> logger;
    std::string id;
    std::string version;
    std::string publicKey;
    std::string sessionKey;
    bool encrypted = false;
    std::filesystem::path cacheFolder;
    std::size_t total = 0;

    std::size_t completed = 0;
    std::exception_ptr failure; // the last one
    bool abandoned = false; // the download already threw; answers are dropped
    // A write of a file that failed (a full disk, most likely): no later file would
    // fare better, so the download stops at once.
    platform::Guarded<std::exception_ptr> failedWrite{};

    // 10 to 70 as files complete.
    int progress() const;
    // One more file is in the staging folder: counted, and the progress reported.
    void completeFile();
};

// One manifest file whose bytes are not at hand and must be fetched.
struct ManifestFile {
    std::string fileName; // as the entry names it
    std::string downloadUrl;
    std::string hash; // expected SHA-256 of the stored file
    std::filesystem::path destination; // in the staging folder, without a ".br" suffix
    std::filesystem::path cacheFile;
    bool brotli = false;
};

struct FetchedAnswer {
    std::optional<platform::HttpResponse> response;
    platform::Bytes body;
    std::optional<platform::Error> error;
};

void handleFetchedFile(ManifestRun& run, const ManifestFile& file, FetchedAnswer answer);

// A failure of one file (before or after its fetch): remembered and logged as
// "downloadManifest <id> <file name> error: <description>".
void rememberFileFailure(ManifestRun& run, const std::string& fileName, std::exception_ptr failure);

// Writes the whole file, replacing what was there; the failure's text, if any.
std::optional<std::string> writeWholeFile(const std::filesystem::path& file, const platform::Bytes& bytes);

// The failure's text, for the log.
std::string describeFailure(const std::exception_ptr& failure);

} // namespace tidewell
