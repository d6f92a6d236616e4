#pragma once

// Reading the update server's JSON answers into records: every key is optional,
// null counts as missing, unknown keys are ignored, and a present key of another
// type makes the whole answer undecodable.

#include "Keelson/JS/JSValue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::answer {

// Thrown while decoding; callers turn it into a failed answer.
struct Undecodable {
    std::string reason;
};

// The answer as a JSON value; throws Undecodable for text that is not JSON.
keelson::JSValue parse(std::string_view text);
// The value as an object; throws Undecodable for anything else.
const keelson::JSObject& object(const keelson::JSValue& value, std::string_view what);

std::optional<std::string> text(const keelson::JSObject& object, std::string_view key);
std::optional<bool> boolean(const keelson::JSObject& object, std::string_view key);

} // namespace tidewell::answer
