#pragma once

// The page's messages to the bridge, as the script-message handler "bridge" hands
// them over: objects whose "type" says what they are.
//
//   {"type": "message", "pluginId": ..., "methodName": ..., "callbackId": ..., "options": {...}}
//   {"type": "js.error", "error": {"message": ..., "url": ..., "line": ..., "col": ...}}
//   {"type": "legacy", "service": ..., "action": ..., "callbackId": ..., "actionArgs": [...]}
//
// Anything else (not an object, another or no type) is no message for the bridge.

#include "Keelson/JS/JSValue.h"

#include <string>
#include <vector>

namespace keelson {

// One call of the page: missing texts are "", missing or non-object options {}.
struct JSCall {
    JSObject options;
    std::string pluginId;
    std::string method;
    std::string callbackId;
};

struct BridgeMessage {
    enum class Kind { call, jsError, legacyCall, ignored };
    Kind kind = Kind::ignored;
    // For call and legacyCall. A legacy call's options are {"options": actionArgs},
    // its plugin the "service" and its method the "action".
    JSCall call;
    // For jsError: the page's error object.
    JSObject error;
};

// Takes the body apart; its members are moved out, not copied.
BridgeMessage readBridgeMessage(JSValue body);

// The five log lines of a page's start-up script error.
std::vector<std::string> startupErrorReport(const JSObject& error);

} // namespace keelson
