#pragma once

// JSON text in and out, over RapidJSON's DOM.

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <string_view>

namespace update_server {

// Nothing when the text is not one complete JSON value in valid UTF-8.
std::optional<rapidjson::Document> parseJson(std::string_view text);

std::string jsonText(const rapidjson::Value& value);

// The member's text, or nothing when it is missing or not a string.
std::optional<std::string> textMember(const rapidjson::Value& object, const char* key);

} // namespace update_server
