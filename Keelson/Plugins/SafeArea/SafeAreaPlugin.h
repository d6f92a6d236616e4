#pragma once

// The plugin "SafeArea": a desktop window has no notch, rounded corners or system
// bars over the page, so nothing of it is unsafe and its status bar takes no room.
//   getSafeAreaInsets()    → { insets: { top: 0, right: 0, bottom: 0, left: 0 } }
//   getStatusBarHeight()   → { statusBarHeight: 0 }
// Both resolve at once. The insets never change, so "safeAreaChanged" is never sent.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"

namespace keelson {

class SafeAreaPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "SafeAreaPlugin"; }
    std::string jsName() const override { return "SafeArea"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void getSafeAreaInsets(const KELPluginCallPtr& call);
    void getStatusBarHeight(const KELPluginCallPtr& call);
};

} // namespace keelson
