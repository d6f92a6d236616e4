#pragma once

// How one web file travels in a manifest bundle. A device fetches the served file,
// decrypts it when the release has a session key, then Brotli-decompresses it when
// its name ends in ".br" (dropping that suffix), and compares the SHA-256 of the
// result with the entry's hash. So the served bytes are
//   encrypt(brotli(file))  under the name "<path>.br"  for a Brotli copy,
//   encrypt(file)          under the name "<path>"     otherwise,
// and the hash is always that of the file itself. A file whose own name ends in
// ".br" always travels as a Brotli copy, or the device would strip its suffix.

#include "Platform/Store/PropertyValue.h"

#include <span>
#include <string>

namespace bundletool {

// Text assets, worth a Brotli copy: html, js, css, json, svg, txt and the like.
bool isTextAsset(const std::string& name);
bool needsBrotliCopy(const std::string& name, bool brotliRequested);

// libbrotli's encoder at its best quality.
std::string brotliCompressed(std::span<const std::uint8_t> bytes);

} // namespace bundletool
