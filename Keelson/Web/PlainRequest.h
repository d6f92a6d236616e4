#pragma once

// The common request the page makes of the local scheme, recognised without a
// URL parser: "scheme://host/path" with a lower-case scheme and host, no port,
// user, query or fragment, and a path of letters, digits, '/', '-', '_', '.' and
// '~' without an empty, "." or ".." segment. For such a URL the scheme and the
// path are the text itself, as the full parse and percent-decoding would give
// them; every other URL gets nullopt and takes the full parse.

#include <optional>
#include <string_view>

namespace keelson {

struct PlainRequest {
    std::string_view scheme;
    std::string_view path;
};

std::optional<PlainRequest> plainRequest(std::string_view url);

} // namespace keelson
