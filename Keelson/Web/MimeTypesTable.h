#pragma once

// The MIME types the asset handler gives file name extensions.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

struct MimeTableEntry {
    std::string_view extension;
    std::string_view mimeType;
};

inline constexpr std::size_t mimeTableSize = 346;
extern const std::array<MimeTableEntry, mimeTableSize> mimeTable;

// The table's type for the extension, compared exactly (no case folding).
std::optional<std::string_view> mimeTableLookup(std::string_view extension);

// "text/html" for an empty extension; else the system's type when it is certain
// (the web's own types are); else the table's; else the system's uncertain guess;
// else "application/octet-stream".
std::string mimeTypeForExtension(std::string_view extension);

// Audio and video extensions (any case): served from a mapping of the file.
bool isMediaExtension(std::string_view extension);

} // namespace keelson
