#pragma once

// The plugin "SplashScreen": a cover over the bridge's view that hides the game
// while it starts or changes (the updater shows it around a direct update). "show"
// lays the cover and "hide" takes it away, both on the main queue; each call is
// resolved without data once the change is made, or rejected when the bridge has
// no view to cover. Showing a shown cover, or hiding none, changes nothing and
// resolves.
//
// Its section of keelson.config.json ("plugins" → "SplashScreen"):
//   "backgroundColor"  "#RRGGBB" (or "#RRGGBBAA"), the cover's colour; white by default
//   "image"            a file of the app package's Resources folder, shown fitted
//                      and centred on the colour; none by default
// The image is looked up in the package the bridge reads its files from.
// A value of the wrong kind, a colour that does not read, or an image that is no
// file inside the package is logged and the default is used.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/App/CoverOverlay.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace keelson {

class SplashScreenPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "SplashScreenPlugin"; }
    std::string jsName() const override { return "SplashScreen"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    // Reads the configuration section.
    void load() override;

    void show(const KELPluginCallPtr& call);
    void hide(const KELPluginCallPtr& call);

    // The cover's look as the configuration gave it (after load).
    const platform::CoverAppearance& appearance() const { return appearance_; }

private:
    // Main thread.
    void showCover(KELPluginCall& call);
    void hideCover();
    platform::Color configuredColor() const;
    std::filesystem::path configuredImage() const;
    void logInvalid(const std::string& key, const std::string& why) const;

    platform::CoverAppearance appearance_;
    // The cover while it is up; main thread only.
    std::shared_ptr<platform::CoverOverlay> cover_;
};

} // namespace keelson
