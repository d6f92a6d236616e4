// The archive download's phases, and the core's entry point into it.

#include "TidewellKeelsonUpdater/Download/ArchiveDownload.h"

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/ArchiveTransfer.h"
#include "TidewellKeelsonUpdater/Download/ArchiveUnpackedSize.h"
#include "TidewellKeelsonUpdater/Download/FreeSpace.h"

#include <fcntl.h>
#include <unistd.h>
#include <variant>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

platform::Iso8601::Time now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

bool ensureFileExists(const fs::path& file)
{
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

} // namespace

BundleInfo TidewellUpdater::download(const std::string& url, const std::string& version, const std::string& sessionKey)
{
    return ArchiveDownload(*this, url, version, sessionKey).run();
}

ArchiveDownload::ArchiveDownload(TidewellUpdater& updater, std::string url, std::string version, std::string sessionKey)
    : updater_(updater), logger_(*updater.logger_), url_(std::move(url)), version_(std::move(version)),
      sessionKey_(std::move(sessionKey)), partial_(updater.partialDownloadFile()), marker_(updater.downloadMarkerFile())
{
}

BundleInfo ArchiveDownload::run()
{
    id_ = randomBundleId();
    prepareResumeFiles();
    findResumeOffset();
    createDownloadingRecord();
    transfer();
    checkRoomToUnpack();
    decryptIntoArchive();
    unpack();
    return settle();
}

// The resume files belong to one version; another version starts afresh. The
// marker names the version before any byte is transferred.
void ArchiveDownload::prepareResumeFiles()
{
    auto markerText = platform::readWholeFile(marker_);
    std::string resumedVersion = markerText.value_or("nil");
    if (version_ != resumedVersion)
        removeResumeFiles();
    std::error_code ignored;
    fs::create_directories(updater_.documentsDir_, ignored);
    for (const fs::path& file : {partial_, marker_})
        if (!ensureFileExists(file))
            logger_.error("Cannot ensure that a file at " + file.string() + " exists");
    if (auto error = platform::writeFileAtomically(marker_, version_))
        logger_.error("Failed to save progress: " + error->message);
}

// The transfer continues after the bytes an earlier download of this version left.
void ArchiveDownload::findResumeOffset()
{
    std::error_code sizeError;
    auto size = fs::file_size(partial_, sizeError);
    if (sizeError)
        logger_.error("Could not retrieve already downloaded data size : " + sizeError.message());
    else
        offset_ = size;
}

// Only a fresh download reports its start: a resumed one already did.
void ArchiveDownload::createDownloadingRecord()
{
    updater_.sendStats("download_zip_start", version_);
    if (offset_ == 0)
        updater_.notifyDownloadRaw(id_, 0, true);
    updater_.saveBundleInfo(id_, BundleInfo(id_, version_, BundleStatus::DOWNLOADING, now(), ""));
}

// A failed transfer keeps the resume files for the next download of this version,
// unless the server says their range is beyond its archive.
void ArchiveDownload::transfer()
{
    try {
        auto parsed = platform::Url::parse(url_);
        if (!parsed)
            throw UpdaterError(platform::urlError(platform::UrlErrorCode::badUrl));
        const std::chrono::milliseconds sessionDefault = platform::UrlRequest(*parsed).timeout;
        const std::chrono::milliseconds timeout = updater_.settings_.lock()->downloadTimeout.value_or(sessionDefault);
        transferArchive(ArchiveTransferRequest{*parsed, partial_, offset_, updater_.userAgent(), timeout,
                                               [&updater = updater_, id = id_](int percent, bool ignore) {
                                                   updater.notifyDownloadRaw(id, percent, ignore);
                                               },
                                               [this](std::uint64_t archiveSize) { return roomFor(archiveSize); }},
                        logger_);
    } catch (const UpdaterError& failure) {
        logger_.error(std::string("Failed to download: ") + failure.what());
        storeFailure("");
        const platform::Error& error = failure.error();
        if (error.domain == httpStatusErrorDomain && error.code == rangeNotSatisfiable)
            removeResumeFiles();
        throw;
    }
}

// Before the transfer the unpacked size is not known, so it is taken to be the
// archive's own size: a zip's files take about as much room unpacked as in it at
// the least (its headers aside), so this turns away no update that would fit, and
// what it lets through is checked again with the exact size before the unpack.
// The partial file grows by what it does not hold yet, and an encrypted archive is
// decrypted into a second file beside it; on one file system the needs add up.
platform::Result<void> ArchiveDownload::roomFor(std::uint64_t archiveSize) const
{
    std::uint64_t growth = archiveSize > offset_ ? archiveSize - offset_ : 0;
    bool encrypted = !sessionKey_.empty() && !updater_.publicKey().empty();
    return checkFreeSpace(
        {{updater_.documentsDir_, growth + (encrypted ? archiveSize : 0)}, {updater_.libraryDir_, archiveSize}});
}

// The whole archive is there: a plain zip says what it unpacks to, which must fit
// where bundles are built (the archive itself already has its room). A refusal
// keeps the resume files, so once there is room the next download of this version
// asks for no more bytes. An encrypted archive is not readable before it is
// decrypted and goes on to the unpack, which fails cleanly when the disk fills.
void ArchiveDownload::checkRoomToUnpack()
{
    std::optional<std::uint64_t> unpacked = unpackedSize(partial_);
    if (!unpacked)
        return;
    auto room = checkFreeSpace({{updater_.libraryDir_, *unpacked}});
    if (room)
        return;
    logger_.error("Failed to download: " + room.error().message);
    storeFailure("");
    throw UpdaterError(room.error());
}

// The archive named after the bundle is decrypted from the partial file, or is a
// second name of it. The partial file stays whole until the bundle is in place:
// a process that dies before then resumes with nothing left to transfer. A file
// that does not decrypt cannot be resumed.
void ArchiveDownload::decryptIntoArchive()
{
    archive_ = updater_.documentsDir_ / id_;
    try {
        if (!CryptoCipher::decryptFileInto(partial_, archive_, updater_.publicKey(), sessionKey_, logger_)) {
            std::error_code linkError;
            fs::remove(archive_, linkError);
            fs::create_hard_link(partial_, archive_, linkError);
            if (linkError)
                throw UpdaterError(platform::Error{"platform.file", linkError.value(),
                                                   "Cannot link " + partial_.string() + " as " + archive_.string() +
                                                       ": " + linkError.message()});
        }
    } catch (const std::exception& failure) {
        logger_.error(std::string("Failed decrypt file : ") + failure.what());
        storeFailure("");
        removeResumeFiles();
        throw;
    }
}

// The checksum is taken before the unpack deletes the archive; a failed unpack
// still records it.
void ArchiveDownload::unpack()
{
    checksum_ = CryptoCipher::calcChecksum(archive_, logger_);
    logger_.info("Downloading: 80% (unzipping)");
    try {
        updater_.saveDownloaded(archive_, id_, updater_.bundleRoot(), true);
    } catch (const std::exception& failure) {
        logger_.error(std::string("Failed to unzip file: ") + failure.what());
        storeFailure(checksum_);
        std::error_code deleteError;
        if (fs::exists(archive_, deleteError) && !fs::remove(archive_, deleteError))
            logger_.error("Could not delete failed zip at " + archive_.string() + ": " + deleteError.message());
        removeResumeFiles();
        throw;
    }
}

// The bundle is complete: its PENDING record, and the resume files are done with.
BundleInfo ArchiveDownload::settle()
{
    updater_.notifyDownloadRaw(id_, 90, false);
    logger_.info("Downloading: 90% (wrapping up)");
    BundleInfo bundle(id_, version_, BundleStatus::PENDING, now(), checksum_);
    updater_.saveBundleInfo(id_, bundle);
    removeResumeFiles();
    updater_.sendStats("download_zip_complete", version_);
    updater_.notifyDownloadRaw(id_, 100, false);
    logger_.info("Downloading: 100% (complete)");
    return bundle;
}

void ArchiveDownload::removeResumeFiles() const
{
    std::error_code ignored;
    fs::remove(partial_, ignored);
    fs::remove(marker_, ignored);
}

void ArchiveDownload::storeFailure(const std::string& checksum)
{
    updater_.saveBundleInfo(id_, BundleInfo(id_, version_, BundleStatus::ERROR, now(), checksum));
}

} // namespace tidewell
