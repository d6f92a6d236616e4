/*
 * Maps the method names the page calls to the plugin members that serve them, each declared as
 * returning a promise. The names are plain strings, so renaming a member leaves the page's
 * interface as it was, while editing a string changes what the page has to call.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

namespace tidewell {

// The table is a function-local static: it is built on the first call, by one thread even if
// several arrive together, and later calls return a reference to the same vector.
const std::vector<keelson::KELPluginMethod>& KeelsonUpdaterPlugin::pluginMethods() const
{
    using keelson::KELPluginReturnType::promise;
    using Self = KeelsonUpdaterPlugin;
    // Names match their members except "delete", a reserved word in C++, so that entry points at
    // deleteBundle.
    static const std::vector<keelson::KELPluginMethod> methods{
        {"download", promise, &Self::download},
        {"setUpdateUrl", promise, &Self::setUpdateUrl},
        {"setStatsUrl", promise, &Self::setStatsUrl},
        {"setChannelUrl", promise, &Self::setChannelUrl},
        {"set", promise, &Self::set},
        {"list", promise, &Self::list},
        {"delete", promise, &Self::deleteBundle},
        {"setBundleError", promise, &Self::setBundleError},
        {"reset", promise, &Self::reset},
        {"current", promise, &Self::current},
        {"reload", promise, &Self::reload},
        {"notifyAppReady", promise, &Self::notifyAppReady},
        // Declared for the page's stub, served by no member.
        {"setDelay", promise},
        {"setMultiDelay", promise, &Self::setMultiDelay},
        {"cancelDelay", promise, &Self::cancelDelay},
        {"getLatest", promise, &Self::getLatest},
        {"setChannel", promise, &Self::setChannel},
        {"unsetChannel", promise, &Self::unsetChannel},
        {"getChannel", promise, &Self::getChannel},
        {"listChannels", promise, &Self::listChannels},
        {"setCustomId", promise, &Self::setCustomId},
        {"getDeviceId", promise, &Self::getDeviceId},
        {"getPluginVersion", promise, &Self::getPluginVersion},
        {"next", promise, &Self::next},
        {"isAutoUpdateEnabled", promise, &Self::isAutoUpdateEnabled},
        {"getBuiltinVersion", promise, &Self::getBuiltinVersion},
        {"isAutoUpdateAvailable", promise, &Self::isAutoUpdateAvailable},
        {"getNextBundle", promise, &Self::getNextBundle},
        {"getFailedUpdate", promise, &Self::getFailedUpdate},
        {"setShakeMenu", promise, &Self::setShakeMenu},
        {"isShakeMenuEnabled", promise, &Self::isShakeMenuEnabled},
    };
    return methods;
}

} // namespace tidewell
