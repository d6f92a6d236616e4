// The archive download: resume files, transfer, decryption, checksum and unpack.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "TidewellKeelsonUpdater/Download/ArchiveTransfer.h"
#include "TidewellKeelsonUpdater/Bundles/BundleId.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"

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

// Opens without O_TRUNC, so a partial archive that is already there keeps its bytes and can be
// resumed.
bool ensureFileExists(const fs::path& file)
{
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

} // namespace

// Downloads into the partial file, decrypts it there, moves it to an archive named by the new
// bundle id and unpacks that. The record under this id goes from DOWNLOADING to PENDING, or to
// ERROR when one of the guarded steps fails, and the failure is then thrown on to the caller.
BundleInfo TidewellUpdater::download(const std::string& url, const std::string& version, const std::string& sessionKey)
{
    const fs::path partial = partialDownloadFile();
    const fs::path marker = downloadMarkerFile();
    auto removeResumeFiles = [&] {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fs::remove(marker, ignored);
    };

    // 1. The resume files belong to one version; another version starts afresh.
    const std::string id = randomBundleId();
    auto markerText = platform::readWholeFile(marker);
    // A marker that cannot be read gives "nil", which differs from a version such as "1.2.0", so a
    // partial file of unknown origin is dropped.
    std::string resumedVersion = std::holds_alternative<std::string>(markerText) ? std::get<std::string>(markerText) : "nil";
    if (version != resumedVersion)
        removeResumeFiles();
    std::error_code ignored;
    fs::create_directories(documentsDir_, ignored);
    for (const fs::path& file : {partial, marker})
        if (!ensureFileExists(file))
            logger_->error("Cannot ensure that a file at " + file.string() + " exists");
    // Written before the transfer starts, so that after an interruption the next call can tell
    // which version the partial bytes belong to. A failure is only logged, as it costs no more
    // than the chance to resume.
    if (auto error = platform::writeFileAtomically(marker, version))
        logger_->error("Failed to save progress: " + error->message);

    // 2.
    std::uint64_t offset = 0;
    std::error_code sizeError;
    // The bytes already there are the offset to go on from: a partial file of 4096 bytes resumes
    // at 4096. If the size cannot be read, the offset stays 0.
    auto size = fs::file_size(partial, sizeError);
    if (sizeError)
        logger_->error("Could not retrieve already downloaded data size : " + sizeError.message());
    else
        offset = size;

    // 3, 4.
    sendStats("download_zip_start", version);
    if (offset == 0)
        notifyDownloadRaw(id, 0, true);
    saveBundleInfo(id, BundleInfo(id, version, BundleStatus::DOWNLOADING, now(), ""));
    // Saves under the same id, so the DOWNLOADING record is replaced rather than joined by a
    // second one.
    auto failWith = [&](const std::string& checksum) {
        saveBundleInfo(id, BundleInfo(id, version, BundleStatus::ERROR, now(), checksum));
    };

    // 5, 6. A failed transfer keeps the resume files for the next download of this
    // version, unless the server says their range is beyond its archive.
    try {
        auto parsed = platform::Url::parse(url);
        if (!parsed)
            throw UpdaterError(platform::urlError(platform::UrlErrorCode::badUrl));
        const std::chrono::milliseconds sessionDefault = platform::UrlRequest(*parsed).timeout;
        // The configured timeout wins; without one, the default of a fresh UrlRequest is used. The
        // settings are locked for this statement only, not during the transfer.
        const std::chrono::milliseconds timeout = settings_.lock()->downloadTimeout.value_or(sessionDefault);
        transferArchive(ArchiveTransferRequest{*parsed, partial, offset, userAgent(), timeout,
                            [this, id](int percent, bool ignore) { notifyDownloadRaw(id, percent, ignore); }},
            *logger_);
    } catch (const UpdaterError& failure) {
        logger_->error(std::string("Failed to download: ") + failure.what());
        failWith("");
        const platform::Error& error = failure.error();
        // Keeping the partial file here would make the next download ask for the same range and be
        // refused again. Removing it lets that one start from zero.
        if (error.domain == httpStatusErrorDomain && error.code == rangeNotSatisfiable)
            removeResumeFiles();
        throw;
    }

    // 7.
    const fs::path archive = documentsDir_ / id;
    try {
        // Decryption changes the partial file itself, so from here on it can no longer be
        // continued with bytes from the server. That is why a failure in this block removes the
        // resume files, unlike a failed transfer.
        CryptoCipher::decryptFile(partial, publicKey(), sessionKey, *logger_);
        std::error_code moveError;
        fs::rename(partial, archive, moveError);
        if (moveError)
            throw UpdaterError(platform::Error{"platform.file", moveError.value(),
                "Cannot move " + partial.string() + " to " + archive.string() + ": " + moveError.message()});
    } catch (const std::exception& failure) {
        logger_->error(std::string("Failed decrypt file : ") + failure.what());
        failWith("");
        removeResumeFiles();
        throw;
    }

    // 8, 9.
    const std::string checksum = CryptoCipher::calcChecksum(archive, *logger_);
    logger_->info("Downloading: 80% (unzipping)");
    try {
        saveDownloaded(archive, id, bundleRoot_, true);
    } catch (const std::exception& failure) {
        logger_->error(std::string("Failed to unzip file: ") + failure.what());
        failWith(checksum);
        std::error_code deleteError;
        // The archive may be gone already, depending on how far unpacking came, so it is removed
        // only if it still exists.
        if (fs::exists(archive, deleteError) && !fs::remove(archive, deleteError))
            logger_->error("Could not delete failed zip at " + archive.string() + ": " + deleteError.message());
        // The partial file has become the archive by now, so this mainly clears the marker.
        removeResumeFiles();
        throw;
    }

    // 10.
    notifyDownloadRaw(id, 90, false);
    logger_->info("Downloading: 90% (wrapping up)");
    BundleInfo bundle(id, version, BundleStatus::PENDING, now(), checksum);
    // The record is saved before the resume files go and before 100 is reported, so a listener
    // that reacts to the final progress finds the bundle as PENDING.
    saveBundleInfo(id, bundle);
    removeResumeFiles();
    sendStats("download_zip_complete", version);
    notifyDownloadRaw(id, 100, false);
    logger_->info("Downloading: 100% (complete)");
    return bundle;
}

} // namespace tidewell
