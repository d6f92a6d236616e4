// The body encodings of a native HTTP request.

#include "Keelson/Plugins/Http/KeelsonUrlRequest.h"

#include "Keelson/JS/JSONText.h"
#include "Keelson/Plugins/Http/KeelsonUrlRequestError.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Uuid.h"

#include <algorithm>

namespace keelson {

namespace {

// Being noreturn, it can end a function that owes a value, as in getRequestData, and callers may
// use a pointer after the check that calls it.
[[noreturn]] void fail(std::string message)
{
    throw HttpRequestBuildError(KeelsonUrlRequestError::serializationError(std::move(message)));
}

platform::Bytes bytesOf(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// An object without members passes; a single number, boolean or nested value fails the whole
// object.
bool holdsOnlyText(const JSObject& object)
{
    return std::all_of(object.begin(), object.end(),
                       [](const auto& member) { return member.second.template is<std::string>(); });
}

// One "formData" entry as it is sent: the pointers name texts of the entry.
struct FormDataEntry {
    // A skipped entry leaves all pointers null, a text entry sets key and value, and a file entry
    // sets all four.
    enum class Kind { skipped, text, file } kind = Kind::skipped;
    // These point into the JSObject that was read and are valid only while the request body they
    // came from is alive and unchanged.
    const std::string* key = nullptr;
    const std::string* value = nullptr;
    const std::string* fileName = nullptr;
    const std::string* contentType = nullptr;
};

// The fields the entry's type needs; throws when one is missing.
FormDataEntry readFormDataEntry(const JSObject& object, std::size_t index)
{
    const JSValue* typeValue = object.find("type");
    // A missing or unknown type returns the skipped entry before any field is asked for, so such
    // an entry never fails for lacking "key" or "value".
    const std::string* type = typeValue ? typeValue->as<std::string>() : nullptr;
    FormDataEntry entry;
    if (type && *type == "string")
        entry.kind = FormDataEntry::Kind::text;
    else if (type && *type == "base64File")
        entry.kind = FormDataEntry::Kind::file;
    else
        return entry;
    auto require = [&](const char* name) {
        const JSValue* member = object.find(name);
        if (!member)
            fail("FormData entry " + std::to_string(index) + " of type \"" + *type + "\" lacks \"" + name + "\"");
        // Not null, because getRequestDataFromFormData runs holdsOnlyText on every entry first.
        // Without that check a number here would become a null pointer that the encoder
        // dereferences.
        return member->as<std::string>(); // every member is text
    };
    entry.key = require("key");
    entry.value = require("value");
    if (entry.kind == FormDataEntry::Kind::file) {
        entry.fileName = require("fileName");
        entry.contentType = require("contentType");
    }
    return entry;
}

} // namespace

void KeelsonUrlRequest::setRequestBody(const JSValue& body, std::string_view dataType)
{
    // This is a copy, so it stays as it was while multipartBoundary replaces the header during
    // encoding. Without the header the body is not even looked at, so a malformed one does not
    // throw.
    auto contentType = getRequestHeader("Content-Type");
    if (!contentType)
        return;
    if (auto data = getRequestData(body, *contentType, dataType))
        request_.body = std::move(*data);
}

std::optional<platform::Bytes> KeelsonUrlRequest::getRequestData(const JSValue& body, const std::string& contentType,
                                                                 std::string_view dataType)
{
    // The data type is tested ahead of the body's own type: base64 is itself text, and the text
    // branch below would send it undecoded.
    if (dataType == "file") {
        const auto* text = body.as<std::string>();
        if (!text)
            fail("[ data ] argument could not be parsed as string");
        return platform::Base64::decode(*text);
    }
    // The content type is not tested here, so any value can lead to a multipart body; one without
    // "=" is then replaced by multipartBoundary.
    if (dataType == "formData")
        return getRequestDataFromFormData(body, contentType);
    // Text the page has already serialized, such as {"a":1}, goes out as it is. It must be caught
    // before the JSON branch, which accepts only objects and arrays and would throw.
    if (const auto* text = body.as<std::string>())
        return getRequestDataAsString(*text);
    // The types are searched for within the header's value, so parameters do no harm:
    // "application/json; charset=utf-8" still selects JSON.
    if (contentType.find("application/json") != std::string::npos)
        return getRequestDataAsJson(body);
    if (contentType.find("application/x-www-form-urlencoded") != std::string::npos)
        return getRequestDataAsFormUrlEncoded(body);
    if (contentType.find("multipart/form-data") != std::string::npos)
        return getRequestDataAsMultipartFormData(body, contentType);
    fail("[ data ] argument could not be parsed for content type [ " + contentType + " ]");
}

platform::Bytes KeelsonUrlRequest::getRequestDataAsJson(const JSValue& body)
{
    // A bare number, boolean or null is refused here with a serializationError; what the writer
    // itself refuses is thrown below under JSONErrorDomain with the writer's own message.
    if (!body.is<JSObject>() && !body.is<JSArray>())
        fail("[ data ] argument for request of content-type [ application/json ] must be serializable to JSON");
    auto written = writeJSON(body);
    if (!written)
        throw HttpRequestBuildError(platform::Error{JSONErrorDomain, 0, written.error()});
    return bytesOf(*written);
}

platform::Bytes KeelsonUrlRequest::getRequestDataAsString(const std::string& body) { return bytesOf(body); }

platform::Bytes KeelsonUrlRequest::getRequestDataAsFormUrlEncoded(const JSValue& body)
{
    const auto* object = body.as<JSObject>();
    if (!object)
        fail("[ data ] argument for request with content-type [ application/x-www-form-urlencoded ] may only be a "
             "plain javascript object");
    std::string text;
    // {"a": "x", "b": 5} gives "a=x&b=": a member that is not text keeps its name and gets an
    // empty value.
    for (const auto& [key, value] : *object) {
        // Each pair adds at least "=", so the text is empty only before the first pair, even when
        // a key is empty.
        if (!text.empty())
            text += '&';
        const auto* valueText = value.as<std::string>();
        text += platform::PercentEncoding::encodeFormComponent(key) + "=" +
            (valueText ? platform::PercentEncoding::encodeFormComponent(*valueText) : "");
    }
    return bytesOf(text);
}

platform::Bytes KeelsonUrlRequest::getRequestDataAsMultipartFormData(const JSValue& body,
                                                                     const std::string& contentType)
{
    const auto* object = body.as<JSObject>();
    if (!object)
        fail("[ data ] argument for request with content-type [ multipart/form-data ] may only be a plain "
             "javascript object");
    // Asked for once, before any part is written: without a boundary in the content type each call
    // would make a new one, and the delimiters would not match.
    std::string boundary = multipartBoundary(contentType);
    std::string data;
    // Each part opens with the line break that ends the part before it, so a value is followed
    // directly by the next delimiter's CRLF. Members that are not text are left out altogether.
    for (const auto& [key, value] : *object)
        if (const auto* text = value.as<std::string>())
            data += "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" + *text;
    // With no text member the body is just this closing delimiter.
    data += "\r\n--" + boundary + "--\r\n";
    return bytesOf(data);
}

platform::Bytes KeelsonUrlRequest::getRequestDataFromFormData(const JSValue& body, const std::string& contentType)
{
    const auto* entries = body.as<JSArray>();
    // The whole list is checked before anything is encoded, so the loop below can dereference each
    // entry as an object. An empty array passes and yields only the closing delimiter.
    bool wellFormed = entries && std::all_of(entries->begin(), entries->end(), [](const JSValue& entry) {
                          const auto* object = entry.as<JSObject>();
                          return object && holdsOnlyText(*object);
                      });
    if (!wellFormed)
        fail("Data must be an array for FormData");
    std::string boundary = multipartBoundary(contentType);
    std::string data;
    for (std::size_t index = 0; index < entries->size(); ++index) {
        // The index counts from 0 and includes skipped entries, so an error names the entry's
        // position in the page's own array.
        FormDataEntry entry = readFormDataEntry(*(*entries)[index].as<JSObject>(), index);
        // Here the line break follows each part instead of leading it, so the body begins with the
        // delimiter. The head is added only inside the branches, so a skipped entry leaves no
        // empty part.
        std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
        if (entry.kind == FormDataEntry::Kind::file) {
            // Bad base64 throws here, while for dataType "file" it only leaves the request without
            // a body.
            auto file = platform::Base64::decode(*entry.value);
            if (!file)
                fail("FormData entry " + std::to_string(index) +
                     " of type \"base64File\" holds a \"value\" that is not valid base64");
            data += head + *entry.key + "\"; filename=\"" + *entry.fileName +
                "\"\r\nContent-Type: " + *entry.contentType + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
            // The decoded bytes go in raw, as the "binary" encoding above announces; appending by
            // iterators keeps NUL bytes, which a C string would end at.
            data.append(file->begin(), file->end());
            data += "\r\n";
        } else if (entry.kind == FormDataEntry::Kind::text) {
            data += head + *entry.key + "\"\r\n\r\n" + *entry.value + "\r\n";
        }
    }
    data += "--" + boundary + "--\r\n";
    return bytesOf(data);
}

std::string KeelsonUrlRequest::multipartBoundary(const std::string& contentType)
{
    // "multipart/form-data; boundary=abc" gives "abc": everything after the last "=" is the
    // boundary, and the header stays as it is.
    auto equals = contentType.rfind('=');
    if (equals != std::string::npos)
        return contentType.substr(equals + 1);
    std::string boundary = platform::Uuid::random().toString();
    // The header must name the boundary the body is written with, or the receiver cannot split the
    // parts; so a new one goes into Content-Type before it is returned.
    overrideContentType(boundary);
    return boundary;
}

} // namespace keelson
