/*
 * Checks how an HTTP request is put together from what a page hands over: URL text, query
 * parameters, method, headers, timeout and body. The builder takes the URL first, then parameters
 * and a method, and openConnection prepares the request wrapper that build returns. The wrapper
 * then takes the headers, the timeout and the body; headers have to precede the body, because its
 * layout depends on the content type already set. Bad URLs, methods, parameters and headers are
 * refused with a thrown HttpRequestBuildError, whose message the cases compare through failureOf.
 */
#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Http/HttpRequestHandler.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequest.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "tests/support/ClearedEnvironment.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace keelson;
using Builder = HttpRequestHandler::KeelsonHttpRequestBuilder;

namespace {

// Nothing is checked before the dereference, so the text must be valid JSON with an object at the
// top.
JSObject objectOf(const std::string& json) { return *parseJSON(json)->as<JSObject>(); }

// The message of the build failure the step throws; "" when it throws none.
template <typename Step>
std::string failureOf(Step step)
{
    // Only the build failure is caught; any other exception passes through and fails the test.
    try {
        step();
    } catch (const HttpRequestBuildError& failure) {
        return failure.error().message;
    }
    return "";
}

TEST(HttpRequestUrlText, TextWithoutEscapesIsEncodedInTheQuerySetOtherTextStaysAsItIs)
{
    // In text without escapes "?", "&", "/", ":" and "@" stay, while "#" becomes %23 and so no
    // longer starts a fragment. "é" is encoded as its two UTF-8 bytes, %C3%A9.
    struct Case {
        const char* text;
        const char* used;
    } cases[] = {
        {"https://h.example/p?q=1&r=a/b:c@d", "https://h.example/p?q=1&r=a/b:c@d"},
        {"https://h.example/p?q=a b", "https://h.example/p?q=a%20b"},
        {"https://h.example/p#top", "https://h.example/p%23top"},
        {"https://h.example/é?q=\"<>\"", "https://h.example/%C3%A9?q=%22%3C%3E%22"},
        // Already escaped: the page's text is taken as it is, its space too.
        {"https://h.example/a%20b c", "https://h.example/a%20b c"},
        // "%" not starting an escape, and escapes of bytes that are no UTF-8 text.
        {"https://h.example/100% sure", "https://h.example/100% sure"},
        {"https://h.example/%FF x", "https://h.example/%FF x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HttpRequestHandler::requestUrlText(c.text), c.used);
    }
}

TEST(HttpRequestBuilder, SetUrlTakesAbsoluteHttpUrlsOnly)
{
    EXPECT_EQ(Builder().setUrl("https://h.example/p?q=1").url()->absoluteString(), "https://h.example/p?q=1");
    // Parsing lower-cases the scheme, so the check for http and https does not depend on how the
    // page wrote it.
    EXPECT_EQ(Builder().setUrl("HTTP://h.example/").url()->scheme(), "http");
    // Two failures are told apart: text that is no absolute URL, a raw space included, is a "bad
    // URL", while a well-formed URL with a scheme other than http or https is an "unsupported
    // URL".
    struct Case {
        const char* text;
        const char* failure;
    } cases[] = {
        {"", "bad URL"},
        {"h.example/p", "bad URL"},
        {"https://h example/", "bad URL"},
        {"https://h.example/a b", "bad URL"},
        {"ftp://h.example/file", "unsupported URL"},
        {"file:///etc/hostname", "unsupported URL"},
        {"data:text/plain,hi", "unsupported URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failureOf([&] { Builder().setUrl(c.text); }), c.failure);
    }
}

TEST(HttpRequestBuilder, EncodedParamsAreQueryItemsAfterTheUrlsOwnQuery)
{
    // New items are joined with "&" after an existing query, but the empty query of "p?" gets no
    // leading "&". A list repeats its key, so {"q":["1","2"]} gives q=1&q=2. Reserved characters
    // inside keys and values are escaped, "+" included, since a server may read a bare "+" as a
    // space. A fragment stays at the end.
    struct Case {
        const char* url;
        const char* params;
        const char* result;
    } cases[] = {
        {"https://h.example/p", "{}", "https://h.example/p"},
        {"https://h.example/p?x=1", "{}", "https://h.example/p?x=1"},
        {"https://h.example/p", R"({"q":"a b"})", "https://h.example/p?q=a%20b"},
        {"https://h.example/p?x=1&y", R"({"q":"a b"})", "https://h.example/p?x=1&y&q=a%20b"},
        // The URL's own escapes are kept as they were, "+" included.
        {"https://h.example/p?x=a+b%2B", R"({"q":"1"})", "https://h.example/p?x=a+b%2B&q=1"},
        {"https://h.example/p?", R"({"q":"1"})", "https://h.example/p?q=1"},
        {"https://h.example/p", R"({"q":["1","2"],"r":"3"})", "https://h.example/p?q=1&q=2&r=3"},
        {"https://h.example/p", R"({"a&b":"c=d+e","é":"#"})", "https://h.example/p?a%26b=c%3Dd%2Be&%C3%A9=%23"},
        {"https://h.example/p#frag", R"({"q":"1"})", "https://h.example/p?q=1#frag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.params);
        EXPECT_EQ(Builder().setUrl(c.url).setUrlParams(objectOf(c.params), true).url()->absoluteString(), c.result);
    }
}

// An empty object leaves the URL's own query x=1 in place; any parameter at all replaces it.
TEST(HttpRequestBuilder, UnencodedParamsReplaceTheQueryAndOnlyWhatAQueryCannotHoldIsEscaped)
{
    // "&", "=" and "+" pass through, so the value "a&b=c+d" reads as two items at the other end.
    // "%" is itself escaped, which turns "%20" into "%2520". A list of texts repeats its key, but
    // the mixed list ["a",1] and the object are each written as one JSON text, with quotes, braces
    // and brackets escaped.
    struct Case {
        const char* params;
        const char* result;
    } cases[] = {
        {"{}", "https://h.example/p?x=1"},
        {R"({"q":"a b"})", "https://h.example/p?q=a%20b"},
        {R"({"q":"a&b=c+d"})", "https://h.example/p?q=a&b=c+d"},
        {R"({"q":"%20"})", "https://h.example/p?q=%2520"},
        {R"({"l":["1","2"],"n":5,"f":1.5,"b":false,"z":null})", "https://h.example/p?l=1&l=2&n=5&f=1.5&b=false&z=null"},
        {R"({"o":{"k":"v"},"m":["a",1]})", "https://h.example/p?o=%7B%22k%22:%22v%22%7D&m=%5B%22a%22,1%5D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        auto url = Builder().setUrl("https://h.example/p?x=1").setUrlParams(objectOf(c.params), false).url();
        EXPECT_EQ(url->absoluteString(), c.result);
    }
}

TEST(HttpRequestBuilder, EncodedParamsOtherThanTextsOrListsOfTextsAreRefused)
{
    // One bad element spoils its whole list, and a valid "ok" beside a bad "q" does not save the
    // call; the message names the offending key.
    for (const char* params : {R"({"q":5})", R"({"q":true})", R"({"q":null})", R"({"q":{"a":"b"}})", R"({"q":["a",1]})",
                               R"({"ok":"1","q":[["a"]]})"}) {
        SCOPED_TRACE(params);
        EXPECT_EQ(failureOf([&] { Builder().setUrl("https://h.example/").setUrlParams(objectOf(params), true); }),
                  "[ params ] value of \"q\" must be a string or an array of strings");
    }
}

TEST(HttpRequestBuilder, MethodsAreSentAsGivenWhenTheyAreHttpTokens)
{
    // "get" must stay in lower case: methods are not normalised, and extension methods are
    // accepted.
    for (const char* method : {"GET", "get", "PROPFIND", "M-SEARCH"}) {
        SCOPED_TRACE(method);
        auto request = Builder().setUrl("https://h.example/").setMethod(method).openConnection().build();
        EXPECT_EQ(request.getUrlRequest().method, method);
    }
    // The method is written into the request line, so a space or line break in it could add text
    // or headers of the page's choosing. setMethod throws by itself, before any URL is set.
    for (const char* method : {"", "GE T", "GET / HTTP/1.1\r\nX-Injected: 1", "PÖST"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(failureOf([&] { Builder().setMethod(method); }),
                  "[ method ] \"" + std::string(method) + "\" is not an HTTP method");
    }
    // The method is fine here; it is openConnection that fails, because no URL was set before it.
    EXPECT_EQ(failureOf([] { Builder().setMethod("GET").openConnection(); }), "bad URL");
}

// ---- the request wrapper ----

platform::Url anyUrl() { return *platform::Url::parse("https://h.example/"); }

TEST(KeelsonUrlRequest, AcceptLanguageNamesTheUsersLanguageThenItWithoutRegion)
{
    // The other variables take precedence over LANG in the usual locale lookup, so all are cleared
    // and LANG alone decides each row.
    testing_support::ClearedEnvironment cleared{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // The encoding or modifier is cut off and "_" becomes "-": "fr_CA.UTF-8" gives "fr-CA", then
    // "fr" with weight 0.5. "pt" has no region, so only the weighted entry remains, and "C" names
    // no language and falls back to "en".
    struct Case {
        const char* lang;
        const char* header;
    } cases[] = {
        {"fr_CA.UTF-8", "fr-CA,fr;q=0.5"},
        {"de_DE@euro", "de-DE,de;q=0.5"},
        {"pt", "pt;q=0.5"},
        {"C", "en;q=0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // Has to precede the constructor, which fills in the default language header.
        g_setenv("LANG", c.lang, TRUE);
        KeelsonUrlRequest request(anyUrl(), "GET");
        EXPECT_EQ(request.getUrlRequest().headers.value("Accept-Language"), c.header);
        EXPECT_EQ(request.getRequestHeader("accept-language"), c.header);
        // Sixty seconds is the timeout of a request on which none was set.
        EXPECT_EQ(request.getUrlRequest().timeout, std::chrono::seconds(60));
    }
}

TEST(KeelsonUrlRequest, HeaderValuesAreSentAsTheirTextAndFoundInAnyLetterCase)
{
    KeelsonUrlRequest request(anyUrl(), "GET");
    // Values that are not text are sent as their JSON text: null becomes the word "null" instead
    // of dropping the header, and an object is written out in compact form.
    request.setRequestHeaders(objectOf(
        R"({"X-Text":"a b","X-Int":5,"X-Real":1.5,"X-Flag":true,"X-Null":null,"X-Object":{"a":[1]},"accept-language":"eo"})"));
    const auto& sent = request.getUrlRequest().headers;
    EXPECT_EQ(sent.value("X-Text"), "a b");
    EXPECT_EQ(sent.value("X-Int"), "5");
    EXPECT_EQ(sent.value("X-Real"), "1.5");
    EXPECT_EQ(sent.value("X-Flag"), "true");
    EXPECT_EQ(sent.value("X-Null"), "null");
    EXPECT_EQ(sent.value("X-Object"), R"({"a":[1]})");
    // The page's header replaced the default one on the request.
    EXPECT_THAT(sent.values("Accept-Language"), testing::ElementsAre("eo"));
    EXPECT_EQ(request.getRequestHeader("x-text"), "a b");
    EXPECT_EQ(request.getRequestHeader("X-TEXT"), "a b");
    // A header that was never set gives no value, which differs from an empty one.
    EXPECT_EQ(request.getRequestHeader("X-Missing"), std::nullopt);
    EXPECT_EQ(request.headers().count("X-Int"), 1u);
}

TEST(KeelsonUrlRequest, HeadersThatWouldWriteLinesOfThePagesChoosingAreRefused)
{
    struct Case {
        // std::string is needed because one value holds a NUL; the explicit length 3 keeps the
        // text from ending after "a".
        std::string name;
        std::string value;
    } cases[] = {
        {"X-A", "a\r\nX-Injected: 1"},
        {"X-A", "a\nb"},
        {"X-A", std::string("a\0b", 3)},
        {"Bad Name", "x"},
        {"X:Y", "x"},
        {"", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeelsonUrlRequest request(anyUrl(), "GET");
        EXPECT_EQ(failureOf([&] {
                      request.setRequestHeaders(JSObject{{c.name, JSValue(c.value)}});
                  }),
                  "[ headers ] \"" + c.name +
                      "\" cannot be sent: a header name must be an HTTP token and its value must not hold CR, LF "
                      "or NUL");
        // Refusal must leave no trace of the smuggled line as a header of its own.
        EXPECT_FALSE(request.getUrlRequest().headers.contains("X-Injected"));
    }
}

TEST(KeelsonUrlRequest, TimeOutsAreMillisecondsOfConnectAndIdleTime)
{
    // Fractions survive the conversion, 0.25 s becoming 250 ms. Negative times become 0, and 1e300
    // is held at 2147483647 ms, the largest signed 32-bit value, instead of overflowing.
    struct Case {
        double seconds;
        std::chrono::milliseconds timeout;
    } cases[] = {
        {600, std::chrono::minutes(10)},
        {0.25, std::chrono::milliseconds(250)},
        {0, std::chrono::milliseconds(0)},
        {-3, std::chrono::milliseconds(0)},
        {1e300, std::chrono::milliseconds(2147483647)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        KeelsonUrlRequest request(anyUrl(), "GET");
        request.setTimeout(c.seconds);
        EXPECT_EQ(request.getUrlRequest().timeout, c.timeout);
    }
}

// Like objectOf, this needs valid JSON, but it takes any kind of value at the top.
JSValue valueOf(const std::string& json) { return *parseJSON(json); }
std::string textOf(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(KeelsonUrlRequest, BodyKindIsChosenByDataTypeThenTextThenContentType)
{
    // The data types "file" and "formData" decide first, whatever the content type says. With
    // "any", a text body is sent as it is, and only other bodies are laid out by the content type,
    // which is searched for a known name with case respected. "AAH/" is base64 for the bytes 00 01
    // FF. In a form body a space becomes "+", not the %20 used in query strings.
    struct Case {
        const char* name;
        const char* body;
        const char* contentType;
        const char* dataType;
        std::string result; // or the failure
    } cases[] = {
        {"file wins over the content type", R"("AAH/")", "application/json", "file", std::string("\x00\x01\xFF", 3)},
        {"formData wins over a text body", R"("text")", "text/plain", "formData", "Data must be an array for FormData"},
        {"text wins over the content type", R"("a=b")", "multipart/form-data; boundary=Q", "any", "a=b"},
        {"JSON by a type that holds it", R"({"k":[1]})", "text/x; application/json", "any", R"({"k":[1]})"},
        {"form by a type that holds it", R"({"k":"v w"})", "application/x-www-form-urlencoded; charset=utf-8", "any",
         "k=v+w"},
        {"the content type's letter case counts", R"({"k":1})", "Application/JSON", "any",
         "[ data ] argument could not be parsed for content type [ Application/JSON ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeelsonUrlRequest request(anyUrl(), "POST");
        std::string result;
        // The dereference requires data in every row that does not throw; on a throw, result stays
        // empty and the failure text is compared instead.
        std::string failure =
            failureOf([&] { result = textOf(*request.getRequestData(valueOf(c.body), c.contentType, c.dataType)); });
        EXPECT_EQ(failure.empty() ? result : failure, c.result);
    }
    KeelsonUrlRequest request(anyUrl(), "POST");
    // A file body that is not base64 gives no data and throws nothing, unlike an unsupported
    // content type.
    EXPECT_EQ(request.getRequestData(JSValue("not base64"), "a/b", "file"), std::nullopt);
}

TEST(KeelsonUrlRequest, MultipartLayoutsToTheByte)
{
    KeelsonUrlRequest request(anyUrl(), "POST");
    // "skip" holds a number, and only text values become parts, so it is left out without a
    // failure.
    auto object = request.getRequestDataAsMultipartFormData(valueOf(R"({"a":"1","skip":2,"b":"two words"})"),
                                                            "multipart/form-data; boundary=XyZ");
    // In this layout each delimiter brings its own leading CRLF, so the body begins with an empty
    // line and a value has no line break of its own after it.
    EXPECT_EQ(textOf(object),
              "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1"
              "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo words"
              "\r\n--XyZ--\r\n");
    // An object without members still gets the closing delimiter. "x=Q" yields the boundary Q, so
    // the text after "=" is used even without the word "boundary".
    EXPECT_EQ(textOf(request.getRequestDataAsMultipartFormData(JSValue(JSObject()), "x=Q")), "\r\n--Q--\r\n");

    // Entries with another type or none are skipped. The file's "AAEC/w==" is decoded to the bytes
    // 00 01 02 FF and is not sent as base64.
    auto formData = request.getRequestDataFromFormData(
        valueOf(R"([{"type":"string","key":"title","value":"hi there"},{"type":"other","key":"x","value":"y"},)"
                R"({"key":"untyped"},{"type":"base64File","key":"upload","value":"AAEC/w==","fileName":"a.bin",)"
                R"("contentType":"application/x-thing"}])"),
        "multipart/form-data; charset=utf-8; boundary=B0");
    // This layout differs from the one above: nothing precedes the first delimiter, and each part
    // ends with its own CRLF.
    EXPECT_EQ(textOf(formData),
              "--B0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhi there\r\n"
              "--B0\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n"
              "Content-Type: application/x-thing\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                  std::string("\x00\x01\x02\xFF", 4) + "\r\n--B0--\r\n");
    // A boundary the content type names leaves the header as the page set it.
    EXPECT_EQ(request.getRequestHeader("Content-Type"), std::nullopt);
}

TEST(KeelsonUrlRequest, AContentTypeWithoutBoundaryGetsAFreshOneForBothMultipartForms)
{
    for (const char* dataType : {"any", "formData"}) {
        SCOPED_TRACE(dataType);
        KeelsonUrlRequest request(anyUrl(), "POST");
        // The name is in lower case on purpose: adding the boundary has to replace this field, not
        // put a second Content-Type beside it.
        request.setRequestHeaders(JSObject{{"content-type", "multipart/form-data"}});
        JSValue body = std::string(dataType) == "formData" ? valueOf(R"([{"type":"string","key":"k","value":"v"}])")
                                                           : valueOf(R"({"k":"v"})");
        request.setRequestBody(body, dataType);

        auto contentType = request.getUrlRequest().headers.value("Content-Type");
        ASSERT_TRUE(contentType);
        // The generated boundary is a random UUID in capitals; the fixed 4 is its version and
        // [89AB] its variant.
        EXPECT_THAT(*contentType,
                    testing::MatchesRegex("multipart/form-data; boundary=[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                          "[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
        EXPECT_THAT(request.getUrlRequest().headers.fields(), testing::SizeIs(2))
            << "Accept-Language and one Content-Type";
        EXPECT_EQ(request.getRequestHeader("Content-Type"), contentType);
        // The value holds a single "=", so the rest of it is the boundary. The body must close
        // with that same boundary, or a receiver could not split it.
        std::string boundary = contentType->substr(contentType->find('=') + 1);
        EXPECT_THAT(textOf(request.getUrlRequest().body), testing::HasSubstr("--" + boundary + "--\r\n"));
    }
}

TEST(ResponseType, RawValuesMatchExactlyAndTheInitialiserIgnoresLetterCase)
{
    // Each type must survive the trip to its raw text and back.
    for (auto type : {ResponseType::arraybuffer, ResponseType::blob, ResponseType::document, ResponseType::json,
                      ResponseType::text})
        EXPECT_EQ(responseTypeWithRawValue(rawValue(type)), type);
    EXPECT_EQ(responseTypeWithRawValue("JSON"), std::nullopt);
    EXPECT_EQ(responseTypeWithRawValue(""), std::nullopt);
    // Unlike the raw lookup, this conversion cannot fail: an unknown name such as "xml" and a
    // missing value both become text.
    EXPECT_EQ(responseTypeFrom(std::string("ArrayBuffer")), ResponseType::arraybuffer);
    EXPECT_EQ(responseTypeFrom(std::string("BLOB")), ResponseType::blob);
    EXPECT_EQ(responseTypeFrom(std::string("xml")), ResponseType::text);
    EXPECT_EQ(responseTypeFrom(std::nullopt), ResponseType::text);
}

} // namespace
