/*
 * Wraps the data of a rejection and turns a call's result into JSON text or a stated failure.
 * Rendering passes three gates in order: the dates, the JSON writer and the encoding of the
 * finished text. The first one that fails sets the failure and its message and returns without
 * setting the text.
 */
#include "Keelson/Plugin/KELPluginCallResult.h"

#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSONText.h"
#include "Platform/Text/UnicodeText.h"

#include <variant>

namespace keelson {

KELPluginCallError::KELPluginCallError(std::string message, std::optional<std::string> code,
                                       std::optional<platform::Error> error, std::optional<JSObject> data)
    : message_(std::move(message)), code_(std::move(code)), error_(std::move(error))
{
    // Data {"id": 7} is stored as {"data": {"id": 7}}; without data no wrapper is made.
    if (data)
        resultData_ = JSObject{{"data", std::move(*data)}};
}

namespace {

// The writer turns dates into ISO 8601 text; one outside the years that text holds
// (or not finite) has no JSON form.
bool datesHaveISO8601Text(const JSValue& value)
{
    if (const auto* date = value.as<JSDate>())
        return isWithinISO8601Years(*date);
    // Recurses through arrays and objects, so one unwritable date at any depth fails the whole
    // value. Other kinds, and empty containers, pass.
    if (const auto* array = value.as<JSArray>()) {
        for (const auto& element : *array)
            if (!datesHaveISO8601Text(element))
                return false;
    } else if (const auto* object = value.as<JSObject>()) {
        for (const auto& [key, member] : *object)
            if (!datesHaveISO8601Text(member))
                return false;
    }
    return true;
}

// Takes the object directly, which spares copying it into a JSValue for the check.
bool datesHaveISO8601Text(const JSObject& object)
{
    for (const auto& [key, member] : object)
        if (!datesHaveISO8601Text(member))
            return false;
    return true;
}

} // namespace

CallResultJSON renderCallResultJSON(JSObject result)
{
    CallResultJSON rendered;
    // Has to run before the write, which moves the result away.
    if (!datesHaveISO8601Text(result)) {
        rendered.failure = CallResultJSON::Failure::notJSON;
        rendered.error = "a date has no ISO 8601 text";
        return rendered;
    }
    auto written = writeJSON(JSValue(std::move(result)), {.datesAsISO8601 = true});
    if (!written) {
        rendered.failure = CallResultJSON::Failure::notJSON;
        rendered.error = written.error();
        return rendered;
    }
    // Tested on the whole text, so keys and values are covered alike.
    if (!platform::isNulFreeUtf8(*written)) {
        rendered.failure = CallResultJSON::Failure::notUnicode;
        rendered.error = "the JSON text is not valid UTF-8";
        return rendered;
    }
    rendered.text = std::move(written).value();
    return rendered;
}

} // namespace keelson
