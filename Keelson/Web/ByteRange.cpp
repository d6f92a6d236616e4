/*
 * Cuts the header value at its first "=" and the dash after it, then reads both bounds as signed
 * 64-bit numbers. A bound that is no number falls back to the file's edge, while one too large is
 * an error. Order and file size are checked last, so the check covers the fallbacks too.
 */
#include "Keelson/Web/ByteRange.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace keelson {

namespace {

enum class Reading { number, notNumber, overflow };

Reading readInteger(std::string_view text, std::int64_t& value)
{
    // std::from_chars accepts no leading "+", so it is cut off first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return Reading::notNumber;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return Reading::overflow;
    // The whole text must be used up: "12a" stops at the "a" and is no number.
    if (error != std::errc{} || end != text.data() + text.size())
        return Reading::notNumber;
    return Reading::number;
}

} // namespace

platform::Result<ByteRange, ByteRangeProblem> parseByteRange(std::string_view value, std::int64_t fileSize)
{
    auto equals = value.find('=');
    if (equals == std::string_view::npos)
        return platform::unexpected(ByteRangeProblem::malformed);
    auto rangeSet = value.substr(equals + 1);
    rangeSet = rangeSet.substr(0, rangeSet.find('='));
    auto dash = rangeSet.find('-');
    auto startText = rangeSet.substr(0, dash);
    std::optional<std::string_view> endText;
    if (dash != std::string_view::npos) {
        auto rest = rangeSet.substr(dash + 1);
        // A list is not split: "bytes=0-4,10-20" gives the end text "4,10", no number, so the
        // range runs to the last byte.
        endText = rest.substr(0, rest.find('-'));
    }

    ByteRange range;
    switch (readInteger(startText, range.start)) {
    case Reading::overflow:
        return platform::unexpected(ByteRangeProblem::overflow);
    case Reading::notNumber:
        range.start = 0;
        break;
    case Reading::number:
        break;
    }
    range.end = fileSize - 1;
    if (endText) {
        std::int64_t end = 0;
        switch (readInteger(*endText, end)) {
        case Reading::overflow:
            return platform::unexpected(ByteRangeProblem::overflow);
        case Reading::notNumber:
            break;
        case Reading::number:
            range.end = end;
            break;
        }
    }
    // An empty file satisfies no range: with size 0, "bytes=0-" has end -1, before start 0.
    if (range.end < range.start || range.start >= fileSize)
        return platform::unexpected(ByteRangeProblem::unsatisfiable);
    return range;
}

} // namespace keelson
