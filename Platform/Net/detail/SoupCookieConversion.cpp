/*
 * Translates cookies field by field between the platform's record and libsoup's. Going out, a
 * cookie is created as a session cookie and then given its expiry and flags through setters.
 * Coming back, values are copied into the record, so the result does not depend on the SoupCookie
 * staying alive.
 */
#include "Platform/Net/detail/SoupCookieConversion.h"

#include <libsoup/soup.h>

namespace platform {

namespace {

SoupSameSitePolicy soupPolicy(CookieSameSite sameSite)
{
    switch (sameSite) {
    case CookieSameSite::lax:
        return SOUP_SAME_SITE_POLICY_LAX;
    case CookieSameSite::strict:
        return SOUP_SAME_SITE_POLICY_STRICT;
    case CookieSameSite::none:
        break;
    }
    // Reached by none, and also by a value outside the enumeration.
    return SOUP_SAME_SITE_POLICY_NONE;
}

CookieSameSite sameSiteOf(SoupSameSitePolicy policy)
{
    switch (policy) {
    case SOUP_SAME_SITE_POLICY_LAX:
        return CookieSameSite::lax;
    case SOUP_SAME_SITE_POLICY_STRICT:
        return CookieSameSite::strict;
    case SOUP_SAME_SITE_POLICY_NONE:
        break;
    }
    return CookieSameSite::none;
}

// Building a std::string from a null pointer is undefined, so null text becomes empty.
const char* textOrEmpty(const char* text) { return text ? text : ""; }

} // namespace

void freeSoupCookie(SoupCookie* cookie) { soup_cookie_free(cookie); }

SoupCookiePointer makeSoupCookie(const Cookie& cookie)
{
    if (cookie.domain.empty())
        return nullptr;
    // A negative age makes a session cookie; the expiry, when there is one, is set after.
    SoupCookiePointer soup(
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
    if (cookie.expires) {
        // The handle drops our reference at the end of the block. A time beyond GLib's year 9999
        // gives null here, which leaves a session cookie.
        GlibHandle<GDateTime, g_date_time_unref> expires(
            g_date_time_new_from_unix_utc(cookie.expires->time_since_epoch().count()));
        soup_cookie_set_expires(soup.get(), expires.get());
    }
    soup_cookie_set_secure(soup.get(), cookie.secure);
    soup_cookie_set_http_only(soup.get(), cookie.httpOnly);
    soup_cookie_set_same_site_policy(soup.get(), soupPolicy(cookie.sameSite));
    return soup;
}

Cookie cookieFromSoup(SoupCookie* soup)
{
    Cookie cookie;
    cookie.name = textOrEmpty(soup_cookie_get_name(soup));
    cookie.value = textOrEmpty(soup_cookie_get_value(soup));
    cookie.domain = textOrEmpty(soup_cookie_get_domain(soup));
    cookie.path = textOrEmpty(soup_cookie_get_path(soup));
    // Borrowed from the cookie, so it is not released here. Null means a session cookie, and
    // expires stays empty.
    if (GDateTime* expires = soup_cookie_get_expires(soup))
        cookie.expires = std::chrono::sys_seconds(std::chrono::seconds(g_date_time_to_unix(expires)));
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.httpOnly = soup_cookie_get_http_only(soup);
    cookie.sameSite = sameSiteOf(soup_cookie_get_same_site_policy(soup));
    return cookie;
}

} // namespace platform
