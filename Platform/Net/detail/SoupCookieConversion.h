#pragma once

// Our cookie record to and from libsoup's SoupCookie, the type both the shared
// cookie jar and WebKitGTK's cookie manager take. No libsoup header is seen here.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Net/Cookie.h"

typedef struct _SoupCookie SoupCookie;

namespace platform {

void freeSoupCookie(SoupCookie* cookie);
using SoupCookiePointer = GlibHandle<SoupCookie, freeSoupCookie>;

// nullptr for a cookie without a domain, which no jar can hold.
SoupCookiePointer makeSoupCookie(const Cookie& cookie);
Cookie cookieFromSoup(SoupCookie* cookie);

} // namespace platform
