#pragma once

// What a URL session sends and what it reports back about the answer.

#include "Platform/Net/HttpHeaders.h"
#include "Platform/Net/Url.h"
#include "Platform/Store/PropertyValue.h"

#include <chrono>
#include <string>

namespace platform {

struct UrlRequest {
    explicit UrlRequest(Url url) : url(std::move(url)) {}

    Url url;
    std::string method = "GET"; // sent as given
    HttpHeaders headers;
    Bytes body;
    // Both the connect time-out and the idle time-out (no byte received for that
    // long); never a limit on the whole transfer, so a long steady download lives.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Redirects (301, 302, 303, 307, 308) are followed as browsers follow them
    // (RedirectedRequest.h); not followed, a redirect is the answer.
    bool followRedirects = true;
    // With the shared cookie storage (CookieStorage::shared()), as a browser: each
    // request of the exchange, every redirect followed included, sends the cookies
    // stored for its own URL unless it has a "Cookie" field of its own, and each
    // answer's "Set-Cookie" fields are stored for that answer's URL as it arrives.
    bool handlesCookies = false;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    // After the redirects followed; the request's URL when none were.
    Url url;
};

} // namespace platform
