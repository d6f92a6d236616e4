/*
 * Turns each log call from the page into one line of the runtime log.
 */
#include "Keelson/Plugins/Console/KELConsolePlugin.h"

#include "Keelson/Log/KELLog.h"
#include "Keelson/Plugin/KELPluginCall.h"

namespace keelson {

const std::vector<KELPluginMethod>& KELConsolePlugin::pluginMethods() const
{
    // Declared as "none" because log never settles the call; a promise would stay pending.
    static const std::vector<KELPluginMethod> methods{{"log", KELPluginReturnType::none, &KELConsolePlugin::log}};
    return methods;
}

void KELConsolePlugin::log(const KELPluginCallPtr& call)
{
    std::string level = call->getString("level", "log");
    std::string message = call->getString("message", "");
    KELLog::print({"⚡️  [" + level + "] - " + message});
}

} // namespace keelson
