/*
 * Lays a cover over the bridge's view and takes it away again. load turns the settings into
 * appearance_, and has to run before the first show for the configured look to apply. show and
 * hide only queue their work on the main thread, where showCover and hideCover are the ones to
 * touch cover_, which therefore has no lock. showCover answers its call itself because it can
 * fail; for hide the queued block resolves.
 */
#include "Keelson/Plugins/SplashScreen/SplashScreenPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/KeelsonBridge.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Backend.h"
#include "Platform/Threads/Dispatch.h"

#include <system_error>

namespace keelson {

namespace {
const std::string colorKey = "backgroundColor";
const std::string imageKey = "image";
const std::string noViewMessage = "Unable to show the splash screen: there is no view to cover";
} // namespace

const std::vector<KELPluginMethod>& SplashScreenPlugin::pluginMethods() const
{
    static const std::vector<KELPluginMethod> methods{
        {"show", KELPluginReturnType::promise, &SplashScreenPlugin::show},
        {"hide", KELPluginReturnType::promise, &SplashScreenPlugin::hide},
    };
    return methods;
}

void SplashScreenPlugin::load()
{
    appearance_.backgroundColor = configuredColor();
    appearance_.image = configuredImage();
}

void SplashScreenPlugin::show(const KELPluginCallPtr& call)
{
    // The queued block holds shared pointers to the plugin and the call, so both are still alive
    // when the main queue reaches it.
    auto self = std::static_pointer_cast<SplashScreenPlugin>(shared_from_this());
    platform::Dispatch::main().async([self, call] { self->showCover(*call); });
}

void SplashScreenPlugin::hide(const KELPluginCallPtr& call)
{
    auto self = std::static_pointer_cast<SplashScreenPlugin>(shared_from_this());
    platform::Dispatch::main().async([self, call] {
        self->hideCover();
        call->resolve();
    });
}

void SplashScreenPlugin::showCover(KELPluginCall& call)
{
    // Holding a cover is not enough: one that is no longer on a view is replaced by a new one
    // below.
    if (cover_ && cover_->isOnView()) {
        call.resolve();
        return;
    }
    auto owner = bridge();
    // The bridge, its controller or the view may each be absent; a null at any step ends in the
    // same rejection.
    auto controller = owner ? owner->viewController() : nullptr;
    auto view = controller ? controller->view() : nullptr;
    if (!view) {
        call.reject(noViewMessage);
        return;
    }
    cover_ = platform::Backend::current().addCoverOverlay(view, appearance_);
    call.resolve();
}

void SplashScreenPlugin::hideCover()
{
    // With no cover both steps do nothing, which is why hiding twice still resolves.
    if (cover_)
        cover_->removeFromView();
    cover_.reset();
}

platform::Color SplashScreenPlugin::configuredColor() const
{
    // Taken from a fresh CoverAppearance, so the default colour is defined in one place.
    const platform::Color fallback = platform::CoverAppearance{}.backgroundColor;
    auto value = getConfigValue(colorKey);
    // A missing setting is normal and is not logged; only a value that cannot be used is.
    if (!value)
        return fallback;
    const std::string* text = value->as<std::string>();
    auto color = text ? platform::Color::fromHexText(*text) : std::nullopt;
    if (!color) {
        logInvalid(colorKey, "is no #RRGGBB colour; the cover is white");
        return fallback;
    }
    return *color;
}

std::filesystem::path SplashScreenPlugin::configuredImage() const
{
    auto value = getConfigValue(imageKey);
    if (!value)
        return {};
    const std::string* name = value->as<std::string>();
    if (!name || name->empty()) {
        logInvalid(imageKey, "is no file name; the cover has no image");
        return {};
    }
    // The bridge's package; names that lead out of it find nothing.
    auto keelsonBridge = std::dynamic_pointer_cast<KeelsonBridge>(bridge());
    // Without a bridge, or with one of another class, the application's main package is searched
    // instead.
    auto package = keelsonBridge ? keelsonBridge->package() : platform::AppPackage::main();
    auto path = package->pathForResource(*name, "");
    std::error_code error;
    // The error_code form reports failure as false instead of throwing, so an unreadable path
    // counts as no file. A folder is refused too.
    if (!path || !std::filesystem::is_regular_file(*path, error)) {
        logInvalid(imageKey, "names no file of the app package; the cover has no image");
        return {};
    }
    return *path;
}

void SplashScreenPlugin::logInvalid(const std::string& key, const std::string& why) const
{
    // Once the bridge is gone there is nowhere to print, and the message is dropped.
    if (auto owner = bridge())
        owner->modulePrint(*this, {"The setting \"" + key + "\"", why});
}

} // namespace keelson
