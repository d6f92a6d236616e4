#pragma once

// Whether a request path is already in its resolved form: it starts with '/' and
// none of its segments is empty, "." or "..", so resolving it changes nothing.

#include <string_view>

namespace keelson {

inline bool hasOnlyNamedSegments(std::string_view path)
{
    if (!path.starts_with('/'))
        return false;
    while (!path.empty()) {
        path.remove_prefix(1);
        auto segment = path.substr(0, path.find('/'));
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        path.remove_prefix(segment.size());
    }
    return true;
}

} // namespace keelson
