#pragma once

// The runtime's cookie operations over the application's shared cookie storage.
// Every write ends, and every read begins, by copying the shared cookies into the
// web view's cookie store (one main-queue step a cookie), so the page sees what
// native code stored; deletions are applied to both stores.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Platform/Net/Url.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace keelson {

class KeelsonCookieManager {
public:
    explicit KeelsonCookieManager(std::shared_ptr<const KELInstanceConfiguration> config);

    // The configuration's server URL; none without a configuration.
    std::optional<platform::Url> getServerUrl() const;
    // The URL a page's "url" or "domain" text names: a bare host gets "http://" in
    // front. Absent, empty or unparsable text gives getServerUrl().
    std::optional<platform::Url> getServerUrl(const std::optional<std::string>& urlText) const;

    // Percent-encoding with the URL-path set, and its reverse (the text unchanged
    // when it does not decode).
    static std::string encode(const std::string& text);
    static std::string decode(const std::string& text);

    // Stores "key=value; expires=<expires>; path=<path>" as set by url ("/" for an
    // absent path, an empty expires for an absent one).
    void setCookie(const platform::Url& url, const std::string& key, const std::string& value,
                   const std::optional<std::string>& expires, const std::optional<std::string>& path);
    // Stores a whole cookie text (document.cookie's form) as set by the URL the
    // domain text names; nothing when it names none.
    void setCookie(const std::string& domain, const std::string& action);

    // The cookies for url that scripts may read, name to value (a later cookie of
    // the same name wins).
    std::map<std::string, std::string> getCookiesAsMap(const platform::Url& url);
    // document.cookie's text for the server URL: "name=value; ...", HTTP-only
    // cookies left out; empty without a server URL.
    std::string getCookies();

    // The first cookie for url of that name, from both stores.
    void deleteCookie(const platform::Url& url, const std::string& key);
    void clearCookies(const platform::Url& url);
    void clearAllCookies();

    void syncCookiesToWebView();

private:
    std::shared_ptr<const KELInstanceConfiguration> config_;
};

} // namespace keelson
