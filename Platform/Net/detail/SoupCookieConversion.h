#pragma once

// Our cookie record to and from libsoup's SoupCookie, the type both the shared
// cookie jar and WebKitGTK's cookie manager take. No libsoup header is seen here.

#include "Platform/Net/Cookie.h"

#include <memory>

typedef struct _SoupCookie SoupCookie;

namespace platform {

struct SoupCookieFree {
    void operator()(SoupCookie* cookie) const;
};
using SoupCookiePointer = std::unique_ptr<SoupCookie, SoupCookieFree>;

// nullptr for a cookie without a domain, which no jar can hold.
SoupCookiePointer makeSoupCookie(const Cookie& cookie);
Cookie cookieFromSoup(SoupCookie* cookie);

} // namespace platform
