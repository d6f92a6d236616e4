#pragma once

// What a concrete plugin class declares about itself so the bridge can offer it to
// the page. A plugin class derives from KELPlugin and from this interface; a plugin
// object "provides" the description when it is a KELBridgedPlugin.

#include "Keelson/Plugin/KELPluginMethod.h"

#include <string>
#include <vector>

namespace keelson {

class KELBridgedPlugin {
public:
    virtual ~KELBridgedPlugin() = default;

    // The native identifier, which becomes the plugin's pluginId.
    virtual std::string identifier() const = 0;
    // The name the page addresses the plugin by, which becomes its pluginName: one
    // plugin per name in the bridge, and the key of its configuration.
    virtual std::string jsName() const = 0;
    // The methods the page may call besides the built-in listener methods, in the
    // order the page's stubs are written. The table lives as long as the plugin.
    virtual const std::vector<KELPluginMethod>& pluginMethods() const = 0;
};

} // namespace keelson
