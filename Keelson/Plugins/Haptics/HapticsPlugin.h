#pragma once

// The plugin "Haptics": a desktop has no vibration motor, so every method resolves
// at once without data and without effect, as a phone without haptics answers. The
// options' kinds are still checked (Keelson/Plugin/OptionChecks.h):
//   impact({style})            style a text ("HEAVY", "MEDIUM", "LIGHT")
//   notification({type})       type a text ("SUCCESS", "WARNING", "ERROR")
//   vibrate({duration})        duration a number of milliseconds
//   selectionStart(), selectionChanged(), selectionEnd()
// No events.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

namespace keelson {

class HapticsPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "HapticsPlugin"; }
    std::string jsName() const override { return "Haptics"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void impact(const KELPluginCallPtr& call);
    void notification(const KELPluginCallPtr& call);
    void vibrate(const KELPluginCallPtr& call);
    // The three selection methods.
    void selection(const KELPluginCallPtr& call);
};

} // namespace keelson
