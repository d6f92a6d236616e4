#pragma once

// One file of a bundle offered as a manifest, as the update server lists it, and
// the checks that keep what it names from reaching outside the bundle: its path
// must stay inside the bundle folder and its hash, which names a cache file, must
// be a SHA-256 in hexadecimal. And how a bundle keeps an entry's file: the one
// mapping by which the download stores files and the reuse check looks for them.

#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

// Named as the update server's JSON keys, as the update answer's decoding names them.
struct ManifestEntry {
    std::optional<std::string> file_name; // path inside the bundle
    std::optional<std::string> file_hash; // SHA-256, lower-case hexadecimal (encrypted when the answer is)
    std::optional<std::string> download_url;

    bool operator==(const ManifestEntry&) const = default;

    // An entry without a name, a hash or a URL names no file of the bundle.
    bool namesAFile() const { return file_name && file_hash && download_url; }
};

// The file name as a path below the bundle folder, with "." and ".." resolved;
// none for an absolute name, one that resolves to the folder itself or outside it,
// or one that does not end in a file name.
std::optional<std::filesystem::path> pathInsideBundle(std::string_view fileName);

// Exactly 64 hexadecimal digits.
bool isSha256Hex(std::string_view hash);

// An answer's files and hashes are encrypted when there is both a public key and a
// session key.
bool isEncryptedAnswer(std::string_view publicKey, std::string_view sessionKey);

// Where and as what a bundle keeps the file an entry names.
struct StoredManifestFile {
    // The path below the bundle folder the file is kept at: a ".br" file is kept
    // decompressed, without the suffix. None when the entry's name, or the name
    // kept, would lead outside the folder.
    std::optional<std::filesystem::path> stored;
    bool brotli = false;
    // The SHA-256 of the kept bytes: decrypted with the public key when the answer
    // is encrypted. When that fails, the hash as given and the failure.
    std::string hash;
    std::exception_ptr hashFailure;
};

StoredManifestFile storedManifestFile(std::string_view fileName, const std::string& hash, std::string_view publicKey,
                                      std::string_view sessionKey, Logger& logger);

// A regular file whose SHA-256 is this hash.
bool holdsFileWithHash(const std::filesystem::path& file, const std::string& hash, Logger& logger);

} // namespace tidewell
