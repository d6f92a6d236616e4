#pragma once

// What a zip archive says its entries unpack to, read from its central directory
// without unpacking anything, so that the room for a bundle can be asked before
// the unpack starts. The archive's own word: the unpack itself still checks
// every entry.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tidewell {

// The sum of the entries' uncompressed sizes; none when the file is not a readable
// zip archive (an encrypted download before decryption, a truncated one).
std::optional<std::uint64_t> unpackedSize(const std::filesystem::path& archive);

} // namespace tidewell
