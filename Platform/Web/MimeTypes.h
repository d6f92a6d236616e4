#pragma once

// The MIME type the system's shared MIME database gives a file name extension.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The type GIO guesses for a file named "x.<extension>", when the guess is certain
// and not "application/octet-stream"; nullopt otherwise, including for an empty
// extension or one holding a path separator. Extensions that several database
// entries claim (on Debian 12 "html" and "json" among them) count as unknown.
std::optional<std::string> mimeTypeForExtension(std::string_view extension);

} // namespace platform
