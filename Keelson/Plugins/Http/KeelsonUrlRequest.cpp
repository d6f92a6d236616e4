// The request, its headers and its time-out. The body: KeelsonUrlRequestBody.cpp.

#include "Keelson/Plugins/Http/KeelsonUrlRequest.h"

#include "Keelson/JS/JSCoding.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "Platform/App/Locale.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace keelson {

namespace {

// A language "de" with region "AT" gives "de-AT,de;q=0.5"; the regional form carries no weight of
// its own, which HTTP reads as 1, so it is preferred to the bare language.
std::string acceptLanguage(const platform::Locale& locale)
{
    const std::string& language = locale.languageCode;
    if (locale.regionCode)
        return language + "-" + *locale.regionCode + "," + language + ";q=0.5";
    return language + ";q=0.5";
}

bool isSendableHeaderValue(std::string_view value)
{
    // The length 3 is spelled out because a view built from the bare literal would end at the NUL
    // and look for CR and LF only.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

} // namespace

bool isHttpToken(std::string_view text)
{
    // all_of is true for an empty range, hence the separate empty test. NUL is ruled out before
    // strchr, which would otherwise match the end of its own list.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return platform::isAsciiAlphanumeric(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
    });
}

KeelsonUrlRequest::KeelsonUrlRequest(platform::Url url, std::string method) : request_(std::move(url))
{
    request_.method = std::move(method);
    request_.timeout = std::chrono::seconds(60);
    setHeader("Accept-Language", acceptLanguage(platform::Locale::current()));
}

std::optional<std::string> KeelsonUrlRequest::getRequestHeader(std::string_view name) const
{
    // The map is keyed by the exact spelling, so a match in any letter case takes a scan with both
    // sides lower-cased.
    std::string wanted = platform::asciiLowercase(name);
    for (const auto& [headerName, value] : headers_)
        if (platform::asciiLowercase(headerName) == wanted)
            return value;
    return std::nullopt;
}

void KeelsonUrlRequest::setRequestHeaders(const JSObject& headers)
{
    // Headers are checked and set one at a time: when one is refused, those ahead of it are
    // already on the request.
    for (const auto& [name, value] : headers) {
        std::string text = describeJSValue(value);
        if (!isHttpToken(name) || !isSendableHeaderValue(text))
            throw HttpRequestBuildError(KeelsonUrlRequestError::serializationError(
                "[ headers ] \"" + name +
                "\" cannot be sent: a header name must be an HTTP token and its value must not hold CR, LF or NUL"));
        setHeader(name, std::move(text));
    }
}

void KeelsonUrlRequest::setContentType(std::string contentType) { setHeader("Content-Type", std::move(contentType)); }

void KeelsonUrlRequest::overrideContentType(const std::string& boundary)
{
    setContentType("multipart/form-data; boundary=" + boundary);
}

void KeelsonUrlRequest::setTimeout(double seconds)
{
    // Beyond this libcurl's time-outs (long milliseconds) would overflow.
    constexpr double longest = std::numeric_limits<std::int32_t>::max();
    // 1.5 gives 1500 ms, -1 gives 0 and 3000000 is cut to 2147483647. NaN and infinity take the
    // longest value; NaN would pass through clamp and have no defined integer value in the cast
    // below.
    double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000, 0.0, longest) : longest;
    request_.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

void KeelsonUrlRequest::setHeader(std::string name, std::string value)
{
    // The request is given the strings first, while they are intact; the map then takes them by
    // move.
    request_.headers.set(name, value);
    headers_.insert_or_assign(std::move(name), std::move(value));
}

} // namespace keelson
