#pragma once

#include "Keelson/Web/SchemeTaskAnswer.h"
#include "Platform/Net/Url.h"
#include "Platform/Net/UrlSession.h"

#include <map>
#include <memory>
#include <string>

namespace keelson {

inline const std::string HttpRelayErrorDomain = "KELHttpRelay";

enum class HttpRelayErrorCode : long {
    // The relay path carries no "u" query item with a value.
    missingTarget = 1,
};

// Relays a request the page made under the HTTP relay marker: the page's method,
// header fields and body go to the URL in the request's first "u" query item, through
// the session; on the main queue, the network's answer (its status, header fields,
// URL and body) becomes the task's answer, with `addedHeaders` merged in (they win on
// an exact name). A task stopped meanwhile gets nothing.
//
// Cookies go as for native HTTP: each request, redirects followed included, sends
// the shared storage's cookies for its URL unless the page's fields hold a "Cookie",
// and every answer's cookies are stored there.
void relayHttpRequest(SchemeTaskAnswer answer, const platform::Url& localUrl,
                      std::map<std::string, std::string> addedHeaders,
                      const std::shared_ptr<platform::UrlSession>& session = platform::UrlSession::shared());

} // namespace keelson
