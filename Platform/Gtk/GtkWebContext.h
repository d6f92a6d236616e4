#pragma once

// The WebKit web context and network session that every web view of the process
// shares, and the schemes registered on it. A request on a registered scheme goes
// to the web view that made it, which hands it to its own handler.

#include "Platform/Base/GObjectPtr.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace platform::gtk {

class GtkWebCookieStore;

class GtkWebContext {
public:
    // dataDirectory: where WebKit keeps its network data (cookies in
    // data/cookies.sqlite) and cache; empty for a session that keeps nothing.
    explicit GtkWebContext(const std::filesystem::path& dataDirectory);
    ~GtkWebContext();
    GtkWebContext(const GtkWebContext&) = delete;
    GtkWebContext& operator=(const GtkWebContext&) = delete;

    WebKitWebContext* context() const { return context_.get(); }
    WebKitNetworkSession* networkSession() const { return session_.get(); }
    // The session's cookie store, which every web view of this context shares.
    const std::shared_ptr<GtkWebCookieStore>& cookieStore() const { return cookieStore_; }

    // Registers the scheme, secure and CORS-enabled, once. WebKit hands a web view
    // only the schemes registered before the view was created.
    void registerScheme(const std::string& scheme);

private:
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitNetworkSession> session_;
    std::shared_ptr<GtkWebCookieStore> cookieStore_;
    std::set<std::string> schemes_;
};

} // namespace platform::gtk
