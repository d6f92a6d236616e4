/*
 * Cuts the scheme and path out of a URL by plain character tests, left to right, and gives nullopt
 * at the first unexpected character or segment. Nothing is copied or decoded.
 */
#include "Keelson/Web/PlainRequest.h"

#include "Keelson/Web/PathSegments.h"

namespace keelson {

namespace {

bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isPlainPathCharacter(char c)
{
    return isLowerOrDigit(c) || (c >= 'A' && c <= 'Z') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
}

} // namespace

std::optional<PlainRequest> plainRequest(std::string_view url)
{
    auto schemeEnd = url.find("://");
    if (schemeEnd == 0 || schemeEnd == std::string_view::npos || !(url[0] >= 'a' && url[0] <= 'z'))
        return std::nullopt;
    auto scheme = url.substr(0, schemeEnd);
    for (char c : scheme)
        if (!isLowerOrDigit(c))
            return std::nullopt;

    auto rest = url.substr(schemeEnd + 3);
    auto pathStart = rest.find('/');
    if (pathStart == 0 || pathStart == std::string_view::npos)
        return std::nullopt;
    for (char c : rest.substr(0, pathStart))
        if (!isLowerOrDigit(c) && c != '.' && c != '-')
            return std::nullopt;

    auto path = rest.substr(pathStart);
    for (char c : path)
        if (!isPlainPathCharacter(c))
            return std::nullopt;
    if (!hasOnlyNamedSegments(path))
        return std::nullopt;
    // Both views point into the caller's url, so its text must outlive them.
    return PlainRequest{scheme, path};
}

} // namespace keelson
