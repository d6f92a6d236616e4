#pragma once

// The plugin "Attribution": the install-attribution service has no SDK for this
// platform, so each of its methods rejects at once with the message "not available
// on this platform", the code "UNAVAILABLE" and an empty data object
// (KELPluginCall::unavailable), and a game can tell it apart and go on without it:
//   initialize({apiKey}), getAttribution(), getConversionData(),
//   logEvent({name}), setCustomerUserId({userId})
// No events.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

namespace keelson {

class AttributionPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "AttributionPlugin"; }
    std::string jsName() const override { return "Attribution"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    // Every method.
    void unavailableHere(const KELPluginCallPtr& call);
};

} // namespace keelson
