/*
 * Encodes and decodes percent escapes byte by byte. Each character set is a lookup table built at
 * compile time, and encoding copies a byte or escapes it as the table says. The decoders share
 * decodeBytes and differ in what they do with its result: decode refuses bytes that are not UTF-8,
 * while decodePath falls back to the undecoded text.
 */
#include "Platform/Net/PercentEncoding.h"

#include "Platform/Text/UnicodeText.h"

#include <glib.h>

#include <array>

namespace platform {

namespace {

using ByteSet = std::array<bool, 256>;

// Works on its own copy of the table, so one set can be derived from another; allowed = false
// takes characters out.
constexpr ByteSet with(ByteSet set, std::string_view characters, bool allowed = true)
{
    for (char c : characters)
        set[static_cast<unsigned char>(c)] = allowed;
    return set;
}

constexpr std::string_view asciiLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr ByteSet unreserved = with(with({}, asciiLettersAndDigits), "-._~");
constexpr ByteSet pchar = with(unreserved, "!$&'()*+,;=:@");
constexpr ByteSet pathSet = with(pchar, "/");
constexpr ByteSet querySet = with(pchar, "/?");
constexpr ByteSet queryItemSet = with(querySet, "&=+", false);
constexpr ByteSet formSet = with(with({}, asciiLettersAndDigits), "*-._");

const ByteSet& bytesOf(PercentEncodingSet set)
{
    switch (set) {
    case PercentEncodingSet::urlQueryAllowed:
        return querySet;
    case PercentEncodingSet::urlPathAllowed:
        return pathSet;
    case PercentEncodingSet::urlQueryItemAllowed:
        return queryItemSet;
    case PercentEncodingSet::formAllowed:
        break;
    }
    return formSet;
}

void appendEncoded(std::string& out, char c, const ByteSet& allowed)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // char may be signed, and a negative value would index outside the table. Byte 0xC3 splits
    // into 12 and 3 and becomes "%C3".
    auto byte = static_cast<unsigned char>(c);
    if (allowed[byte]) {
        out += c;
        return;
    }
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

} // namespace

bool PercentEncoding::allows(PercentEncodingSet set, unsigned char byte) { return bytesOf(set)[byte]; }

// A percent sign is in none of the sets, so text that is already encoded is encoded again: "%20"
// becomes "%2520".
std::string PercentEncoding::encode(std::string_view text, PercentEncodingSet set)
{
    const ByteSet& allowed = bytesOf(set);
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text)
        appendEncoded(encoded, c, allowed);
    return encoded;
}

std::string PercentEncoding::queryItem(std::string_view name, std::string_view value)
{
    return encode(name, PercentEncodingSet::urlQueryItemAllowed) + "=" +
        encode(value, PercentEncodingSet::urlQueryItemAllowed);
}

std::string PercentEncoding::encodeFormComponent(std::string_view text)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        // A space is caught before the set would make it "%20"; a real plus sign is not in formSet
        // and becomes "%2B", so the two stay distinct.
        if (c == ' ')
            encoded += '+';
        else
            appendEncoded(encoded, c, formSet);
    }
    return encoded;
}

std::optional<std::string> PercentEncoding::decodeBytes(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // The bound covers both digits. In "%41" i is 0 and 2 < 3 holds, so high is 4, low is 1
        // and the byte is 65, "A"; in "%4" 2 < 2 fails and the text is refused.
        int high = i + 2 < text.size() ? g_ascii_xdigit_value(text[i + 1]) : -1;
        int low = high >= 0 ? g_ascii_xdigit_value(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string PercentEncoding::decodePath(std::string_view path)
{
    auto decoded = decodeBytes(path);
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::string(path);
    return std::move(*decoded);
}

std::optional<std::string> PercentEncoding::decode(std::string_view text)
{
    auto decoded = decodeBytes(text);
    if (!decoded || !isUtf8(*decoded))
        return std::nullopt;
    return decoded;
}

} // namespace platform
