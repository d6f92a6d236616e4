#pragma once

// Percent-encoding (RFC 3986 section 2.1) with the named sets of characters that
// may stay as they are. Everything works on bytes: a byte outside the set, every
// byte of a non-ASCII UTF-8 character among them, becomes "%" and two upper-case
// hexadecimal digits.
//
//   urlQueryAllowed      what a query may hold: pchar, "/" and "?" (section 3.4)
//   urlPathAllowed       what a path may hold: pchar and "/" (section 3.3)
//   urlQueryItemAllowed  one name or value of a query's name=value items: the query
//                        set without "&", "=" (the items' separators) and "+"
//                        (which servers read as a space in a query)
//   formAllowed          one name or value of an application/x-www-form-urlencoded
//                        body (WHATWG URL, "application/x-www-form-urlencoded
//                        percent-encode set"): ASCII letters and digits, "*-._"
//
// pchar = unreserved ("A-Z a-z 0-9 - . _ ~") / sub-delims ("! $ & ' ( ) * + , ; =")
//         / ":" / "@"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class PercentEncodingSet { urlQueryAllowed, urlPathAllowed, urlQueryItemAllowed, formAllowed };

class PercentEncoding {
public:
    PercentEncoding() = delete;

    static bool allows(PercentEncodingSet set, unsigned char byte);
    static std::string encode(std::string_view text, PercentEncodingSet set);
    // "name=value", each side in the query-item set.
    static std::string queryItem(std::string_view name, std::string_view value);
    // One name or value of a form body: the form set, with a space as "+".
    static std::string encodeFormComponent(std::string_view text);

    // The bytes the escapes stand for; nullopt when a "%" is not followed by two
    // hexadecimal digits.
    static std::optional<std::string> decodeBytes(std::string_view text);
    // As decodeBytes, and nullopt too when the bytes are not UTF-8 text.
    static std::optional<std::string> decode(std::string_view text);
    // A URL path as the file path it names: decoded, or the path as it is when an
    // escape is malformed or stands for a NUL byte (a file name cannot hold one, and
    // the system would read the name only up to it).
    static std::string decodePath(std::string_view path);
};

} // namespace platform
