/*
 * Gives the page a definite rejection for every attribution call: all the names in the table lead
 * to one function, which reads no options and keeps no state.
 */
#include "Keelson/Plugins/Attribution/AttributionPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"

namespace keelson {

const std::vector<KELPluginMethod>& AttributionPlugin::pluginMethods() const
{
    // A new method of the page's interface needs its own row here to get the same rejection.
    static const std::vector<KELPluginMethod> methods{
        {"initialize", KELPluginReturnType::promise, &AttributionPlugin::unavailableHere},
        {"getAttribution", KELPluginReturnType::promise, &AttributionPlugin::unavailableHere},
        {"getConversionData", KELPluginReturnType::promise, &AttributionPlugin::unavailableHere},
        {"logEvent", KELPluginReturnType::promise, &AttributionPlugin::unavailableHere},
        {"setCustomerUserId", KELPluginReturnType::promise, &AttributionPlugin::unavailableHere},
    };
    return methods;
}

void AttributionPlugin::unavailableHere(const KELPluginCallPtr& call)
{
    call->unavailable("not available on this platform");
}

} // namespace keelson
