#pragma once

// The built-in plugin "KeelsonCookies": the page reads and writes the application's
// cookies through the cookie manager. Each method names its URL with the "url"
// option (a bare host gets "http://"), else the server URL.

#include "Keelson/Plugin/KELBridgedPlugin.h"
#include "Keelson/Plugin/KELPlugin.h"
#include "Keelson/Plugins/Cookies/KeelsonCookieManager.h"

#include <optional>
#include <string>
#include <vector>

namespace keelson {

class KELCookiesPlugin final : public KELPlugin, public KELBridgedPlugin {
public:
    std::string identifier() const override { return "KELCookiesPlugin"; }
    std::string jsName() const override { return "KeelsonCookies"; }
    const std::vector<KELPluginMethod>& pluginMethods() const override;
    void load() override;

    void getCookies(const KELPluginCallPtr& call);
    void setCookie(const KELPluginCallPtr& call);
    void deleteCookie(const KELPluginCallPtr& call);
    void clearCookies(const KELPluginCallPtr& call);
    void clearAllCookies(const KELPluginCallPtr& call);

    const std::optional<KeelsonCookieManager>& cookieManager() const { return cookieManager_; }

private:
    // The URL the call's "url" option names; rejects the call and gives none when
    // there is no manager or no URL.
    std::optional<platform::Url> urlOrReject(const KELPluginCallPtr& call, const std::string& rejection) const;

    std::optional<KeelsonCookieManager> cookieManager_;
};

} // namespace keelson
