#pragma once

// The shared cookie storage on the road of a native HTTP request: the "Cookie"
// field a request sends, and the "Set-Cookie" fields its answer brings.

#include "Platform/Net/CookieStorage.h"
#include "Platform/Net/UrlRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The cookies as a "Cookie" request field holds them (and document.cookie reads
// them): name=value, joined by "; ".
std::string cookieHeaderText(const std::vector<Cookie>& cookies);

// The value of the "Cookie" request field for url, HTTP-only cookies included;
// nullopt when no stored cookie applies.
std::optional<std::string> cookieHeaderValue(const CookieStorage& storage, const Url& url);

// Stores the cookies of every "Set-Cookie" field of the answer, each made for the
// answer's URL (the one after any redirects).
void storeResponseCookies(CookieStorage& storage, const HttpResponse& response);

} // namespace platform
