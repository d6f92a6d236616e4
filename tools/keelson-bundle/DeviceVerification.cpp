/*
 * Checks an archive or a published manifest release by running the updater's own decryption,
 * checksum and unpacking code on it. Both public checks work on copies in temporary folders, as
 * decryption rewrites the file it is given. Problems are recorded through fail instead of being
 * thrown: a step that later ones depend on ends the check of that archive or file, while
 * independent steps and the remaining files still run. failures_ collects the lines over all calls
 * on one object, so the caller reads the result from failures() afterwards.
 */
#include "tools/keelson-bundle/DeviceVerification.h"

#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/FileContents.h"
#include "TidewellKeelsonUpdater/Core/CustomError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/ArchiveVerification.h"
#include "TidewellKeelsonUpdater/Download/BrotliDecoder.h"
#include "TidewellKeelsonUpdater/Download/BundleArchive.h"
#include "tools/keelson-bundle/ProgressBar.h"
#include "tools/keelson-bundle/StagedOutput.h"

#include <fstream>
#include <numeric>
#include <optional>

namespace bundletool {

namespace fs = std::filesystem;
using tidewell::CryptoCipher;

namespace {

constexpr std::string_view brotliSuffix = ".br";

// What the device leaves in the bundle folder must start at index.html: at the
// top, or inside the single folder it then moves up.
bool hasStartPage(const fs::path& unpacked)
{
    // The error code overloads make an unreadable folder count as one without a start page instead
    // of throwing.
    std::error_code error;
    if (fs::is_regular_file(unpacked / "index.html", error))
        return true;
    fs::directory_iterator entries(unpacked, error);
    if (error || entries == fs::directory_iterator())
        return false;
    // The path is copied before the iterator moves on, because the increment replaces the entry it
    // refers to. Only when that increment reaches the end was this the single entry: a folder
    // "dist" with an index.html passes, but not with a second file beside it.
    const fs::path only = entries->path();
    return ++entries == fs::directory_iterator() && fs::is_regular_file(only / "index.html", error);
}

// The size of the file served for the entry, 0 when there is none: only for the
// progress, the entry's own check says what is wrong.
std::uint64_t servedSize(const fs::path& releaseFolder, const tidewell::ManifestEntry& entry)
{
    // The name comes from the manifest, so it is used as a path only after pathInsideBundle
    // accepted it.
    const auto served = entry.file_name ? tidewell::pathInsideBundle(*entry.file_name) : std::nullopt;
    std::error_code error;
    const auto size = served ? fs::file_size(releaseFolder / "files" / *served, error) : 0;
    // On failure file_size returns the largest possible number, which would wreck the progress
    // total.
    return error ? 0 : size;
}

// A file that cannot be read gives empty text.
std::string readText(const fs::path& file) { return platform::readWholeFile(file).value_or(""); }

void writeBytes(const fs::path& file, std::string_view bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

// The logger is kept by reference and must outlive this object.
DeviceVerification::DeviceVerification(std::string publicKey, tidewell::Logger& logger)
    : publicKey_(std::move(publicKey)), logger_(logger)
{
}

// The steps follow the order a device needs: decrypt, hash the decrypted archive, compare, unpack.
// A failed copy or decryption ends the check, but a wrong checksum does not, so one run can report
// a bad checksum and a missing start page together.
void DeviceVerification::checkArchive(const fs::path& archive, const std::string& checksum,
                                      const std::string& sessionKey)
{
    TemporaryFolder scratch(fs::temp_directory_path());
    // decryptFile changes the file in place, so the caller's archive must not be passed to it.
    const fs::path copy = scratch.path() / "archive";
    std::error_code error;
    if (!fs::copy_file(archive, copy, error)) {
        fail("cannot read " + archive.string() + ": " + error.message());
        return;
    }
    try {
        CryptoCipher::decryptFile(copy, publicKey_, sessionKey, logger_);
    } catch (const tidewell::CustomError&) {
        fail("the archive cannot be decrypted with this session key and public key");
        return;
    }
    const std::string computed = CryptoCipher::calcChecksum(copy, logger_);
    try {
        const tidewell::BundleInfo downloaded("verify", "", tidewell::BundleStatus::PENDING, "", computed);
        if (!tidewell::archiveChecksumMatches(downloaded, checksum, publicKey_, logger_))
            fail("checksum mismatch: the checksum is not the one of this archive (SHA-256 " + computed + ")");
    } catch (const tidewell::CustomError&) {
        fail("the checksum cannot be decrypted with this public key");
    }
    try {
        // Told before each entry: the ones before it are done.
        std::optional<ProgressBar> progress;
        std::uint64_t unpacked = 0;
        tidewell::ArchiveEntryHooks hooks;
        hooks.progress = [&](std::uint64_t entry, std::uint64_t count) {
            // The number of entries is known only at the first call, so the bar is made then.
            if (!progress)
                progress.emplace("Unpacking", 0, count);
            // Entries are numbered from 1. At entry 1 nothing is done yet and the bar advances by
            // 0; at entry 2 it advances by 2 - 1 - 0 = 1.
            progress->advance(0, entry - 1 - unpacked);
            unpacked = entry - 1;
        };
        tidewell::unpackArchive(copy, scratch.path() / "unpacked", hooks);
        // No call follows the last entry, so it is counted here. An archive without entries never
        // made a bar.
        if (progress)
            progress->advance(0, 1);
        // The bar ends before the start page is looked for.
        progress.reset();
        if (!hasStartPage(scratch.path() / "unpacked"))
            fail("the archive has no index.html at its top");
    } catch (const std::exception& failure) {
        fail(std::string("the archive does not unpack: ") + failure.what());
    }
}

// The answer must hold a manifest, as it is dereferenced unchecked. A refused checksum does not
// end the check: the files are still gone through, so their failures are reported too.
void DeviceVerification::checkManifest(const fs::path& releaseFolder, const tidewell::AppVersion& answer)
{
    try {
        const tidewell::BundleInfo built("verify", answer.version, tidewell::BundleStatus::PENDING, "", "");
        // The bundle made here has an empty checksum, so the result of the comparison is not used;
        // only a thrown CustomError counts.
        tidewell::answerChecksumMismatch(built, answer, publicKey_, logger_);
    } catch (const tidewell::CustomError&) {
        // The likely cause is told from what the answer lacks, the checksum first. Only when both
        // it and the session key are there is the public key itself named.
        if (answer.checksum.empty())
            fail("the release has no checksum, and a device with a public key refuses a manifest without one "
                 "(publish it with --key)");
        else if (answer.sessionKey.value_or("").empty())
            fail("the release has no session key, so its file hashes are not signed, and a device with a public "
                 "key refuses it (publish it with --key)");
        else
            fail("the release's checksum cannot be decrypted with this public key");
    }
    const std::vector<tidewell::ManifestEntry>& manifest = *answer.manifest;
    if (manifest.empty())
        fail("the manifest lists no files");
    // The sizes are kept so that each step advances the bar by the same number that went into its
    // total.
    std::vector<std::uint64_t> sizes;
    for (const tidewell::ManifestEntry& entry : manifest)
        sizes.push_back(servedSize(releaseFolder, entry));
    ProgressBar progress("Verifying", std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}), manifest.size());
    for (std::size_t index = 0; index < manifest.size(); ++index) {
        checkManifestFile(releaseFolder, answer.version, manifest[index], answer.sessionKey.value_or(""));
        // A file that fails early has returned from its check by now and is counted as well, so
        // the bar still reaches its end.
        progress.advance(sizes[index], 1);
    }
}

// Undoes what publishing did to one file, in reverse: decrypt, then decompress, then hash. The
// hash in the entry is that of the plain file, so comparing earlier would fail for each encrypted
// or compressed one. Every return follows a recorded failure.
void DeviceVerification::checkManifestFile(const fs::path& releaseFolder, const std::string& version,
                                           const tidewell::ManifestEntry& entry, const std::string& sessionKey)
{
    if (!entry.file_name || !entry.file_hash || !entry.download_url) {
        fail("an entry lacks file_name, file_hash or download_url: a device skips it");
        return;
    }
    const std::string& name = *entry.file_name;
    // Without a public key or a session key, the hash and the file are both taken as plain. An
    // encrypted hash then fails the SHA-256 test below.
    const bool encrypted = !publicKey_.empty() && !sessionKey.empty();
    std::string hash = *entry.file_hash;
    if (encrypted) {
        try {
            hash = CryptoCipher::decryptChecksum(hash, publicKey_, logger_);
        } catch (const tidewell::CustomError&) {
            fail(name + ": the hash cannot be decrypted with this public key");
            return;
        }
    }
    const bool brotli = name.ends_with(brotliSuffix);
    auto served = tidewell::pathInsideBundle(name);
    // Both names are tested, because the served file is read under the full name and the suffix is
    // dropped for the bundle: "app.js.br" is tested as itself and as "app.js".
    if (!served || !tidewell::pathInsideBundle(brotli ? name.substr(0, name.size() - brotliSuffix.size()) : name)) {
        fail(name + ": the name leads outside the bundle folder");
        return;
    }
    // Decryption that raises no error does not prove the key right, so the form of the result is
    // tested too.
    if (!tidewell::isSha256Hex(hash)) {
        fail(name + ": the hash is not a SHA-256 once decrypted (another key?)");
        return;
    }
    // Relative to the release, or absolute (a CDN's) ending as the release's path.
    const std::string filePath =
        "files/" + platform::PercentEncoding::encode(name, platform::PercentEncodingSet::urlPathAllowed);
    const std::string& stored = *entry.download_url;
    auto url = platform::Url::parse(stored);
    const bool absolute = url && (url->scheme() == "http" || url->scheme() == "https");
    const std::string expectedPath = "/bundles/" + version + "/" + filePath;
    // For "a b.js" in version 1.2.0 the relative form is "files/a%20b.js", compared exactly. An
    // http or https URL may have any host and leading path, but its path must end in
    // "/bundles/1.2.0/files/a%20b.js".
    if (absolute ? !url->path().ends_with(expectedPath) : stored != filePath)
        fail(name + ": download_url " + stored + " is neither " + filePath + " nor a URL ending in " + expectedPath);

    // Each file gets its own scratch folder, as it is decrypted and decompressed in place.
    TemporaryFolder scratch(fs::temp_directory_path());
    const fs::path file = scratch.path() / "file";
    std::error_code error;
    if (!fs::copy_file(releaseFolder / "files" / *served, file, error)) {
        fail(name + ": cannot read the served file: " + error.message());
        return;
    }
    if (encrypted) {
        try {
            CryptoCipher::decryptFile(file, publicKey_, sessionKey, logger_);
        } catch (const tidewell::CustomError&) {
            fail(name + ": cannot be decrypted with this session key and public key");
            return;
        }
    }
    if (brotli) {
        const std::string compressed = readText(file);
        auto plain = tidewell::BrotliDecoder::decompress(
            std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()), name, logger_);
        if (!plain) {
            fail(name + ": not Brotli data");
            return;
        }
        // The plain bytes replace the compressed ones, so the hash below is taken from what a
        // device would store.
        writeBytes(file, std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    }
    const std::string computed = CryptoCipher::calcChecksum(file, logger_);
    if (computed != hash)
        fail(name + ": hash mismatch (SHA-256 " + computed + ", expected " + hash + ")");
}

} // namespace bundletool
