// The manifest download: builtin and cached files reused by hash, the others
// fetched concurrently on the request session and handled on the main thread.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/App/AppPackage.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Net/UrlError.h"
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/ManifestFileHandling.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"

namespace tidewell {

namespace fs = std::filesystem;

namespace {

// Names ending in this are fetched under their full name but stored without it: "js/app.js.br"
// lands in the bundle as "js/app.js".
constexpr std::string_view brotliSuffix = ".br";
// Fetches started and not yet handled. Enough to keep every connection of the
// session busy; more would only sit in the HTTP client's queue, which it walks on
// every step of every transfer.
constexpr long maximumFetchesInFlight = 24;

// Floors to whole milliseconds, so a time is never rounded into the future: 1.9996 seconds becomes
// 1.999, not 2.000.
platform::Iso8601::Time now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, const std::error_code& error)
{
    throw UpdaterError(platform::Error{"platform.file", error.value(), what + " " + path.string() + ": " + error.message()});
}

// A folder that already exists is no error, so the download can call this for the parent of every
// entry, however many share it.
void createFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throwFileError("Cannot create the folder", folder, error);
}

// The regular-file check comes first, so a missing path or a folder answers false without being
// hashed. The hashes are compared as exact text.
bool holdsFile(const fs::path& file, const std::string& hash, Logger& logger)
{
    std::error_code ignored;
    return fs::is_regular_file(file, ignored) && CryptoCipher::calcChecksum(file, logger) == hash;
}

// Overwriting lets two entries that share a stored name, such as "a.js" and "a.js.br", both be
// copied; without it the second copy would fail because the file exists.
void copyFile(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error)
        throwFileError("Cannot copy " + source.string() + " to", destination, error);
}

// Returned rather than thrown, as in invalidHash, so the loop can hand the failure to the main
// thread and go on with the next entry.
std::exception_ptr unsafeFileName(const std::string& fileName)
{
    return std::make_exception_ptr(UpdaterError(platform::Error{canonicalPathErrorDomain, 0,
        "The file name " + fileName + " leads outside the bundle folder"}));
}

std::exception_ptr invalidHash(const std::string& fileName, const std::string& hash)
{
    return std::make_exception_ptr(UpdaterError(platform::Error{"ChecksumError", 2,
        "The required checksum (" + hash + ") of file " + fileName + " is not 64 hexadecimal digits"}));
}

} // namespace

void TidewellUpdater::setBuiltinWebFolder(fs::path folder)
{
    settings_.lock()->builtinWebFolder = std::move(folder);
}

fs::path TidewellUpdater::builtinWebFolder() const
{
    // The setting is copied out under the lock, and the package is asked only when no folder has
    // been set.
    if (auto folder = settings_.lock()->builtinWebFolder)
        return *folder;
    return platform::AppPackage::main()->resourcesPath() / "public";
}

// Blocks the calling thread until every fetch it started has been handled. A bad name or hash does
// not stop the loop: the failure is kept in the run and rethrown at the end, after the bundle is
// recorded as ERROR. Only a run without a failure is recorded as PENDING and returned.
BundleInfo TidewellUpdater::downloadManifest(const std::vector<ManifestEntry>& manifest, const std::string& version,
                                             const std::string& sessionKey)
{
    // Waiting here on the main thread would deadlock, since the answers that release the
    // semaphores are handled on that same thread.
    if (platform::Dispatch::isMainThread())
        throw UpdaterError(platform::urlError(platform::UrlErrorCode::unknown,
            "A manifest download waits for answers handled on the main thread and cannot run on it"));
    platform::Queue& main = platform::Dispatch::main();

    // 1, 2.
    const std::string id = randomBundleId();
    logger_->info("downloadManifest start " + id);
    const fs::path bundleFolder = bundleRoot_ / id;
    // Both folders are made before the record is saved, so a failure here throws without leaving a
    // bundle marked DOWNLOADING.
    createFolder(cacheFolder());
    createFolder(bundleFolder);
    saveBundleInfo(id, BundleInfo(id, version, BundleStatus::DOWNLOADING, now(), ""));
    sendStats("download_manifest_start", version);
    notifyDownloadRaw(id, 0, true);

    // 3.
    const std::string key = publicKey();
    // Shared with every closure, so it lives until the last of them is done. Hashes count as
    // encrypted only when both the public key and the session key are present.
    auto run = std::make_shared<ManifestRun>(ManifestRun{*this, logger_, id, version, key, sessionKey,
        !key.empty() && !sessionKey.empty(), cacheFolder(), manifest.size()});
    // The run's failure, completed count and abandoned flag are changed on the main thread only,
    // which is why they need no lock.
    auto remember = [&](const std::string& fileName, std::exception_ptr failure) {
        main.async([run, fileName, failure] { rememberFileFailure(*run, fileName, failure); });
    };
    const fs::path builtinFolder = builtinWebFolder();
    const std::shared_ptr<platform::UrlSession> session = requestSession();
    auto handled = std::make_shared<platform::Semaphore>();
    auto freeSlots = std::make_shared<platform::Semaphore>(maximumFetchesInFlight);
    std::vector<std::shared_ptr<platform::UrlSessionTask>> tasks;
    std::size_t fetches = 0;
    // Blocks the loop while 24 fetches are unhandled; the 25th starts once one of them has given
    // back its slot.
    auto fetch = [&](ManifestFile file) {
        freeSlots->wait();
        ++fetches;
        // Both semaphores are signalled even for an abandoned run. Otherwise the loop could wait
        // forever for a slot, or waitForFetches for an answer.
        auto handle = [run, handled, freeSlots, file](FetchedAnswer answer) {
            if (!run->abandoned)
                handleFetchedFile(*run, file, std::move(answer));
            freeSlots->signal();
            handled->signal();
        };
        auto url = platform::Url::parse(file.downloadUrl);
        if (!url) {
            // A URL that does not parse is already counted as a fetch, so it must be answered too,
            // through the same handler and on the main thread.
            main.async([handle] { handle({std::nullopt, {}, platform::urlError(platform::UrlErrorCode::badUrl)}); });
            return;
        }
        platform::UrlRequest request(*url);
        request.headers.set("User-Agent", userAgent());
        tasks.push_back(session->dataTask(std::move(request),
            [handle](std::optional<platform::HttpResponse> response, platform::Bytes body,
                std::optional<platform::Error> error) { handle({std::move(response), std::move(body), std::move(error)}); }));
        tasks.back()->resume();
    };
    auto waitForFetches = [&] {
        for (std::size_t answer = 0; answer < fetches; ++answer)
            handled->wait();
    };

    // 4.
    try {
        for (const ManifestEntry& entry : manifest) {
            if (!entry.file_name || !entry.file_hash || !entry.download_url)
                continue;
            const std::string& fileName = *entry.file_name;
            std::string hash = *entry.file_hash;
            if (run->encrypted) {
                try {
                    hash = CryptoCipher::decryptChecksum(hash, key, *logger_);
                } catch (const std::exception& failure) {
                    logger_->error("CryptoCipher.decryptChecksum error " + id + " " + fileName + " error: " + failure.what());
                    // The exception is captured here, inside the catch block, because none is
                    // current any more when the main thread runs the closure. The loop goes on
                    // with the hash text as it was given.
                    main.async([run, failure = std::current_exception()] { run->failure = failure; });
                }
            }

            // The name and the hash become paths: both must be safe before anything is written.
            const bool brotli = fileName.ends_with(brotliSuffix);
            auto inBundle = pathInsideBundle(fileName);
            // The shortened name needs its own check: "...br" is an ordinary file name, but
            // without its suffix it is "..".
            auto stored = pathInsideBundle(brotli ? fileName.substr(0, fileName.size() - brotliSuffix.size()) : fileName);
            if (!inBundle || !stored) {
                sendStats("canonical_path_fail", version + ":" + fileName);
                remember(fileName, unsafeFileName(fileName));
                continue;
            }
            if (!isSha256Hex(hash)) {
                sendStats("download_manifest_checksum_fail", version + ":" + fileName);
                remember(fileName, invalidHash(fileName, hash));
                continue;
            }

            // The entry's folder is left out of the cache name, so files with the same hash and
            // last name component share one cached copy across folders and bundles.
            const fs::path cacheFile = cacheFolder() / (hash + "_" + inBundle->filename().string());
            const fs::path destination = bundleFolder / *stored;
            const fs::path builtinFile = builtinFolder / *stored;
            createFolder(destination.parent_path());
            // The builtin file is tried first, then the cache, and the network only when neither
            // has the hash. A reused file is copied as it is, with no decompression.
            if (holdsFile(builtinFile, hash, *logger_)) {
                copyFile(builtinFile, destination);
                logger_->info("downloadManifest " + fileName + " using builtin file " + id);
                main.async([run] { ++run->completed; });
            } else if (holdsFile(cacheFile, hash, *logger_)) {
                copyFile(cacheFile, destination);
                logger_->info("downloadManifest " + fileName + " copy from cache " + id);
                main.async([run] { ++run->completed; });
            } else {
                fetch(ManifestFile{fileName, *entry.download_url, hash, destination, cacheFile, brotli});
            }
        }
    } catch (...) {
        // The answers still coming must not touch a download that has given up.
        main.async([run] { run->abandoned = true; });
        // Cancelling comes after the abandoned flag is posted, so answers that reach the main
        // thread later find it set.
        for (const auto& task : tasks)
            task->cancel();
        // Cancelled fetches are waited for as well, because their handlers hold a run that refers
        // to this updater.
        waitForFetches();
        saveBundleInfo(id, BundleInfo(id, version, BundleStatus::ERROR, now(), ""));
        throw;
    }

    // 5. Posted after every count and failure of the loop, so it reads them all.
    waitForFetches();
    std::exception_ptr failure = platform::syncOnMain([run] { return run->failure; });
    if (failure) {
        saveBundleInfo(id, BundleInfo(id, version, BundleStatus::ERROR, now(), ""));
        std::rethrow_exception(failure);
    }
    BundleInfo bundle(id, version, BundleStatus::PENDING, now(), "");
    saveBundleInfo(id, bundle);
    sendStats("download_manifest_complete", version);
    logger_->info("downloadManifest done " + id);
    return bundle;
}

} // namespace tidewell
