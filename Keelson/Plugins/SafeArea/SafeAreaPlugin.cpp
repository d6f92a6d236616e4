/*
 * Answers both calls with constant zeros on the thread that makes them, so the plugin keeps no
 * state and needs no lock or hop to the main queue.
 */
#include "Keelson/Plugins/SafeArea/SafeAreaPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"

namespace keelson {

const std::vector<KELPluginMethod>& SafeAreaPlugin::pluginMethods() const
{
    static const std::vector<KELPluginMethod> methods{
        {"getSafeAreaInsets", KELPluginReturnType::promise, &SafeAreaPlugin::getSafeAreaInsets},
        {"getStatusBarHeight", KELPluginReturnType::promise, &SafeAreaPlugin::getStatusBarHeight},
    };
    return methods;
}

void SafeAreaPlugin::getSafeAreaInsets(const KELPluginCallPtr& call)
{
    // The four sides are nested under "insets", whereas the status bar's height is a plain number.
    call->resolve(JSObject{{"insets", JSObject{{"top", 0}, {"right", 0}, {"bottom", 0}, {"left", 0}}}});
}

void SafeAreaPlugin::getStatusBarHeight(const KELPluginCallPtr& call)
{
    call->resolve(JSObject{{"statusBarHeight", 0}});
}

} // namespace keelson
