/*
 * Sets up the shared context, session and cookie store, and routes requests on registered schemes
 * through one callback to the web view that made them. A request that no view takes is finished
 * with an error, so the page gets an answer either way.
 */
#include "Platform/Gtk/GtkWebContext.h"

#include "Platform/Gtk/GtkWebCookieStore.h"
#include "Platform/Gtk/GtkWebView.h"

#include <webkit/webkit.h>

namespace platform::gtk {

namespace {

// One callback serves all schemes and needs no user data, because the owner is found from the
// request's own view. When startSchemeTask returns true, the request is left to that view.
void routeRequest(WebKitURISchemeRequest* request, gpointer)
{
    GtkWebView* owner = GtkWebView::owning(webkit_uri_scheme_request_get_web_view(request));
    if (owner && owner->startSchemeTask(request))
        return;
    // A view that is gone, or one created without a handler for this scheme.
    GlibError error(g_error_new(g_quark_from_static_string("platform.SchemeTask"), 2,
                                "no handler for the scheme %s in this web view",
                                webkit_uri_scheme_request_get_scheme(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

} // namespace

// An empty directory makes the session ephemeral and also gives the cookie store an empty path, so
// the two agree. The store is built from session_, which must stay declared before it.
GtkWebContext::GtkWebContext(const std::filesystem::path& dataDirectory)
    : context_(adopt, webkit_web_context_new()),
      session_(adopt,
               dataDirectory.empty()
                   ? webkit_network_session_new_ephemeral()
                   : webkit_network_session_new((dataDirectory / "data").c_str(), (dataDirectory / "cache").c_str())),
      cookieStore_(std::make_shared<GtkWebCookieStore>(
          session_.get(), dataDirectory.empty() ? std::filesystem::path() : dataDirectory / "data" / "cookies.sqlite"))
{
}

GtkWebContext::~GtkWebContext() = default;

void GtkWebContext::registerScheme(const std::string& scheme)
{
    // insert reports false for a scheme already in the set, so a repeated call does not register
    // it with WebKit again.
    if (!schemes_.insert(scheme).second)
        return;
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), routeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace platform::gtk
