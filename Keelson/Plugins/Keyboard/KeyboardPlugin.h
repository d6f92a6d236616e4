#pragma once

// The plugin "Keyboard": a desktop's keyboard is no on-screen keyboard, so nothing
// shows, hides or resizes the page, and the events "keyboardWillShow",
// "keyboardDidShow", "keyboardWillHide" and "keyboardDidHide" are never sent. Every
// method resolves at once, once its options are checked
// (Keelson/Plugin/OptionChecks.h):
//   show(), hide()
//   setAccessoryBarVisible({isVisible})   isVisible a boolean, required
//   setScroll({isDisabled})               isDisabled a boolean, required
//   setStyle({style})                     "DARK", "LIGHT" or "DEFAULT", required
//   setResizeMode({mode})                 "native", "body", "ionic" or "none", required
//   getResizeMode()                       → { mode }: the last mode set, "native" at first

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Platform/Threads/Guarded.h"

#include <string>

namespace keelson {

class KeyboardPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "KeyboardPlugin"; }
    std::string jsName() const override { return "Keyboard"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;

    // show and hide.
    void showOrHide(const KELPluginCallPtr& call);
    void setAccessoryBarVisible(const KELPluginCallPtr& call);
    void setScroll(const KELPluginCallPtr& call);
    void setStyle(const KELPluginCallPtr& call);
    void setResizeMode(const KELPluginCallPtr& call);
    void getResizeMode(const KELPluginCallPtr& call);

private:
    platform::Guarded<std::string> resizeMode_{"native"};
};

} // namespace keelson
