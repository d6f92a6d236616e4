/*
 * Carries cookies between the storage and the header fields of HTTP messages: the stored cookies
 * for a URL become one field value in the storage's order, and an answer's Set-Cookie fields are
 * parsed, then stored.
 */
#include "Platform/Net/HttpCookies.h"

namespace platform {

std::string cookieHeaderText(const std::vector<Cookie>& cookies)
{
    std::string text;
    for (const auto& cookie : cookies) {
        if (!text.empty())
            text += "; ";
        // A cookie set without a name ("Set-Cookie: token") goes back as its value alone.
        if (!cookie.name.empty())
            text += cookie.name + "=";
        text += cookie.value;
    }
    return text;
}

std::optional<std::string> cookieHeaderValue(const CookieStorage& storage, const Url& url)
{
    std::vector<Cookie> cookies = storage.cookies(url);
    if (cookies.empty())
        return std::nullopt;
    return cookieHeaderText(cookies);
}

void storeResponseCookies(CookieStorage& storage, const HttpResponse& response)
{
    std::vector<std::string> fields = response.headers.values("Set-Cookie");
    if (fields.empty())
        return;
    // The same URL fills in a missing Domain or Path while parsing, then decides whether Secure
    // cookies are accepted.
    storage.setCookies(CookieStorage::cookiesFromSetCookieHeaders(fields, response.url), response.url);
}

} // namespace platform
