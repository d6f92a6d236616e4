#pragma once

// The native HTTP request of one KeelsonHttp call: read from the call's options,
// built, sent on the shared URL session, and answered with the response record
// {"status", "headers", "url", "data"}.
//
// Options: "url" (required), "method" (when no method is given), "headers",
// "params", "data", "dataType" ("file", "formData", else by content type),
// "responseType", "readTimeout" / "connectTimeout" (milliseconds; the second wins),
// "shouldEncodeUrlParams" (true), "disableRedirects" (false).
//
// Cookies, as a browser handles them: each request, every redirect followed
// included, sends the shared storage's cookies for its own URL unless the page gave
// a "Cookie" header (kept while the redirects stay on its origin); every answer's
// cookies are stored for that answer's URL, and each "Set-Cookie" field of the final
// answer goes to the cookie manager too.

#include "Keelson/Instance/KELInstanceConfiguration.h"
#include "Keelson/JS/JSValue.h"
#include "Keelson/Plugin/KELPluginCall.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequest.h"
#include "Keelson/Plugins/Http/ResponseType.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Store/PropertyValue.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class HttpRequestHandler {
public:
    HttpRequestHandler() = delete;

    // Makes the request of a URL, a method and the query parameters. Each step
    // throws HttpRequestBuildError for what no request can be made of.
    class KeelsonHttpRequestBuilder {
    public:
        // The platform's bad-URL error when the text is no absolute URL.
        KeelsonHttpRequestBuilder& setUrl(std::string_view text);
        // Sent as given; refused unless it is an HTTP token (no request line of the
        // page's making).
        KeelsonHttpRequestBuilder& setMethod(std::string method);
        // shouldEncode: the URL's query kept, and for each parameter one query item
        // per value (a text, or each text of an array), name and value in the
        // query-item set; other values are refused. Otherwise the query becomes
        // name=value pairs joined by "&" (an array gives one pair per text, any other
        // value its text), in the query set. No parameters: the URL stays.
        KeelsonHttpRequestBuilder& setUrlParams(const JSObject& params, bool shouldEncode);
        // The request of the URL and the method set before.
        KeelsonHttpRequestBuilder& openConnection();
        KeelsonUrlRequest build();

        const std::optional<platform::Url>& url() const { return url_; }

    private:
        std::optional<platform::Url> url_;
        std::optional<std::string> method_;
        std::optional<KeelsonUrlRequest> request_;
    };

    // The URL text to parse: a text without escapes is percent-encoded in the
    // query set (so "#" and spaces are escaped); one with escapes, or with a "%"
    // that is no escape, stays as it is.
    static std::string requestUrlText(std::string_view text);

    // Builds the call's request (httpMethod, or the "method" option, or "GET") and
    // starts it; the call is answered from the URL session's queue. A body that
    // cannot be made rejects the call here, with the failure's domain as code.
    // Throws HttpRequestBuildError for anything else the request cannot be made of;
    // the call is not answered then.
    static void request(const KELPluginCallPtr& call, const std::optional<std::string>& httpMethod,
                        const std::shared_ptr<const KELInstanceConfiguration>& config);

    // The response record. "data": nothing received gives ""; a JSON content type
    // or the json type gives the parsed value (or the parse error's text);
    // arraybuffer and blob give base64; document and text give the UTF-8 text, and
    // no "data" at all when the body is not UTF-8.
    static JSObject buildResponse(const platform::Bytes& data, const platform::HttpResponse& response,
                                  ResponseType responseType);

    // Every "Set-Cookie" field to the cookie manager on that configuration, for the
    // domain its "domain=" names (the server URL without one); then the shared
    // cookies copied into the web view's store.
    static void setCookiesFromResponse(const platform::HttpResponse& response,
                                       const std::shared_ptr<const KELInstanceConfiguration>& config);
};

} // namespace keelson
