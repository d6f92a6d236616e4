/*
 * Answers the page's haptics calls without touching any device. impact, notification and vibrate
 * each pass their single optional option to checkOption and resolve when it returns true; on false
 * they end without answering, which leaves the call to checkOption. The selection methods resolve
 * unconditionally. No state is kept between calls, so their order does not matter.
 */
#include "Keelson/Plugins/Haptics/HapticsPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugin/OptionChecks.h"

namespace keelson {

const std::vector<KELPluginMethod>& HapticsPlugin::pluginMethods() const
{
    // Built on the first call and kept from then on, since callers get a reference to it. The
    // three selection names share one handler.
    static const std::vector<KELPluginMethod> methods{
        {"impact", KELPluginReturnType::promise, &HapticsPlugin::impact},
        {"notification", KELPluginReturnType::promise, &HapticsPlugin::notification},
        {"vibrate", KELPluginReturnType::promise, &HapticsPlugin::vibrate},
        {"selectionStart", KELPluginReturnType::promise, &HapticsPlugin::selection},
        {"selectionChanged", KELPluginReturnType::promise, &HapticsPlugin::selection},
        {"selectionEnd", KELPluginReturnType::promise, &HapticsPlugin::selection},
    };
    return methods;
}

void HapticsPlugin::impact(const KELPluginCallPtr& call)
{
    if (checkOption(*call, "style", OptionKind::text, Presence::optional))
        call->resolve();
}

void HapticsPlugin::notification(const KELPluginCallPtr& call)
{
    if (checkOption(*call, "type", OptionKind::text, Presence::optional))
        call->resolve();
}

void HapticsPlugin::vibrate(const KELPluginCallPtr& call)
{
    if (checkOption(*call, "duration", OptionKind::number, Presence::optional))
        call->resolve();
}

void HapticsPlugin::selection(const KELPluginCallPtr& call) { call->resolve(); }

} // namespace keelson
