#pragma once

// A call's answers on their way back to the page: which call they answer and the
// JSON payload the answer script carries.

#include "Keelson/Bridge/BridgeMessage.h"
#include "Keelson/Plugin/KELPluginCallResult.h"

#include <memory>
#include <optional>
#include <string>

namespace keelson {

// The answers only need the call's names; its options went to the plugin call.
using JSCallNames = std::shared_ptr<const JSCall>;

class JSResult {
public:
    JSResult(JSCallNames call, KELPluginCallResult result) : call_(std::move(call)), result_(std::move(result)) {}

    const std::string& callbackId() const { return call_->callbackId; }
    const std::string& pluginId() const { return call_->pluginId; }
    const std::string& methodName() const { return call_->method; }
    // "undefined" without data, else the data's JSON text, or "{}" (with a line in
    // the runtime log) when the data has none. Hands the data over: once only.
    std::string takeJSONPayload();

private:
    JSCallNames call_;
    KELPluginCallResult result_;
};

class JSResultError {
public:
    JSResultError(JSCallNames call, const KELPluginCallError& error);

    const std::string& callbackId() const { return call_->callbackId; }
    const std::string& pluginId() const { return call_->pluginId; }
    const std::string& methodName() const { return call_->method; }
    // The JSON text of the error's data object ({"data": ...} when the plugin gave
    // data) with "message", "errorMessage" and, when there is a code, "code" added;
    // nothing (with a line in the runtime log) when it has no JSON text.
    std::optional<std::string> renderedPayload() const;
    std::string jsonPayload() const { return renderedPayload().value_or("{}"); }

private:
    JSCallNames call_;
    std::string message_;
    std::optional<std::string> code_;
    std::optional<JSObject> data_;
};

} // namespace keelson
