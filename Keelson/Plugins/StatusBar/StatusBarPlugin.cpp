/*
 * Hands the page's status bar changes to the bridge and keeps the colour and overlay flag itself.
 * show, hide and setStyle check their option, forward the change and resolve through the main
 * queue; setBackgroundColor and setOverlaysWebView only store into kept_ and resolve at once.
 * getInfo joins both halves, reading visibility and style from the bridge. Without a bridge a
 * forwarded change is dropped, yet its call still resolves.
 */
#include "Keelson/Plugins/StatusBar/StatusBarPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugin/OptionChecks.h"
#include "Platform/App/Color.h"
#include "Platform/Threads/Dispatch.h"

#include <map>

namespace keelson {

namespace {

using platform::StatusBarAnimation;
using platform::StatusBarStyle;

// Names and contents are crossed: "DARK" gives light content and "LIGHT" dark content. nameOf
// reads the same table backwards, so lightContent is reported as "DARK".
const std::map<std::string, StatusBarStyle> styles{
    {"DARK", StatusBarStyle::lightContent},
    {"LIGHT", StatusBarStyle::darkContent},
    {"DEFAULT", StatusBarStyle::defaultStyle},
};
const std::map<std::string, StatusBarAnimation> animations{
    {"NONE", StatusBarAnimation::none},
    {"FADE", StatusBarAnimation::fade},
    {"SLIDE", StatusBarAnimation::slide},
};

// The allowed names are the table's own keys, so a name that passes checkOption is found by at(),
// which would throw for any other.
template <typename Value>
std::vector<std::string> namesOf(const std::map<std::string, Value>& named)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : named)
        names.push_back(name);
    return names;
}

std::string nameOf(StatusBarStyle style)
{
    // The values in the table differ, so at most one name matches.
    for (const auto& [name, value] : styles)
        if (value == style)
            return name;
    return "DEFAULT";
}

} // namespace

const std::vector<KELPluginMethod>& StatusBarPlugin::pluginMethods() const
{
    static const std::vector<KELPluginMethod> methods{
        {"show", KELPluginReturnType::promise, &StatusBarPlugin::show},
        {"hide", KELPluginReturnType::promise, &StatusBarPlugin::hide},
        {"setStyle", KELPluginReturnType::promise, &StatusBarPlugin::setStyle},
        {"setBackgroundColor", KELPluginReturnType::promise, &StatusBarPlugin::setBackgroundColor},
        {"setOverlaysWebView", KELPluginReturnType::promise, &StatusBarPlugin::setOverlaysWebView},
        {"getInfo", KELPluginReturnType::promise, &StatusBarPlugin::getInfo},
    };
    return methods;
}

void StatusBarPlugin::resolveOnMain(const KELPluginCallPtr& call)
{
    // Queued after the caller has told the bridge, so the page hears back behind any change
    // already waiting on the main queue.
    platform::Dispatch::main().async([call] { call->resolve(); });
}

void StatusBarPlugin::show(const KELPluginCallPtr& call) { setVisible(call, true); }

void StatusBarPlugin::hide(const KELPluginCallPtr& call) { setVisible(call, false); }

void StatusBarPlugin::setVisible(const KELPluginCallPtr& call, bool visible)
{
    // The animation may be left out; the bridge then keeps the one it has.
    if (!checkOption(*call, "animation", namesOf(animations), Presence::optional))
        return;
    if (auto owner = bridge()) {
        // Set ahead of the visibility, so it is in place when the bar is shown or hidden.
        if (auto animation = call->getString("animation"))
            owner->setStatusBarAnimation(animations.at(*animation));
        owner->setStatusBarVisible(visible);
    }
    resolveOnMain(call);
}

void StatusBarPlugin::setStyle(const KELPluginCallPtr& call)
{
    if (!checkOption(*call, "style", namesOf(styles), Presence::required))
        return;
    if (auto owner = bridge())
        owner->setStatusBarStyle(styles.at(*call->getString("style")));
    resolveOnMain(call);
}

void StatusBarPlugin::setBackgroundColor(const KELPluginCallPtr& call)
{
    if (!checkOption(*call, "color", OptionKind::text, Presence::required))
        return;
    std::string color = *call->getString("color");
    // The parsed colour is only a test: the text itself is kept, so getInfo returns it in the
    // page's own spelling.
    if (!platform::Color::fromHexText(color)) {
        call->reject("color must be a #RRGGBB colour", invalidOptionCode);
        return;
    }
    kept_.lock()->color = std::move(color);
    call->resolve();
}

void StatusBarPlugin::setOverlaysWebView(const KELPluginCallPtr& call)
{
    if (!checkOption(*call, "overlay", OptionKind::boolean, Presence::required))
        return;
    kept_.lock()->overlays = *call->getBool("overlay");
    call->resolve();
}

void StatusBarPlugin::getInfo(const KELPluginCallPtr& call)
{
    // Colour and overlay flag are copied when the call arrives, so a later setter does not alter
    // this answer, whereas visibility and style are read when the main queue gets to it.
    Kept kept = *kept_.lock();
    // The controller's state is read on the main thread, after the changes queued there.
    platform::Dispatch::main().async([call, owner = bridge(), kept] {
        // With no bridge the answer is a visible bar in style "DEFAULT".
        call->resolve(JSObject{{"visible", owner ? owner->statusBarVisible() : true},
                               {"style", nameOf(owner ? owner->statusBarStyle() : StatusBarStyle::defaultStyle)},
                               {"color", kept.color},
                               {"overlays", kept.overlays}});
    });
}

} // namespace keelson
