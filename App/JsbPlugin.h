#pragma once

// The plugin "jsb": hands the game the fixed record that describes this build of the
// app (package identifier, platform code, configuration servers, push and engagement
// settings). The record comes from App/jsb-config.json, compiled in at build time,
// so a white-label build changes that file and no code. "getConfig" resolves with
// the record whatever its options, and never rejects.

#include "Keelson/JS/JSValue.h"
#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace app {

class JsbPlugin final : public keelson::KELPlugin, public keelson::KELBridgedPlugin {
public:
    JsbPlugin() = default;
    JsbPlugin(const std::shared_ptr<keelson::KELBridgeProtocol>& bridge, std::string pluginId, std::string pluginName);

    std::string identifier() const override { return "jsb"; }
    std::string jsName() const override { return "jsb"; }
    const std::vector<keelson::KELPluginMethod>& pluginMethods() const override;

    void getConfig(const keelson::KELPluginCallPtr& call);

    // The build's record, in the order of App/jsb-config.json: a fresh copy each time.
    static keelson::JSObject configuration();
};

} // namespace app
