/*
 * Checks what a manifest entry names and works out where and under which hash its file is kept.
 * pathInsideBundle decides on paths, and storedManifestFile applies it, handles the ".br" suffix
 * and decrypts the hash. holdsFileWithHash then tells whether a file already on disk can stand for
 * the entry.
 */
#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"

#include "TidewellKeelsonUpdater/Crypto/CryptoCipher.h"

#include <algorithm>

namespace tidewell {

std::optional<std::filesystem::path> pathInsideBundle(std::string_view fileName)
{
    std::filesystem::path path(fileName);
    if (fileName.empty() || path.is_absolute() || fileName.back() == '/')
        return std::nullopt;
    // This works on the text alone, without touching the disk: "a/../b" becomes "b", while
    // "a/../../b" becomes "../b" and is refused.
    std::filesystem::path normal = path.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || normal.filename() == "." || normal.filename() == ".." ||
        normal.filename().empty())
        return std::nullopt;
    return normal;
}

bool isSha256Hex(std::string_view hash)
{
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool isEncryptedAnswer(std::string_view publicKey, std::string_view sessionKey)
{
    return !publicKey.empty() && !sessionKey.empty();
}

StoredManifestFile storedManifestFile(std::string_view fileName, const std::string& hash, std::string_view publicKey,
                                      std::string_view sessionKey, Logger& logger)
{
    constexpr std::string_view brotliSuffix = ".br";
    StoredManifestFile file;
    file.brotli = fileName.ends_with(brotliSuffix);
    // The name is checked again without its suffix, because cutting can change what it means:
    // "a/...br" passes, but leaves "a/..", which is the bundle folder itself.
    if (pathInsideBundle(fileName))
        file.stored =
            pathInsideBundle(file.brotli ? fileName.substr(0, fileName.size() - brotliSuffix.size()) : fileName);
    file.hash = hash;
    if (isEncryptedAnswer(publicKey, sessionKey)) {
        try {
            file.hash = CryptoCipher::decryptChecksum(hash, publicKey, logger);
        } catch (const std::exception&) {
            // Kept rather than thrown, so the caller still gets the path and decides what the
            // failure means.
            file.hashFailure = std::current_exception();
        }
    }
    return file;
}

bool holdsFileWithHash(const std::filesystem::path& file, const std::string& hash, Logger& logger)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(file, ignored) && CryptoCipher::calcChecksum(file, logger) == hash;
}

} // namespace tidewell
