#pragma once

// How a native HTTP response's body is handed to the page (HttpRequestHandler).

#include <optional>
#include <string>
#include <string_view>

namespace keelson {

enum class ResponseType { arraybuffer, blob, document, json, text };

// "arraybuffer", "blob", "document", "json", "text".
std::string_view rawValue(ResponseType type);
// The type whose raw value is exactly the text.
std::optional<ResponseType> responseTypeWithRawValue(std::string_view text);
// From any spelling: the text lower-cased, then matched; no text or no match is text.
ResponseType responseTypeFrom(const std::optional<std::string>& text);

} // namespace keelson
