/*
 * Takes one fetched answer from raw body to a checked file in the staging folder and a copy in the
 * cache. handleFetchedFile runs the steps in a fixed order: status, decryption, Brotli, write,
 * hash, cache, progress. Errors thrown on the way are caught there and left in the ManifestRun
 * instead of reaching its caller. A failed write is kept apart from other failures by its own
 * exception type, because it also marks the run as abandoned and is passed to the download's
 * thread through failedWrite.
 */
#include "TidewellKeelsonUpdater/Download/ManifestFileHandling.h"

#include "Platform/Store/FileContents.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Uuid.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"
#include "TidewellKeelsonUpdater/Core/UpdaterError.h"
#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"
#include "TidewellKeelsonUpdater/Download/BrotliDecoder.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tidewell {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* domain, long code, std::string description)
{
    throw UpdaterError(platform::Error{domain, code, std::move(description)});
}

// A failed write, which ends the download rather than only its file.
class WriteFailure : public UpdaterError {
public:
    using UpdaterError::UpdaterError;
};

// Turns the text returned by writeWholeFile into a WriteFailure, the type by which
// handleFetchedFile knows that the whole download must end.
void writeFile(const fs::path& file, const platform::Bytes& bytes)
{
    if (auto failure = writeWholeFile(file, bytes))
        throw WriteFailure(platform::Error{"platform.file", 0, "Cannot write " + file.string() + ": " + *failure});
}

// The SHA-256 of the bytes as they were written to the bundle, in lower-case
// hexadecimal: what calcChecksum would read back from the file, without a second
// pass over it (and calcChecksum's 5 MiB buffer) for every file on the main thread.
std::string sha256Hex(const platform::Bytes& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    std::string text(2 * length, '0');
    // Each call writes two digits and a terminating zero, hence the size 3. For a 32-byte digest
    // the last call starts at 62 and puts its zero at 64, on the string's own terminator.
    for (unsigned int index = 0; index < length; ++index)
        std::snprintf(&text[2 * index], 3, "%02x", digest[index]);
    return text;
}

std::string render(const std::optional<platform::HttpResponse>& response)
{
    if (!response)
        return "nil";
    return "status " + std::to_string(response->status) + " from " + response->url.absoluteString();
}

platform::Bytes decryptThroughTemporaryFile(const ManifestRun& run, const platform::Bytes& body)
{
    const fs::path temporary = run.cacheFolder / ("temp_" + platform::Uuid::random().toString());
    // Removes the temporary file on return and on every throw below. It holds a reference, so it
    // must be declared after the path it refers to.
    struct RemovedAtEnd {
        const fs::path& file;
        ~RemovedAtEnd()
        {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } removed{temporary};

    // Decryption works on a file in place, so the body goes to disk first and is read back
    // afterwards. A failed write here ends the download too.
    writeFile(temporary, body);
    try {
        CryptoCipher::decryptFile(temporary, run.publicKey, run.sessionKey, *run.logger);
    } catch (...) {
        run.updater.sendStats("decrypt_fail", run.version);
        throw;
    }
    auto decrypted = platform::readWholeFile(temporary);
    if (!decrypted)
        throw UpdaterError(decrypted.error());
    const std::string& text = *decrypted;
    return platform::Bytes(text.begin(), text.end());
}

} // namespace

// Integer arithmetic, rounded down at each division: 1 file of 3 gives 33, then 33 * 60 / 100 =
// 19, so 29; 3 of 3 gives 70. The total must not be zero.
int ManifestRun::progress() const { return static_cast<int>(10 + completed * 100 / total * 60 / 100); }

void ManifestRun::completeFile()
{
    ++completed;
    updater.notifyDownloadRaw(id, progress(), false);
}

std::string describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

std::optional<std::string> writeWholeFile(const fs::path& file, const platform::Bytes& bytes)
{
    // Cleared first, since a stream does not say why it failed and an older errno would be
    // reported as the cause.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk may show only here. The check has to
    // come after it.
    out.close();
    if (!out)
        return errno != 0 ? std::strerror(errno) : "the write failed";
    return std::nullopt;
}

void rememberFileFailure(ManifestRun& run, const std::string& fileName, std::exception_ptr failure)
{
    // Logged before the pointer is moved into the run. A later failure replaces an earlier one, so
    // the run holds the last.
    run.logger->error("downloadManifest " + run.id + " " + fileName + " error: " + describeFailure(failure));
    run.failure = std::move(failure);
}

void handleFetchedFile(ManifestRun& run, const ManifestFile& file, FetchedAnswer answer)
{
    const std::string fileStatistic = run.version + ":" + file.fileName;
    const std::string where = " for file " + file.fileName + " at url " + file.downloadUrl;
    // With a transfer error the body is not looked at. The log line differs from
    // rememberFileFailure's, as it also shows the response, if there was one.
    if (answer.error) {
        run.failure = std::make_exception_ptr(UpdaterError(*answer.error));
        run.updater.sendStats("download_manifest_file_fail", fileStatistic);
        run.logger->error("downloadManifest " + run.id + " " + file.fileName + " download error: " +
                          answer.error->message + ". Debug response: " + render(answer.response) + ".");
        return;
    }
    try {
        // A missing response counts as status 0 and so fails the range check like any other bad
        // status.
        const int status = answer.response ? answer.response->status : 0;
        if (status < 200 || status > 299) {
            run.updater.sendStats("download_manifest_file_fail", fileStatistic);
            std::string_view body(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
            std::string head = "Failed to fetch. Status code (" + std::to_string(status) + ") invalid";
            // The body goes into the message only when it is valid UTF-8; binary data would garble
            // the log.
            fail("StatusCodeError", 2,
                 platform::isUtf8(body) ? head + ". Data: " + std::string(body) + where : head + where);
        }

        platform::Bytes data = std::move(answer.body);
        // Decryption comes before decompression, so a ".br" file is expected to have been
        // compressed first and encrypted afterwards. The hash below is that of the final,
        // decompressed bytes.
        if (run.encrypted)
            data = decryptThroughTemporaryFile(run, data);
        if (file.brotli) {
            auto decompressed = BrotliDecoder::decompress(data, file.fileName, *run.logger);
            if (!decompressed) {
                // Cuts the three characters of ".br", so "main.js.br" is reported as "main.js".
                // This relies on brotli being set only for names with that suffix.
                run.updater.sendStats("download_manifest_brotli_fail",
                                      run.version + ":" + file.fileName.substr(0, file.fileName.size() - 3));
                fail("BrotliDecompressionError", 1, "Failed to decompress Brotli data" + where);
            }
            data = std::move(*decompressed);
        }

        writeFile(file.destination, data);
        std::string computed = sha256Hex(data);
        if (computed != file.hash) {
            run.updater.sendStats("download_manifest_checksum_fail", fileStatistic);
            fail("ChecksumError", 1,
                 "Computed checksum is not equal to required checksum (" + computed + " != " + file.hash + ")" + where);
        }

        // Cached only after the hash matched, since cache files are reused by hash and wrong bytes
        // would spread to later bundles. The file counts as completed once both writes have
        // succeeded.
        writeFile(file.cacheFile, data);
        run.completeFile();
        run.logger->info("downloadManifest " + run.id + " " + file.fileName + " downloaded" +
                         (file.brotli ? ", decompressed" : "") + (run.encrypted ? ", decrypted" : "") + ", and cached");
    } catch (const WriteFailure&) {
        // This handler must stand before the general one, which would catch a WriteFailure as
        // well. rememberFileFailure goes first because it sets run.failure, which is then copied
        // under the lock for the download's thread.
        rememberFileFailure(run, file.fileName, std::current_exception());
        run.abandoned = true;
        *run.failedWrite.lock() = run.failure;
    } catch (...) {
        rememberFileFailure(run, file.fileName, std::current_exception());
    }
}

} // namespace tidewell
