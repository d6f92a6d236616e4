/*
 * Answers the page's keyboard calls without acting on any keyboard. pluginMethods ties each JS
 * name to a handler, which checks its option, if it has one, and then resolves; when the check
 * fails, the handler returns without resolving. The one piece of state is the resize mode, written
 * by setResizeMode and read back by getResizeMode, each through the lock of resizeMode_.
 */
#include "Keelson/Plugins/Keyboard/KeyboardPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugin/OptionChecks.h"

namespace keelson {

namespace {

const std::vector<std::string> styles{"DARK", "LIGHT", "DEFAULT"};
const std::vector<std::string> resizeModes{"native", "body", "ionic", "none"};

} // namespace

const std::vector<KELPluginMethod>& KeyboardPlugin::pluginMethods() const
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::vector<KELPluginMethod> methods{
        {"show", KELPluginReturnType::promise, &KeyboardPlugin::showOrHide},
        {"hide", KELPluginReturnType::promise, &KeyboardPlugin::showOrHide},
        {"setAccessoryBarVisible", KELPluginReturnType::promise, &KeyboardPlugin::setAccessoryBarVisible},
        {"setScroll", KELPluginReturnType::promise, &KeyboardPlugin::setScroll},
        {"setStyle", KELPluginReturnType::promise, &KeyboardPlugin::setStyle},
        {"setResizeMode", KELPluginReturnType::promise, &KeyboardPlugin::setResizeMode},
        {"getResizeMode", KELPluginReturnType::promise, &KeyboardPlugin::getResizeMode},
    };
    return methods;
}

void KeyboardPlugin::showOrHide(const KELPluginCallPtr& call) { call->resolve(); }

void KeyboardPlugin::setAccessoryBarVisible(const KELPluginCallPtr& call)
{
    // Only the option's kind matters: the value is not stored.
    if (checkOption(*call, "isVisible", OptionKind::boolean, Presence::required))
        call->resolve();
}

void KeyboardPlugin::setScroll(const KELPluginCallPtr& call)
{
    if (checkOption(*call, "isDisabled", OptionKind::boolean, Presence::required))
        call->resolve();
}

void KeyboardPlugin::setStyle(const KELPluginCallPtr& call)
{
    if (checkOption(*call, "style", styles, Presence::required))
        call->resolve();
}

void KeyboardPlugin::setResizeMode(const KELPluginCallPtr& call)
{
    // The check must come first, since the next statement dereferences the option without testing
    // it.
    if (!checkOption(*call, "mode", resizeModes, Presence::required))
        return;
    *resizeMode_.lock() = *call->getString("mode");
    call->resolve();
}

void KeyboardPlugin::getResizeMode(const KELPluginCallPtr& call)
{
    // The mode is copied out and the lock released at the end of this statement, so resolve runs
    // without holding it.
    std::string mode = *resizeMode_.lock();
    call->resolve(JSObject{{"mode", JSValue(std::move(mode))}});
}

} // namespace keelson
