#pragma once

// One native HTTP request as the page described it: the platform request, plus the
// headers set on it under the names the page gave. The body encodings live in
// KeelsonUrlRequestBody.cpp.
//
// Failures are thrown as HttpRequestBuildError. A body that cannot be made carries
// a KeelsonUrlRequestError (or, for JSON the writer refuses, the JSON domain).

#include "Keelson/JS/JSValue.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Store/PropertyValue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// An RFC 9110 token (section 5.6.2), what methods and header names are made of.
bool isHttpToken(std::string_view text);

class KeelsonUrlRequest {
public:
    // The default 60-second time-out, and the user's languages as Accept-Language:
    // "<language>-<region>,<language>;q=0.5", or "<language>;q=0.5" without a region.
    KeelsonUrlRequest(platform::Url url, std::string method);

    // Among the headers set here, by name in any letter case.
    std::optional<std::string> getRequestHeader(std::string_view name) const;
    // Each value as its text (describeJSValue), replacing a header of that name.
    // Throws for a name that is no HTTP token or a value holding CR, LF or NUL:
    // those would write header lines of the page's choosing.
    void setRequestHeaders(const JSObject& headers);
    // Sets "Content-Type" on the request and among the headers.
    void setContentType(std::string contentType);
    // Content-Type "multipart/form-data; boundary=<boundary>".
    void overrideContentType(const std::string& boundary);
    // Connect and idle time-out (UrlRequest.h), never a limit on the whole transfer.
    void setTimeout(double seconds);
    void setFollowsRedirects(bool follows) { request_.followRedirects = follows; }
    // Sends and stores the shared cookie storage's cookies (UrlRequest::handlesCookies).
    void setHandlesCookies(bool handles) { request_.handlesCookies = handles; }

    // ---- the body ----
    // Without a text Content-Type header no body is set. Otherwise the body is
    // getRequestData's, or none when that gives nothing.
    void setRequestBody(const JSValue& body, std::string_view dataType);
    // First match: dataType "file" (base64 text; nothing when it is not valid
    // base64), "formData" (a list of entries), a text body (its UTF-8 whatever the
    // type), then by content type: JSON, form-urlencoded, multipart.
    std::optional<platform::Bytes> getRequestData(const JSValue& body, const std::string& contentType,
                                                  std::string_view dataType);
    static platform::Bytes getRequestDataAsJson(const JSValue& body);
    static platform::Bytes getRequestDataAsString(const std::string& body);
    static platform::Bytes getRequestDataAsFormUrlEncoded(const JSValue& body);
    // Text members only. The boundary comes from the content type ("...=<boundary>")
    // or is a new UUID, then set with overrideContentType.
    platform::Bytes getRequestDataAsMultipartFormData(const JSValue& body, const std::string& contentType);
    // Entries {"type": "string" | "base64File", "key", "value", and "fileName",
    // "contentType" for files}; other types are skipped.
    platform::Bytes getRequestDataFromFormData(const JSValue& body, const std::string& contentType);

    const platform::UrlRequest& getUrlRequest() const { return request_; }
    // Every header set here, under the name as given.
    const std::map<std::string, std::string>& headers() const { return headers_; }

private:
    void setHeader(std::string name, std::string value);
    std::string multipartBoundary(const std::string& contentType);

    platform::UrlRequest request_;
    std::map<std::string, std::string> headers_;
};

} // namespace keelson
