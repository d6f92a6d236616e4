/*
 * Turns the outcome of a plugin call into the payload text that the answer scripts carry to the
 * page. Successes and errors both go through renderAnswer, which logs a failed conversion, and
 * their callers put "{}" in place of a missing text so that the page still gets an answer.
 */
#include "Keelson/Bridge/JSResult.h"

#include "Keelson/Log/KELLog.h"

namespace keelson {

namespace {

// The failure only selects the log line. The text is handed back as it is, and the caller decides
// what stands in for a missing one.
std::optional<std::string> renderAnswer(JSObject result, const JSCall& call)
{
    auto rendered = renderCallResultJSON(std::move(result));
    switch (rendered.failure) {
    case CallResultJSON::Failure::none:
        break;
    case CallResultJSON::Failure::notJSON:
        KELLog::print({"[Keelson Plugin Error] - " + call.pluginId + " - " + call.method +
                       " - Unable to serialize plugin response as JSON." +
                       "Ensure that all data passed to success callback from module method is JSON serializable!"});
        break;
    case CallResultJSON::Failure::notUnicode:
        KELLog::print({"Unable to serialize plugin response as JSON: " + rendered.error});
        break;
    }
    return std::move(rendered.text);
}

} // namespace

std::string JSResult::takeJSONPayload()
{
    if (!result_.resultData)
        return "undefined";
    return renderAnswer(std::move(*result_.resultData), *call_).value_or("{}");
}

JSResultError::JSResultError(JSCallNames call, const KELPluginCallError& error)
    : call_(std::move(call)), message_(error.message()), code_(error.code()), data_(error.data())
{
}

std::optional<std::string> JSResultError::renderedPayload() const
{
    // Works on a copy of the data, so unlike takeJSONPayload this can be called again with the
    // same result.
    JSObject payload = data_.value_or(JSObject{});
    // The plugin's own members win over the fixed ones.
    auto addFixed = [&](const char* key, const std::string& value) {
        if (!payload.contains(key))
            payload.set(key, value);
    };
    // The message goes in under two keys. An error "Denied" without code or data gives an object
    // with "message" and "errorMessage", both "Denied", and no "code" at all.
    addFixed("message", message_);
    addFixed("errorMessage", message_);
    if (code_)
        addFixed("code", *code_);
    return renderAnswer(std::move(payload), *call_);
}

} // namespace keelson
