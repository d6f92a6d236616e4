/*
 * Sorts the page's script messages into the kinds the bridge handles and words the log report for
 * a start-up script error. Reading is lenient: a member that is missing or has the wrong type
 * becomes an empty value, and a message that fits no kind stays ignored instead of raising an
 * error.
 */
#include "Keelson/Bridge/BridgeMessage.h"

#include "Keelson/JS/JSCoding.h"
#include "Keelson/Legacy/KELLegacyPluginLayer.h"

#include <utility>

namespace keelson {

namespace {

// Moves the text out of the body, so each key can be taken only once; a second read would find a
// moved-from string.
std::string takeText(JSObject& body, std::string_view key)
{
    JSValue* value = body.find(key);
    auto* text = value ? value->as<std::string>() : nullptr;
    return text ? std::move(*text) : std::string();
}

// Does the same for objects and lists, with an empty one standing in for a missing or wrongly
// typed member.
template <typename Kind>
Kind takeKind(JSObject& body, std::string_view key)
{
    JSValue* value = body.find(key);
    auto* member = value ? value->as<Kind>() : nullptr;
    return member ? std::move(*member) : Kind();
}

// A member's text in the report: its description, "" when it is missing.
std::string describedMember(const JSObject& object, std::string_view key)
{
    const JSValue* value = object.find(key);
    return value ? describeJSValue(*value) : std::string();
}

} // namespace

BridgeMessage readBridgeMessage(JSValue value)
{
    BridgeMessage message;
    auto* body = value.as<JSObject>();
    if (!body)
        return message;
    std::string type = takeText(*body, "type");
    if (type == "message") {
        message.kind = BridgeMessage::Kind::call;
        message.call.pluginId = takeText(*body, "pluginId");
        message.call.method = takeText(*body, "methodName");
        message.call.callbackId = takeText(*body, "callbackId");
        message.call.options = takeKind<JSObject>(*body, "options");
    } else if (type == "js.error") {
        // The kind is set only once the error is known to be an object, so a js.error message
        // without one stays ignored.
        if (auto* error = body->find("error"); error && error->is<JSObject>()) {
            message.kind = BridgeMessage::Kind::jsError;
            message.error = std::move(*error->as<JSObject>());
        }
    } else if (type == KELLegacy::messageType) {
        message.kind = BridgeMessage::Kind::legacyCall;
        message.call.pluginId = takeText(*body, "service");
        message.call.method = takeText(*body, "action");
        message.call.callbackId = takeText(*body, "callbackId");
        // A call's options must be an object, so the argument list is wrapped in one: actionArgs
        // of [1, 2] become {"options": [1, 2]}, and missing ones {"options": []}.
        message.call.options = JSObject{{"options", takeKind<JSArray>(*body, "actionArgs")}};
    }
    return message;
}

std::vector<std::string> startupErrorReport(const JSObject& error)
{
    const JSValue* urlValue = error.find("url");
    const auto* urlText = urlValue ? urlValue->as<std::string>() : nullptr;
    std::string url = urlText ? *urlText : std::string();
    // The report names the file by what follows the last slash: "js/app.js" gives "app.js". A URL
    // without a slash gives an empty name, and the location line then starts with the colon.
    auto lastSlash = url.rfind('/');
    std::string file = lastSlash == std::string::npos ? std::string() : url.substr(lastSlash + 1);
    return {
        "\n⚡️  ------ STARTUP JS ERROR ------\n",
        "⚡️  " + describedMember(error, "message"),
        "⚡️  URL: " + url,
        "⚡️  " + file + ":" + describedMember(error, "line") + ":" + describedMember(error, "col"),
        "\n⚡️  See above for help with debugging blank-screen issues",
    };
}

} // namespace keelson
