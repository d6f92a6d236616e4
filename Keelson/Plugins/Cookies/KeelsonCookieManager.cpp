/*
 * Works on the process's shared cookie storage and mirrors it into the web view's cookie store.
 * Writes go through storeAsSetBy and then syncCookiesToWebView; reads sync first and then answer
 * from the shared storage; deletions go through deleteFromBothStores. The shared storage is used
 * directly on the calling thread, while the web view's store is changed by blocks queued on main,
 * so it catches up only once the main queue has run them.
 */
#include "Keelson/Plugins/Cookies/KeelsonCookieManager.h"

#include "Platform/App/Backend.h"
#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Threads/Dispatch.h"

namespace keelson {

namespace {

// The store is looked up when the block runs; if there is no default store then, the change is
// dropped without a report.
void onWebViewStore(std::function<void(platform::WebCookieStore&)> change)
{
    platform::Dispatch::main().async([change = std::move(change)] {
        if (auto store = platform::Backend::current().defaultWebCookieStore())
            change(*store);
    });
}

// The queued lambda captures the cookie by value, because it can run after the caller's loop has
// ended.
void deleteFromBothStores(const platform::Cookie& cookie)
{
    platform::CookieStorage::shared().deleteCookie(cookie);
    onWebViewStore([cookie](platform::WebCookieStore& store) { store.deleteCookie(cookie); });
}

void storeAsSetBy(const platform::Url& url, const std::string& setCookieText)
{
    auto& storage = platform::CookieStorage::shared();
    storage.setCookies(platform::CookieStorage::cookiesFromSetCookieHeaders({setCookieText}, url), url);
}

} // namespace

KeelsonCookieManager::KeelsonCookieManager(std::shared_ptr<const KELInstanceConfiguration> config)
    : config_(std::move(config))
{
}

std::optional<platform::Url> KeelsonCookieManager::getServerUrl() const
{
    if (!config_)
        return std::nullopt;
    return config_->serverURL();
}

std::optional<platform::Url> KeelsonCookieManager::getServerUrl(const std::optional<std::string>& urlText) const
{
    if (!urlText || urlText->empty())
        return getServerUrl();
    auto text = *urlText;
    auto server = getServerUrl();
    bool isServer = server && server->absoluteString() == text;
    if (!isServer && !text.starts_with("http://") && !text.starts_with("https://"))
        text = "http://" + text;
    if (auto url = platform::Url::parse(text))
        return url;
    return getServerUrl();
}

std::string KeelsonCookieManager::encode(const std::string& text)
{
    return platform::PercentEncoding::encode(text, platform::PercentEncodingSet::urlPathAllowed);
}

std::string KeelsonCookieManager::decode(const std::string& text)
{
    return platform::PercentEncoding::decode(text).value_or(text);
}

void KeelsonCookieManager::setCookie(const platform::Url& url, const std::string& key, const std::string& value,
                                     const std::optional<std::string>& expires, const std::optional<std::string>& path)
{
    // Key "a" and value "1" with neither option give "a=1; expires=; path=/".
    storeAsSetBy(url, key + "=" + value + "; expires=" + expires.value_or("") + "; path=" + path.value_or("/"));
    syncCookiesToWebView();
}

void KeelsonCookieManager::setCookie(const std::string& domain, const std::string& action)
{
    auto url = getServerUrl(domain);
    if (!url)
        return;
    storeAsSetBy(*url, action);
    syncCookiesToWebView();
}

std::map<std::string, std::string> KeelsonCookieManager::getCookiesAsMap(const platform::Url& url)
{
    syncCookiesToWebView();
    std::map<std::string, std::string> readable;
    for (const auto& cookie : platform::CookieStorage::shared().cookies(url))
        if (!cookie.httpOnly)
            readable[cookie.name] = cookie.value;
    return readable;
}

std::string KeelsonCookieManager::getCookies()
{
    syncCookiesToWebView();
    auto url = getServerUrl();
    if (!url)
        return {};
    std::string text;
    for (const auto& cookie : platform::CookieStorage::shared().cookies(*url)) {
        if (cookie.httpOnly)
            continue;
        // The separator goes before each cookie but the first: "a=1", then "a=1; b=2".
        text += (text.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
    }
    return text;
}

void KeelsonCookieManager::deleteCookie(const platform::Url& url, const std::string& key)
{
    for (const auto& cookie : platform::CookieStorage::shared().cookies(url)) {
        if (cookie.name == key) {
            deleteFromBothStores(cookie);
            // Stops at the first match, so a second cookie of the same name, say for another path,
            // stays.
            return;
        }
    }
}

void KeelsonCookieManager::clearCookies(const platform::Url& url)
{
    for (const auto& cookie : platform::CookieStorage::shared().cookies(url))
        deleteFromBothStores(cookie);
}

void KeelsonCookieManager::clearAllCookies()
{
    for (const auto& cookie : platform::CookieStorage::shared().allCookies())
        deleteFromBothStores(cookie);
}

void KeelsonCookieManager::syncCookiesToWebView()
{
    // This sets cookies and removes none, which is why a deletion has to reach the web view's
    // store by itself.
    for (const auto& cookie : platform::CookieStorage::shared().allCookies())
        onWebViewStore([cookie](platform::WebCookieStore& store) { store.setCookie(cookie); });
}

} // namespace keelson
