/*
 * Derives status bar and orientation settings from property list entries. The two defaults
 * functions take the caller's current settings by value and return them adjusted, while
 * orientationMask folds a list of orientations into one bit mask.
 */
#include "Keelson/Instance/StatusBarAndOrientation.h"

#include <map>

namespace keelson {

using platform::InterfaceOrientation;

StatusBarSettings statusBarDefaults(const platform::InfoPlist& infoPlist, StatusBarSettings settings)
{
    // Only an explicit true acts here: a false entry does not show a bar the caller passed in as
    // hidden.
    if (infoPlist.boolean(platform::InfoPlistKey::statusBarHidden) == true)
        settings.isVisible = false;
    if (auto style = infoPlist.string(platform::InfoPlistKey::statusBarStyle)) {
        if (*style == "UIStatusBarStyleDarkContent")
            settings.style = platform::StatusBarStyle::darkContent;
        else if (*style != "UIStatusBarStyleDefault")
            settings.style = platform::StatusBarStyle::lightContent;
    }
    return settings;
}

std::vector<InterfaceOrientation> orientationDefaults(const platform::InfoPlist& infoPlist,
                                                      std::vector<InterfaceOrientation> orientations)
{
    static const std::map<std::string, InterfaceOrientation> named{
        {"UIInterfaceOrientationPortrait", InterfaceOrientation::portrait},
        {"UIInterfaceOrientationPortraitUpsideDown", InterfaceOrientation::portraitUpsideDown},
        {"UIInterfaceOrientationLandscapeLeft", InterfaceOrientation::landscapeLeft},
        {"UIInterfaceOrientationLandscapeRight", InterfaceOrientation::landscapeRight},
    };
    auto names = infoPlist.stringArray(platform::InfoPlistKey::supportedOrientations);
    if (!names)
        return orientations;
    // The list's size cannot tell whether a name matched, since it may already hold the caller's
    // entries. Given {landscapeLeft} and only unknown names, the result is {portrait}; an empty
    // array of names ends the same way.
    bool added = false;
    for (const auto& name : *names) {
        if (auto found = named.find(name); found != named.end()) {
            orientations.push_back(found->second);
            added = true;
        }
    }
    if (!added)
        orientations = {InterfaceOrientation::portrait};
    return orientations;
}

platform::InterfaceOrientationMask orientationMask(const std::vector<InterfaceOrientation>& orientations)
{
    // An empty list gives 0, and a repeated orientation changes nothing because its bits are
    // merged with OR.
    platform::InterfaceOrientationMask mask = 0;
    for (auto orientation : orientations)
        mask |= platform::maskOf(orientation);
    return mask;
}

} // namespace keelson
