#pragma once

// The types the web serves some extensions with, where the system's shared MIME
// database lacks them, gives a type made for another use (".otf" an OpenDocument
// template), or only guesses among several. Browsers need these exact types: a
// JSON module or a WebAssembly stream is refused under any other.

#include <optional>
#include <string_view>

namespace platform {

// The web's type for the extension, compared without regard to case.
std::optional<std::string_view> webMimeTypeForExtension(std::string_view extension);

} // namespace platform
