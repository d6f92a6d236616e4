#pragma once

// The built-in plugin "Console": the page's console output reaches the runtime log.
// "log" (options "message", default empty, and "level", default "log"; values that
// are not texts count as absent) prints one line, "⚡️  [<level>] - <message>", and
// never answers the call.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

#include <string>
#include <vector>

namespace keelson {

class KELConsolePlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "KELConsolePlugin"; }
    std::string jsName() const override { return "Console"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void log(const KELPluginCallPtr& call);
};

} // namespace keelson
