#pragma once

// One file of a bundle offered as a manifest, as the update server lists it, and
// the checks that keep what it names from reaching outside the bundle: its path
// must stay inside the bundle folder and its hash, which names a cache file, must
// be a SHA-256 in hexadecimal.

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
};

// The file name as a path below the bundle folder, with "." and ".." resolved;
// none for an absolute name, one that resolves to the folder itself or outside it,
// or one that does not end in a file name.
std::optional<std::filesystem::path> pathInsideBundle(std::string_view fileName);

// Exactly 64 hexadecimal digits.
bool isSha256Hex(std::string_view hash);

} // namespace tidewell
