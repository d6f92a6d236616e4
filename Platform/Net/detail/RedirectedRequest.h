#pragma once

// The request a followed redirect makes, as browsers make it (the HTTP-redirect
// fetch of the Fetch standard): 303 turns every method but HEAD into a GET, 301 and
// 302 turn a POST into one, and a request so turned drops its body and the fields
// that describe it. A request that leaves its origin drops its own Authorization and
// Cookie fields, which were meant for that origin only.

#include "Platform/Net/UrlRequest.h"

namespace platform {

// Followed: 301, 302, 303, 307 and 308.
bool isFollowedRedirectStatus(int status);

UrlRequest redirectedRequest(const UrlRequest& request, int status, Url target);

} // namespace platform
