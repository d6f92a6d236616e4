#pragma once

// The legacy plugin-compatibility layer, as little of it as the runtime needs. Its
// plugins would derive from KELLegacyPlugin; listing that base class in
// keelson.config.json's "packageClassList" turns the layer on, which injects the
// layer's script and answers its messages ("type": "legacy"). No legacy plugin
// exists, so every legacy call is only logged.

#include "Keelson/Bridge/BridgeMessage.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/AppPackage.h"
#include "Platform/Web/UserContentController.h"

#include <string>

namespace keelson {

namespace KELLegacy {
// The base class's name in the plugin class registry.
inline const std::string pluginClassName = "KELLegacyPlugin";
inline const std::string messageType = "legacy";
// The layer's page script: the app package resource keelson-legacy-bridge.js.
inline const std::string scriptResource = "keelson-legacy-bridge";
} // namespace KELLegacy

class KELLegacyPlugin : public KELPlugin {};

class KELLegacyPluginManager {
public:
    // Injects the layer's script at document start; a missing or unreadable one is
    // logged and left out.
    void injectScripts(platform::UserContentController& contentController, const platform::AppPackage& package) const;
    // Logs that no legacy plugin handles the call; the page gets no answer.
    void handleCall(const JSCall& call) const;
};

// Adds KELLegacyPlugin to the plugin class registry.
void registerLegacyPluginClasses();

} // namespace keelson
