/*
 * Turns the options of a plugin call into an HTTP request, sends it and shapes the answer into the
 * record the page receives. request() reads the options, lets the builder make the URL, method and
 * query, then adds headers, timeout, redirect and cookie settings and the body before starting the
 * task. The completion rejects on an error; otherwise it stores the cookies first and then
 * resolves with buildResponse. Builder failures are thrown while the call is still unanswered, so
 * the caller can reject it.
 */
#include "Keelson/Plugins/Http/HttpRequestHandler.h"

#include "Keelson/JS/JSCoding.h"
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Cookies/KeelsonCookieManager.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace keelson {

namespace {

using platform::PercentEncoding;
using platform::PercentEncodingSet;

// Gives a timeout of 600 seconds when the call sets neither timeout.
constexpr double defaultReadTimeoutMilliseconds = 600000;

// An absent option and one without a numeric value look the same to the caller, so both fall back
// to the default.
std::optional<double> numberOption(const KELPluginCall& call, std::string_view key)
{
    const JSValue* value = call.getAny(key);
    return value ? value->numericValue() : std::nullopt;
}

// Accepts a real boolean and nothing else: a text "true" or a number 1 counts as absent, and the
// caller's default applies.
std::optional<bool> booleanOption(const KELPluginCall& call, std::string_view key)
{
    const JSValue* value = call.getAny(key);
    const bool* flag = value ? value->as<bool>() : nullptr;
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

// The texts of an array that holds only texts; nullptr for any other value.
const JSArray* textArray(const JSValue& value)
{
    // An empty array passes, as all_of holds for no elements; the query encoders then write
    // nothing for that parameter.
    const auto* array = value.as<JSArray>();
    bool onlyText = array &&
        std::all_of(array->begin(), array->end(), [](const JSValue& element) { return element.is<std::string>(); });
    return onlyText ? array : nullptr;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : "&") + part;
    return text;
}

// The query of name=value items, each side in the query-item set, after the URL's own.
std::string encodedQuery(const JSObject& params, const std::optional<std::string>& existing)
{
    std::vector<std::string> items;
    if (existing && !existing->empty())
        items.push_back(*existing);
    // With the URL's own query "a=1" and params {b: ["x", "y"]} the result is "a=1&b=x&b=y".
    for (const auto& [name, value] : params) {
        if (const auto* text = value.as<std::string>()) {
            items.push_back(PercentEncoding::queryItem(name, *text));
        } else if (const JSArray* texts = textArray(value)) {
            for (const auto& element : *texts)
                items.push_back(PercentEncoding::queryItem(name, *element.as<std::string>()));
        } else {
            throw HttpRequestBuildError(KeelsonUrlRequestError::serializationError(
                "[ params ] value of \"" + name + "\" must be a string or an array of strings"));
        }
    }
    return joined(items);
}

// The parameters as they are, joined into pairs; only what a query cannot hold is escaped.
std::string unencodedQuery(const JSObject& params)
{
    std::vector<std::string> pairs;
    for (const auto& [name, value] : params) {
        if (const JSArray* texts = textArray(value)) {
            for (const auto& element : *texts)
                pairs.push_back(name + "=" + *element.as<std::string>());
        } else {
            pairs.push_back(name + "=" + describeJSValue(value));
        }
    }
    // Escaping comes after joining, so "&" and "=" inside a value act as separators: {q: ["a
    // b&c"]} becomes "q=a%20b&c", which reads as two items, q and c.
    return PercentEncoding::encode(joined(pairs), PercentEncodingSet::urlQueryAllowed);
}

// The order of the cases decides. An empty body is settled first, so an empty JSON answer gives ""
// and no parse error. A JSON content type then wins over the requested type: an answer marked as
// JSON is parsed even when the page asked for a blob. nullopt means text was wanted but the bytes
// are not UTF-8.
std::optional<JSValue> decodedBody(const platform::Bytes& data, const platform::HttpResponse& response,
                                   ResponseType responseType)
{
    if (data.empty())
        return JSValue("");
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Lowercased for the search below, which also matches "Application/JSON; charset=utf-8". The
    // fallback for a missing field merely has to be something that does not match.
    std::string contentType =
        platform::asciiLowercase(response.headers.value("Content-Type").value_or("application/default"));
    if (contentType.find("application/json") != std::string::npos || responseType == ResponseType::json) {
        auto parsed = parseJSON(text);
        if (parsed)
            return std::move(parsed).value();
        // The parse error becomes the data instead of a rejection, so the page still gets the
        // status and headers.
        return JSValue("The data couldn't be read because it isn't in the correct format: " + parsed.error().message);
    }
    if (responseType == ResponseType::arraybuffer || responseType == ResponseType::blob)
        return JSValue(platform::Base64::encode(data));
    if (!platform::isUtf8(text))
        return std::nullopt;
    return JSValue(std::string(text));
}

} // namespace

// ---- KeelsonHttpRequestBuilder ----

HttpRequestHandler::KeelsonHttpRequestBuilder&
HttpRequestHandler::KeelsonHttpRequestBuilder::setUrl(std::string_view text)
{
    url_ = platform::Url::parse(text);
    if (!url_)
        throw HttpRequestBuildError(platform::urlError(platform::UrlErrorCode::badUrl));
    // The session speaks HTTP only; anything else would never give an HTTP response.
    if (url_->scheme() != "http" && url_->scheme() != "https")
        throw HttpRequestBuildError(platform::urlError(platform::UrlErrorCode::unsupportedUrl));
    return *this;
}

HttpRequestHandler::KeelsonHttpRequestBuilder&
HttpRequestHandler::KeelsonHttpRequestBuilder::setMethod(std::string method)
{
    if (!isHttpToken(method))
        throw HttpRequestBuildError(
            KeelsonUrlRequestError::serializationError("[ method ] \"" + method + "\" is not an HTTP method"));
    method_ = std::move(method);
    return *this;
}

HttpRequestHandler::KeelsonHttpRequestBuilder&
HttpRequestHandler::KeelsonHttpRequestBuilder::setUrlParams(const JSObject& params, bool shouldEncode)
{
    // A missing URL is passed over here; openConnection() raises the error for it.
    if (params.empty() || !url_)
        return *this;
    std::string query = shouldEncode ? encodedQuery(params, url_->query()) : unencodedQuery(params);
    url_ = url_->withQuery(query).value(); // both encoders write only query characters
    return *this;
}

HttpRequestHandler::KeelsonHttpRequestBuilder& HttpRequestHandler::KeelsonHttpRequestBuilder::openConnection()
{
    if (!url_ || !method_)
        throw HttpRequestBuildError(platform::urlError(platform::UrlErrorCode::badUrl));
    // The request is made from the URL and method as they stand now, so setUrlParams has to come
    // before this step.
    request_.emplace(*url_, *method_);
    return *this;
}

KeelsonUrlRequest HttpRequestHandler::KeelsonHttpRequestBuilder::build()
{
    if (!request_)
        openConnection();
    // The request is moved out, so one builder serves for one request.
    return std::move(*request_);
}

// ---- HttpRequestHandler ----

std::string HttpRequestHandler::requestUrlText(std::string_view text)
{
    auto decoded = PercentEncoding::decode(text);
    if (decoded && *decoded == text)
        return PercentEncoding::encode(text, PercentEncodingSet::urlQueryAllowed);
    return std::string(text);
}

void HttpRequestHandler::request(const KELPluginCallPtr& call, const std::optional<std::string>& httpMethod,
                                 const std::shared_ptr<const KELInstanceConfiguration>& config)
{
    auto urlText = call->getString("url");
    if (!urlText)
        throw HttpRequestBuildError(platform::urlError(platform::UrlErrorCode::badUrl));
    std::string method = httpMethod ? *httpMethod : call->getString("method", "GET");
    JSObject headers = call->getObject("headers", JSObject());
    JSObject params = call->getObject("params", JSObject());
    std::string responseType = call->getString("responseType", "text");
    std::optional<double> connectTimeout = numberOption(*call, "connectTimeout");
    bool shouldEncodeUrlParams = booleanOption(*call, "shouldEncodeUrlParams").value_or(true);
    double readTimeout = numberOption(*call, "readTimeout").value_or(defaultReadTimeoutMilliseconds);
    std::string dataType = call->getString("dataType", "any");

    KeelsonUrlRequest request = KeelsonHttpRequestBuilder()
                                    .setUrl(requestUrlText(*urlText))
                                    .setMethod(method)
                                    .setUrlParams(params, shouldEncodeUrlParams)
                                    .openConnection()
                                    .build();
    const auto& userAgent = config ? config->overridenUserAgentString() : std::nullopt;
    // The page's own header, in either of these spellings, goes before the configured user agent.
    if (userAgent && !headers.contains("User-Agent") && !headers.contains("user-agent"))
        headers.set("User-Agent", *userAgent);
    request.setRequestHeaders(headers);
    // From milliseconds to seconds: connectTimeout 5000 with readTimeout 30000 gives 5.
    request.setTimeout(connectTimeout.value_or(readTimeout) / 1000);
    // An absent option compares unequal to true, so redirects are followed unless the page sends a
    // real true.
    request.setFollowsRedirects(booleanOption(*call, "disableRedirects") != true);
    request.setHandlesCookies(true);
    if (call->hasOption("data")) {
        try {
            request.setRequestBody(*call->getAny("data"), dataType);
        } catch (const HttpRequestBuildError& failure) {
            // Answered here and not rethrown, so the failure's code and error reach the page; the
            // return keeps the request from being sent and the call from being answered again.
            call->reject(failure.error().message, failure.error().domain, failure.error());
            return;
        }
    }
    // A response type the enum does not know is treated as text.
    ResponseType decoding = responseTypeWithRawValue(responseType).value_or(ResponseType::text);
    // The call and the configuration are captured by value, which keeps both alive until the
    // answer arrives. When no error is given, a response must be present, as it is dereferenced
    // without a test.
    auto completion = [call, decoding, config](std::optional<platform::HttpResponse> response, platform::Bytes body,
                                               std::optional<platform::Error> error) {
        if (error) {
            call->reject(error->message, error->domain, *error);
            return;
        }
        // The session stored the cookies of every answer already; the runtime's own
        // handling takes the final one's.
        setCookiesFromResponse(*response, config);
        call->resolve(buildResponse(body, *response, decoding));
    };
    platform::UrlSession::shared()->dataTask(request.getUrlRequest(), std::move(completion))->resume();
}

void HttpRequestHandler::setCookiesFromResponse(const platform::HttpResponse& response,
                                                const std::shared_ptr<const KELInstanceConfiguration>& config)
{
    KeelsonCookieManager manager(config);
    // Each field is one cookie: taken apart at commas, an expiry date's comma would
    // cut a cookie in two and store both halves.
    for (const auto& cookie : response.headers.values("Set-Cookie")) {
        std::string domain;
        // Lowercasing ASCII keeps every byte's position, so an offset found in the copy is valid
        // in the original, whose spelling is kept. "id=7; Domain=Example.com; Path=/" gives
        // "Example.com".
        auto lowered = platform::asciiLowercase(cookie);
        if (auto at = lowered.find("domain="); at != std::string::npos) {
            auto start = at + std::string_view("domain=").size();
            // When no ";" follows, find gives npos and the length stays larger than the rest of
            // the text, so substr runs to the end.
            domain = cookie.substr(start, cookie.find(';', start) - start);
        }
        manager.setCookie(domain, cookie);
    }
    // Once, after the loop, so that the copy includes each cookie just set.
    manager.syncCookiesToWebView();
}

JSObject HttpRequestHandler::buildResponse(const platform::Bytes& data, const platform::HttpResponse& response,
                                           ResponseType responseType)
{
    // Fields of one name (Set-Cookie) come as one, their values joined by ", ".
    JSObject headers;
    for (const auto& field : response.headers.fields()) {
        std::string name = platform::asciiLowercase(field.name);
        // Lowercased names let the page look a field up by one spelling. Values enter this object
        // as texts only, which is why as<std::string>() can be dereferenced.
        if (JSValue* earlier = headers.find(name))
            *earlier = *earlier->as<std::string>() + ", " + field.value;
        else
            headers.set(std::move(name), field.value);
    }
    JSObject record{{"status", JSValue(std::int64_t{response.status})},
                    {"headers", std::move(headers)},
                    {"url", response.url.absoluteString()}};
    if (auto decoded = decodedBody(data, response, responseType))
        record.set("data", std::move(*decoded));
    return record;
}

} // namespace keelson
