// The manifest download's phases, and the core's entry point into it.

#include "TidewellKeelsonUpdater/Download/ManifestDownload.h"

#include "Platform/App/AppPackage.h"
#include "Platform/Net/UrlError.h"
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "TidewellKeelsonUpdater/Download/ManifestCache.h"

namespace tidewell {

namespace fs = std::filesystem;

namespace {

platform::Iso8601::Time now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

[[noreturn]] void throwFileError(const std::string& what, const fs::path& path, const std::error_code& error)
{
    throw UpdaterError(
        platform::Error{"platform.file", error.value(), what + " " + path.string() + ": " + error.message()});
}

void createFolder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throwFileError("Cannot create the folder", folder, error);
}

void copyFile(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    if (error)
        throwFileError("Cannot copy " + source.string() + " to", destination, error);
}

std::exception_ptr unsafeFileName(const std::string& fileName)
{
    return std::make_exception_ptr(UpdaterError(platform::Error{
        canonicalPathErrorDomain, 0, "The file name " + fileName + " leads outside the bundle folder"}));
}

std::exception_ptr invalidHash(const std::string& fileName, const std::string& hash)
{
    return std::make_exception_ptr(UpdaterError(
        platform::Error{"ChecksumError", 2,
                        "The required checksum (" + hash + ") of file " + fileName + " is not 64 hexadecimal digits"}));
}

} // namespace

void TidewellUpdater::setBuiltinWebFolder(fs::path folder) { settings_.lock()->builtinWebFolder = std::move(folder); }

fs::path TidewellUpdater::builtinWebFolder() const
{
    if (auto folder = settings_.lock()->builtinWebFolder)
        return *folder;
    return platform::AppPackage::main()->resourcesPath() / "public";
}

BundleInfo TidewellUpdater::downloadManifest(const std::vector<ManifestEntry>& manifest, const std::string& version,
                                             const std::string& sessionKey)
{
    return ManifestDownload(*this, manifest, version, sessionKey).run();
}

ManifestDownload::ManifestDownload(TidewellUpdater& updater, const std::vector<ManifestEntry>& manifest,
                                   std::string version, std::string sessionKey)
    : updater_(updater), logger_(updater.logger_), manifest_(manifest), version_(std::move(version)),
      sessionKey_(std::move(sessionKey))
{
}

BundleInfo ManifestDownload::run()
{
    refuseMainThread();
    createDownloadingRecord();
    prepareFetching();
    try {
        placeFiles();
        waitForFetches();
        throwLastFailure();
        publish();
    } catch (...) {
        abandon();
        throw;
    }
    return settle();
}

// The answers of the fetches are handled on the main thread, which this thread
// waits for: on the main thread the download would wait for itself.
void ManifestDownload::refuseMainThread() const
{
    if (platform::Dispatch::isMainThread())
        throw UpdaterError(platform::urlError(
            platform::UrlErrorCode::unknown,
            "A manifest download waits for answers handled on the main thread and cannot run on it"));
}

// The DOWNLOADING record exists before any file is placed, so the page sees the
// bundle from its first progress event; its folder appears only once it is whole.
void ManifestDownload::createDownloadingRecord()
{
    id_ = randomBundleId();
    logger_->info("downloadManifest start " + id_);
    createFolder(updater_.cacheFolder());
    try {
        staging_.emplace(updater_.stagingRoot());
    } catch (const fs::filesystem_error& failure) {
        throwFileError("Cannot create the folder", failure.path1(), failure.code());
    }
    updater_.saveBundleInfo(id_, BundleInfo(id_, version_, BundleStatus::DOWNLOADING, now(), ""));
    updater_.sendStats("download_manifest_start", version_);
    updater_.notifyDownloadRaw(id_, 0, true);
}

// What every file needs: the shared state its handling updates on the main thread,
// the folder builtin files are reused from, and the session that fetches the rest.
void ManifestDownload::prepareFetching()
{
    publicKey_ = updater_.publicKey();
    // A braced new: the run is an aggregate that cannot move (it holds a lock), and
    // clang 14 builds no aggregate from make_shared's parentheses.
    run_ = std::shared_ptr<ManifestRun>(new ManifestRun{updater_, logger_, id_, version_, publicKey_, sessionKey_,
                                                        isEncryptedAnswer(publicKey_, sessionKey_),
                                                        updater_.cacheFolder(), manifest_.size()});
    builtinFolder_ = updater_.builtinWebFolder();
    session_ = updater_.requestSession();
    handled_ = std::make_shared<platform::Semaphore>();
    // Fetches started and not yet handled: one per connection the session may keep to
    // the host. More would only sit in the HTTP client's queue, which it walks on
    // every step of every transfer; fewer would leave connections idle.
    freeSlots_ = std::make_shared<platform::Semaphore>(session_->maximumConnectionsPerHost());
}

// Entries that name no file are skipped. A failed write stops the loop at once.
void ManifestDownload::placeFiles()
{
    for (const ManifestEntry& entry : manifest_) {
        if (!entry.namesAFile())
            continue;
        stopOnFailedWrite();
        placeFile(*entry.file_name, *entry.file_hash, *entry.download_url);
    }
}

// A file already held by the builtin bundle or the cache with the same hash is
// copied; any other is fetched.
void ManifestDownload::placeFile(const std::string& fileName, const std::string& hash, const std::string& downloadUrl)
{
    const StoredManifestFile file = storedManifestFile(fileName, hash, publicKey_, sessionKey_, *logger_);
    // An encrypted hash that cannot be decrypted fails the download at the end, but
    // the file is still tried with the hash as given, like every other file.
    if (file.hashFailure) {
        logger_->error("CryptoCipher.decryptChecksum error " + id_ + " " + fileName +
                       " error: " + describeFailure(file.hashFailure));
        main_.async([run = run_, failure = file.hashFailure] { run->failure = failure; });
    }
    // The name and the hash become paths: both must be safe before anything is written.
    if (!file.stored) {
        updater_.sendStats("canonical_path_fail", version_ + ":" + fileName);
        rememberFailure(fileName, unsafeFileName(fileName));
        return;
    }
    if (!isSha256Hex(file.hash)) {
        updater_.sendStats("download_manifest_checksum_fail", version_ + ":" + fileName);
        rememberFailure(fileName, invalidHash(fileName, file.hash));
        return;
    }

    const std::string cacheName = ManifestCache::fileNameFor(file.hash, fileName);
    cacheFiles_.push_back(cacheName);
    const fs::path cacheFile = updater_.cacheFolder() / cacheName;
    const fs::path destination = staging_->path() / *file.stored;
    const fs::path builtinFile = builtinFolder_ / *file.stored;
    createFolder(destination.parent_path());
    if (holdsFileWithHash(builtinFile, file.hash, *logger_)) {
        copyFile(builtinFile, destination);
        logger_->info("downloadManifest " + fileName + " using builtin file " + id_);
        main_.async([run = run_] { run->completeFile(); });
    } else if (holdsFileWithHash(cacheFile, file.hash, *logger_)) {
        copyFile(cacheFile, destination);
        ManifestCache::markUsed(cacheFile); // reuse keeps a cache file longest
        logger_->info("downloadManifest " + fileName + " copy from cache " + id_);
        main_.async([run = run_] { run->completeFile(); });
    } else {
        fetch(ManifestFile{fileName, downloadUrl, file.hash, destination, cacheFile, file.brotli});
    }
}

// Waits for a free slot first, so no more than one answer per connection is
// pending. Every fetch, even one whose URL does not parse, is answered once on the
// main thread, which frees its slot and counts it handled.
void ManifestDownload::fetch(ManifestFile file)
{
    freeSlots_->wait();
    stopOnFailedWrite();
    ++fetches_;
    auto handle = [run = run_, handled = handled_, freeSlots = freeSlots_, file](FetchedAnswer answer) {
        if (!run->abandoned)
            handleFetchedFile(*run, file, std::move(answer));
        freeSlots->signal();
        handled->signal();
    };
    auto url = platform::Url::parse(file.downloadUrl);
    if (!url) {
        main_.async([handle] { handle({std::nullopt, {}, platform::urlError(platform::UrlErrorCode::badUrl)}); });
        return;
    }
    platform::UrlRequest request(*url);
    request.headers.set("User-Agent", updater_.userAgent());
    tasks_.push_back(session_->dataTask(std::move(request),
                                        [handle](std::optional<platform::HttpResponse> response, platform::Bytes body,
                                                 std::optional<platform::Error> error) {
                                            handle({std::move(response), std::move(body), std::move(error)});
                                        }));
    tasks_.back()->resume();
}

// The run's failures are touched on the main thread only.
void ManifestDownload::rememberFailure(const std::string& fileName, std::exception_ptr failure) const
{
    main_.async([run = run_, fileName, failure] { rememberFileFailure(*run, fileName, failure); });
}

// A failed write is thrown on the download's thread, which then abandons the rest.
void ManifestDownload::stopOnFailedWrite() const
{
    if (std::exception_ptr failure = *run_->failedWrite.lock())
        std::rethrow_exception(failure);
}

// Waits for one more answer to be handled; false when none is due.
bool ManifestDownload::awaitAnswer()
{
    if (answered_ == fetches_)
        return false;
    handled_->wait();
    ++answered_;
    return true;
}

void ManifestDownload::waitForFetches()
{
    while (awaitAnswer())
        stopOnFailedWrite();
}

// Every file is placed or answered. The read is posted after every count and
// failure of the loop, so it sees them all.
void ManifestDownload::throwLastFailure() const
{
    if (std::exception_ptr failure = platform::syncOnMain([run = run_] { return run->failure; }))
        std::rethrow_exception(failure);
}

// The whole bundle becomes its folder in one step.
void ManifestDownload::publish()
{
    const fs::path bundleFolder = updater_.bundleRoot() / id_;
    createFolder(updater_.bundleRoot());
    if (std::error_code error = publishFolder(staging_->path(), bundleFolder))
        throwFileError("Cannot move " + staging_->path().string() + " to", bundleFolder, error);
}

// A download that failed: the answers still coming must not touch it, and what it
// placed goes with its staging folder; no bundle folder is left for its record.
void ManifestDownload::abandon()
{
    main_.async([run = run_] { run->abandoned = true; });
    for (const auto& task : tasks_)
        task->cancel();
    while (awaitAnswer()) {}
    staging_.reset();
    updater_.saveBundleInfo(id_, BundleInfo(id_, version_, BundleStatus::ERROR, now(), ""));
}

// The bundle is whole and in place: PENDING, and its download complete.
BundleInfo ManifestDownload::settle()
{
    BundleInfo bundle(id_, version_, BundleStatus::PENDING, now(), "");
    updater_.saveBundleInfo(id_, bundle);

    // The manifest cache keeps the files this bundle uses, and keeps to its bound.
    updater_.recordManifestBundle(id_, cacheFiles_);

    updater_.sendStats("download_manifest_complete", version_);
    updater_.notifyDownloadRaw(id_, 100, false);
    logger_->info("downloadManifest done " + id_);
    return bundle;
}

} // namespace tidewell
