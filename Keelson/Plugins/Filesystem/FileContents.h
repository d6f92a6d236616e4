#pragma once

// A file's bytes as the page reads and writes them: UTF-8 text, or base64 for any
// bytes. Both directions work in pieces, so a large file is never held twice: read,
// the encoded text is the only whole copy; written, the page's text is decoded
// piece by piece straight into the file.

#include "Keelson/Plugins/Filesystem/FileFailure.h"

#include <string>
#include <string_view>

namespace keelson {

enum class FileEncoding { base64, utf8 };

// From the descriptor's current position to the end. A file that is no UTF-8 text
// read as utf8 fails (invalidData).
FileResult<std::string> readEncoded(int descriptor, FileEncoding encoding, const std::string& shownPath);

// Base64 may come as a data URL ("data:image/png;base64,..."); text that is not
// base64 fails (invalidData) before or after some pieces are written, so callers
// write into a file they can throw away.
FileResult<void> writeDecoded(int descriptor, std::string_view data, FileEncoding encoding,
                              const std::string& shownPath);

} // namespace keelson
