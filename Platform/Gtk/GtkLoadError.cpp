/*
 * Turns the GError of a failed load into an Error in two steps. A lookup by domain and code gives
 * a URL error code where one matches, and a failure without a match keeps its own domain and code
 * through errorFrom.
 */
#include "Platform/Gtk/GtkLoadError.h"

#include "Platform/Net/UrlError.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <optional>

namespace platform::gtk {

namespace {

// A GError code has meaning only within its domain, so the domain is compared before the code. An
// empty result is no failure: it tells loadErrorFrom to pass the error on unchanged.
std::optional<UrlErrorCode> wellKnownCode(const GError* error)
{
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED:
            return UrlErrorCode::cancelled;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
            return UrlErrorCode::unsupportedUrl;
        default:
            return std::nullopt;
        }
    }
    // Every resolver code gives the same answer, a temporary lookup failure as much as a name that
    // does not exist.
    if (error->domain == G_RESOLVER_ERROR)
        return UrlErrorCode::cannotFindHost;
    if (error->domain == G_TLS_ERROR)
        return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? UrlErrorCode::serverCertificateUntrusted
                                                          : UrlErrorCode::secureConnectionFailed;
    if (error->domain == SOUP_SESSION_ERROR && error->code == SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS)
        return UrlErrorCode::tooManyRedirects;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        // A cancelled load can carry either WebKit's network domain or GIO's; both give the same
        // code, so a caller tests for one.
        case G_IO_ERROR_CANCELLED:
            return UrlErrorCode::cancelled;
        case G_IO_ERROR_TIMED_OUT:
            return UrlErrorCode::timedOut;
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return UrlErrorCode::cannotConnectToHost;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return UrlErrorCode::notConnectedToInternet;
        case G_IO_ERROR_CONNECTION_CLOSED:
            return UrlErrorCode::networkConnectionLost;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

Error loadErrorFrom(const GError* error)
{
    if (auto code = wellKnownCode(error))
        return urlError(*code);
    return errorFrom(*error);
}

} // namespace platform::gtk
