#pragma once

// The web views' cookie store on WebKitGTK 6.0: the cookie manager of the network
// session, accepting every cookie. Given a file, WebKit keeps the cookies that
// have an expiry in it (SQLite), so they survive a restart. The manager's
// "changed" signal tells the observers.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/WebCookieStore.h"

#include <filesystem>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitCookieManager WebKitCookieManager;

namespace platform::gtk {

class GtkWebCookieStore final : public WebCookieStore {
public:
    // An empty databaseFile keeps the cookies in memory, as an ephemeral session
    // must (WebKit gives such a session no file).
    GtkWebCookieStore(WebKitNetworkSession* session, const std::filesystem::path& databaseFile);
    ~GtkWebCookieStore() override;
    GtkWebCookieStore(const GtkWebCookieStore&) = delete;
    GtkWebCookieStore& operator=(const GtkWebCookieStore&) = delete;

    void setCookie(const Cookie& cookie, Completion completion = {}) override;
    void getAllCookies(CookiesCompletion completion) override;
    void deleteCookie(const Cookie& cookie, Completion completion = {}) override;

private:
    // The manager is the session's and must not outlive it (its end touches the
    // session's data), so the store keeps the session.
    GObjectPtr<WebKitNetworkSession> session_;
    WebKitCookieManager* manager_;
    unsigned long changedSignal_;
};

} // namespace platform::gtk
