#pragma once

// The MIME type the system gives a file name extension: the web's own type where
// the web needs one (WebMimeTypes.h), else the shared MIME database's.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct MimeTypeGuess {
    std::string mimeType;
    // False when several database entries claim the extension (on Debian 12 "html"
    // among them): the type is the likeliest one, not the only one.
    bool certain = true;

    bool operator==(const MimeTypeGuess&) const = default;
};

// The web's type for the extension; else the type GIO guesses for a file named
// "x.<extension>", unless that is "application/octet-stream"; nullopt otherwise,
// including for an empty extension or one holding a path separator. Extensions
// compare without regard to case.
std::optional<MimeTypeGuess> mimeTypeForExtension(std::string_view extension);

} // namespace platform
