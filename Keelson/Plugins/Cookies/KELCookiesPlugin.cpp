/*
 * Serves the page's cookie calls by checking their options and passing the work to a cookie
 * manager made in load(). The methods that concern one site first turn the "url" option into a
 * server URL through urlOrReject, and stop when that has rejected the call. Clearing all cookies
 * needs no URL and skips that step.
 */
#include "Keelson/Plugins/Cookies/KELCookiesPlugin.h"

#include "Keelson/Bridge/KELBridgeProtocol.h"
#include "Keelson/Plugin/KELPluginCall.h"

namespace keelson {

namespace {

const std::string invalidUrl = "Invalid URL / Server URL";

} // namespace

const std::vector<KELPluginMethod>& KELCookiesPlugin::pluginMethods() const
{
    static const std::vector<KELPluginMethod> methods{
        {"getCookies", KELPluginReturnType::promise, &KELCookiesPlugin::getCookies},
        {"setCookie", KELPluginReturnType::promise, &KELCookiesPlugin::setCookie},
        {"deleteCookie", KELPluginReturnType::promise, &KELCookiesPlugin::deleteCookie},
        {"clearCookies", KELPluginReturnType::promise, &KELCookiesPlugin::clearCookies},
        {"clearAllCookies", KELPluginReturnType::promise, &KELCookiesPlugin::clearAllCookies},
    };
    return methods;
}

void KELCookiesPlugin::load()
{
    // The bridge may be gone; the manager is then made with a null configuration.
    auto owner = bridge();
    cookieManager_.emplace(owner ? owner->config() : nullptr);
}

std::optional<platform::Url> KELCookiesPlugin::urlOrReject(const KELPluginCallPtr& call,
                                                           const std::string& rejection) const
{
    // Before load() there is no manager, which counts as no URL. A URL returned from here
    // therefore also proves that the manager exists, and the callers use it without a test of
    // their own.
    auto url = cookieManager_ ? cookieManager_->getServerUrl(call->getString("url")) : std::nullopt;
    if (!url)
        call->reject(rejection);
    return url;
}

void KELCookiesPlugin::getCookies(const KELPluginCallPtr& call)
{
    auto url = urlOrReject(call, invalidUrl);
    if (!url)
        return;
    JSObject cookies;
    for (auto& [name, value] : cookieManager_->getCookiesAsMap(*url))
        cookies.set(name, JSValue(value));
    call->resolve(std::move(cookies));
}

void KELCookiesPlugin::setCookie(const KELPluginCallPtr& call)
{
    // Key, value and URL are checked in this order, and the first that fails gives the only
    // rejection. Just a missing text is refused: an empty key or value passes this test.
    auto key = call->getString("key");
    if (!key) {
        call->reject("Must provide key");
        return;
    }
    auto value = call->getString("value");
    if (!value) {
        call->reject("Must provide value");
        return;
    }
    auto url = urlOrReject(call, "Invalid domain");
    if (!url)
        return;
    // Only the value is encoded; the key goes through as given. A missing "expires" or "path" is
    // handed on as an empty text.
    cookieManager_->setCookie(*url, *key, KeelsonCookieManager::encode(*value), call->getString("expires", ""),
                              call->getString("path", ""));
    call->resolve();
}

void KELCookiesPlugin::deleteCookie(const KELPluginCallPtr& call)
{
    auto key = call->getString("key");
    if (!key) {
        call->reject("Must provide key");
        return;
    }
    auto url = urlOrReject(call, invalidUrl);
    if (!url)
        return;
    cookieManager_->deleteCookie(*url, *key);
    // Resolved without asking whether a cookie of that name existed.
    call->resolve();
}

void KELCookiesPlugin::clearCookies(const KELPluginCallPtr& call)
{
    // Rejected like the other methods when no URL is known, so the page's promise settles.
    auto url = urlOrReject(call, invalidUrl);
    if (!url)
        return;
    cookieManager_->clearCookies(*url);
    call->resolve();
}

void KELCookiesPlugin::clearAllCookies(const KELPluginCallPtr& call)
{
    // Without a manager there is nothing to clear, and the call still resolves.
    if (cookieManager_)
        cookieManager_->clearAllCookies();
    call->resolve();
}

} // namespace keelson
