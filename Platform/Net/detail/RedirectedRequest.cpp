/*
 * Builds the follow-up request by copying the old one whole and then taking away what must not
 * travel on. The method rule and the origin rule are applied independently, so one redirect can
 * trigger both. A 307 or 308 triggers only the second, and so keeps its method and body.
 */
#include "Platform/Net/detail/RedirectedRequest.h"

#include <strings.h>

namespace platform {

namespace {

int effectivePort(const Url& url)
{
    if (url.port() != -1)
        return url.port();
    return url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1;
}

bool becomesGet(const std::string& method, int status)
{
    return (status == 303 && method != "GET" && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST");
}

// Scheme, host (in any letter case) and port, a default port counted as named.
bool isSameOrigin(const Url& a, const Url& b)
{
    return a.scheme() == b.scheme() && strcasecmp(a.host().c_str(), b.host().c_str()) == 0 &&
        effectivePort(a) == effectivePort(b);
}

void removeEvery(HttpHeaders& headers, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        headers.remove(name);
}

} // namespace

bool isFollowedRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

UrlRequest redirectedRequest(const UrlRequest& request, int status, Url target)
{
    UrlRequest next = request;
    next.url = std::move(target);
    if (becomesGet(request.method, status)) {
        next.method = "GET";
        next.body.clear();
        removeEvery(next.headers,
                    {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"});
    }
    // Going from http to https on one host already counts as leaving.
    if (!isSameOrigin(request.url, next.url))
        removeEvery(next.headers, {"Authorization", "Cookie"});
    return next;
}

} // namespace platform
