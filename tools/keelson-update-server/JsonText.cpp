/*
 * Wraps RapidJSON so that callers get optionals and strings instead of parse errors, buffers and
 * member iterators.
 */
#include "JsonText.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace update_server {

std::optional<rapidjson::Document> parseJson(std::string_view text)
{
    rapidjson::Document document;
    // The iterative parser does not recurse per nesting level, so deeply nested input cannot
    // exhaust the call stack.
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
    document.Parse<flags>(text.data(), text.size());
    if (document.HasParseError())
        return std::nullopt;
    return document;
}

std::string jsonText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::optional<std::string> textMember(const rapidjson::Value& object, const char* key)
{
    // FindMember requires an object; a body such as [1] ends here.
    if (!object.IsObject())
        return std::nullopt;
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString())
        return std::nullopt;
    // The explicit length keeps text that follows an embedded null character.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

} // namespace update_server
