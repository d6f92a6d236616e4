/*
 * The handlers look up the bridge view controller on each call and keep no folder of their own.
 * The two setters hand it a new folder, the getter reports what it serves, and persisting copies
 * that same value to the standard key-value store. A switch alone is therefore not remembered: the
 * page calls a setter first, then persistServerBasePath().
 */
#include "Keelson/Plugins/WebView/KELWebViewPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Instance/InstalledBundle.h"
#include "Keelson/Instance/KELBridgeViewController.h"
#include "Keelson/KeyValueStore.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/App/AppPackage.h"

namespace keelson {

const std::vector<KELPluginMethod>& KELWebViewPlugin::pluginMethods() const
{
    // Built on the first call and shared by the plugin's instances, so the returned reference
    // outlives any one of them.
    static const std::vector<KELPluginMethod> methods{
        {"setServerAssetPath", KELPluginReturnType::promise, &KELWebViewPlugin::setServerAssetPath},
        {"setServerBasePath", KELPluginReturnType::promise, &KELWebViewPlugin::setServerBasePath},
        {"getServerBasePath", KELPluginReturnType::promise, &KELWebViewPlugin::getServerBasePath},
        {"persistServerBasePath", KELPluginReturnType::promise, &KELWebViewPlugin::persistServerBasePath},
    };
    return methods;
}

std::shared_ptr<KELBridgeViewController> KELWebViewPlugin::bridgeViewController() const
{
    // A missing bridge and a view controller of another class both come out as null, so callers
    // need a single test.
    auto owner = bridge();
    return owner ? std::dynamic_pointer_cast<KELBridgeViewController>(owner->viewController()) : nullptr;
}

void KELWebViewPlugin::setServerAssetPath(const KELPluginCallPtr& call)
{
    auto path = call->getString("path");
    auto controller = bridgeViewController();
    if (!path || !controller)
        return;
    // When the package has no such resource, the text itself becomes the folder; whether it exists
    // is not tested here.
    auto resource = platform::AppPackage::main()->pathForResource(*path, "");
    controller->setServerBasePathWithPath(resource ? *resource : std::filesystem::path(*path));
    call->resolve();
}

void KELWebViewPlugin::setServerBasePath(const KELPluginCallPtr& call)
{
    auto path = call->getString("path");
    auto controller = bridgeViewController();
    if (!path || !controller)
        return;
    controller->setServerBasePathWithPath(*path);
    call->resolve();
}

void KELWebViewPlugin::getServerBasePath(const KELPluginCallPtr& call)
{
    auto controller = bridgeViewController();
    if (!controller)
        return;
    JSObject result;
    result.set("path", JSValue(controller->getServerBasePath()));
    call->resolve(std::move(result));
}

void KELWebViewPlugin::persistServerBasePath(const KELPluginCallPtr& call)
{
    auto controller = bridgeViewController();
    if (!controller)
        return;
    // An exception leaving this block would skip the resolve below.
    try {
        KeyValueStore::standard().set(InstalledBundleKey::serverBasePath, controller->getServerBasePath());
    } catch (const std::exception&) {
        // The page goes on from the served folder; only the next launch misses it.
    }
    call->resolve();
}

} // namespace keelson
