#pragma once

// The bridge view controller's status-bar and orientation settings as the
// application property list sets them.

#include "Platform/App/InfoPlist.h"
#include "Platform/App/ScreenAppearance.h"

#include <vector>

namespace keelson {

struct StatusBarSettings {
    bool isVisible = true;
    platform::StatusBarStyle style = platform::StatusBarStyle::defaultStyle;
};

// "UIStatusBarHidden" true hides the bar; "UIStatusBarStyle" "UIStatusBarStyleDarkContent"
// gives dark content, "UIStatusBarStyleDefault" keeps the style, any other text light
// content. Missing keys keep what is given.
StatusBarSettings statusBarDefaults(const platform::InfoPlist& infoPlist, StatusBarSettings settings);

// "UISupportedInterfaceOrientations" appended to the list; when the key is a list of
// texts naming none of the four orientations, portrait alone. A missing key or one of
// another kind leaves the list as it is.
std::vector<platform::InterfaceOrientation>
orientationDefaults(const platform::InfoPlist& infoPlist, std::vector<platform::InterfaceOrientation> orientations);

platform::InterfaceOrientationMask orientationMask(const std::vector<platform::InterfaceOrientation>& orientations);

} // namespace keelson
