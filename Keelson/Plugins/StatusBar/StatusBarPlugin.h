#pragma once

// The plugin "StatusBar": a desktop window has no status bar to draw, but the
// bridge view controller keeps the status-bar state a phone's system reads
// (visibility, style and update animation, set from Info.json at start), and this
// plugin reads and changes that state, so the page gets back what it set:
//   show({animation}), hide({animation})   animation "NONE", "FADE" or "SLIDE", optional
//   setStyle({style})                      "DARK" (light text), "LIGHT" (dark text) or "DEFAULT"
//   setBackgroundColor({color})            "#RRGGBB" or "#RRGGBBAA"
//   setOverlaysWebView({overlay})          a boolean
//   getInfo()  → { visible, style, color, overlays }
// The controller has no background colour or overlay setting: those two are kept
// here ("#000000" and false until set). Changes reach the controller on the main
// queue, and each call is answered there after its change, so a getInfo() that
// follows sees it. Options are checked as Keelson/Plugin/OptionChecks.h says. No
// events: nobody taps a status bar on a desktop.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/Threads/Guarded.h"

#include <string>

namespace keelson {

class StatusBarPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "StatusBarPlugin"; }
    std::string jsName() const override { return "StatusBar"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    void show(const KELPluginCallPtr& call);
    void hide(const KELPluginCallPtr& call);
    void setStyle(const KELPluginCallPtr& call);
    void setBackgroundColor(const KELPluginCallPtr& call);
    void setOverlaysWebView(const KELPluginCallPtr& call);
    void getInfo(const KELPluginCallPtr& call);

private:
    void setVisible(const KELPluginCallPtr& call, bool visible);
    // Resolves on the main queue, behind the controller changes queued before it.
    static void resolveOnMain(const KELPluginCallPtr& call);

    struct Kept {
        std::string color = "#000000";
        bool overlays = false;
    };
    platform::Guarded<Kept> kept_;
};

} // namespace keelson
