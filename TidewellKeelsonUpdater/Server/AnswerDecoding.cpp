/*
 * Turns JSON text into values and reads single keys out of an object, with Undecodable as the one
 * way to report a bad answer. Callers parse first, narrow the value with object, then ask text or
 * boolean for each key. The object reference refers into the value passed in, so that value must
 * outlive it.
 */
#include "TidewellKeelsonUpdater/Server/AnswerDecoding.h"

#include "Keelson/JS/JSONText.h"

namespace tidewell::answer {

namespace {

// Folds a missing key and an explicit null into nullptr, so {"url": null} and {} read alike.
const keelson::JSValue* present(const keelson::JSObject& object, std::string_view key)
{
    const keelson::JSValue* value = object.find(key);
    return value && !value->isNull() ? value : nullptr;
}

[[noreturn]] void mistyped(std::string_view key, std::string_view expected)
{
    throw Undecodable{"\"" + std::string(key) + "\" is not " + std::string(expected)};
}

} // namespace

keelson::JSValue parse(std::string_view text)
{
    auto parsed = keelson::parseJSON(text);
    if (!parsed)
        throw Undecodable{"not JSON: " + parsed.error().message};
    return std::move(parsed).value();
}

const keelson::JSObject& object(const keelson::JSValue& value, std::string_view what)
{
    const keelson::JSObject* object = value.as<keelson::JSObject>();
    if (!object)
        throw Undecodable{std::string(what) + " is not an object"};
    return *object;
}

std::optional<std::string> text(const keelson::JSObject& object, std::string_view key)
{
    const keelson::JSValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (const std::string* text = value->as<std::string>())
        return *text;
    // Reached only for a present, non-null value of another type; mistyped always throws, so no
    // return follows.
    mistyped(key, "a string");
}

std::optional<bool> boolean(const keelson::JSObject& object, std::string_view key)
{
    const keelson::JSValue* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (const bool* flag = value->as<bool>())
        return *flag;
    mistyped(key, "a boolean");
}

} // namespace tidewell::answer
