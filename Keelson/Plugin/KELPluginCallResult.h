#pragma once

// The answers a plugin gives a call, as the bridge receives them, and the JSON text
// a call result becomes.

#include "Keelson/JS/JSValue.h"
#include "Platform/Base/Error.h"

#include <optional>
#include <string>

namespace keelson {

// A success answer: the data, or none for a resolve without data.
struct KELPluginCallResult {
    std::optional<JSObject> resultData;

    const std::optional<JSObject>& data() const { return resultData; }
};

// A failure answer. Data given to it is held as the object {"data": data}, which is
// what the page receives merged into its error object.
class KELPluginCallError {
public:
    KELPluginCallError(std::string message, std::optional<std::string> code, std::optional<platform::Error> error,
                       std::optional<JSObject> data);

    const std::string& message() const { return message_; }
    const std::optional<std::string>& code() const { return code_; }
    const std::optional<platform::Error>& error() const { return error_; }
    // The {"data": ...} object, or none.
    const std::optional<JSObject>& data() const { return resultData_; }

private:
    std::string message_;
    std::optional<std::string> code_;
    std::optional<platform::Error> error_;
    std::optional<JSObject> resultData_;
};

// A call result as JSON text: dates, also nested ones, as their ISO 8601 text; no
// pretty printing, members in their order. Takes the object by value: the bridge
// hands over the answer's own data, which nothing needs afterwards.
struct CallResultJSON {
    enum class Failure {
        none,
        notJSON, // a value JSON cannot hold: a non-finite number, a date without ISO 8601 text
        notUnicode, // the text written is not valid UTF-8
    };
    std::optional<std::string> text;
    Failure failure = Failure::none;
    std::string error;
};

CallResultJSON renderCallResultJSON(JSObject result);

} // namespace keelson
