#include "Platform/Web/WebMimeTypes.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> webTypes{{
    // The one script type the HTML standard names; databases differ in their own.
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    // Ogg files are audio unless they say they are video; Opus files are Ogg files.
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"weba", "audio/webm"},
    {"otf", "font/otf"},
    {"ttf", "font/ttf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"apng", "image/apng"},
}};

} // namespace

std::optional<std::string_view> webMimeTypeForExtension(std::string_view extension)
{
    auto lower = asciiLowercase(extension);
    auto entry = std::find_if(webTypes.begin(), webTypes.end(), [&](const auto& type) { return type.first == lower; });
    if (entry == webTypes.end())
        return std::nullopt;
    return entry->second;
}

} // namespace platform
