// ISO 8601: an accepted text gives the same time under the fraction policy that
// fits it, formats to a text that reads back as that time, and GLib's more lenient
// reader, given the same text, finds the same time.

#include "Platform/Text/Iso8601.h"

#include <glib.h>

#include <cstdlib>
#include <string>

using platform::Iso8601;

namespace {

std::size_t fractionDigits(const std::string& text)
{
    auto dot = text.find('.');
    if (dot == std::string::npos)
        return 0;
    auto end = text.find_first_not_of("0123456789", dot + 1);
    return end - dot - 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = Iso8601::parse(text);
    bool hasFraction = text.find('.') != std::string::npos;
    auto strict = Iso8601::parse(
        text, hasFraction ? Iso8601::FractionalSeconds::required : Iso8601::FractionalSeconds::forbidden);
    auto contrary = Iso8601::parse(
        text, hasFraction ? Iso8601::FractionalSeconds::forbidden : Iso8601::FractionalSeconds::required);
    if (strict != parsed || contrary)
        std::abort();
    if (!parsed)
        return 0;

    if (Iso8601::parse(Iso8601::formatWithFractionalSeconds(*parsed)) != parsed)
        std::abort();
    if (Iso8601::parse(Iso8601::format(*parsed)) != std::chrono::floor<std::chrono::seconds>(*parsed))
        std::abort();

    // GLib reads the seconds as a double: past nine fraction digits it gives up or
    // rounds (59.919999999999999 becomes .920, where the text says .919...), so it
    // is a reference only up to nine digits.
    if (fractionDigits(text) > 9)
        return 0;
    GDateTime* reference = g_date_time_new_from_iso8601(text.c_str(), nullptr);
    if (!reference)
        std::abort();
    std::int64_t referenceMilliseconds =
        g_date_time_to_unix(reference) * 1000 + g_date_time_get_microsecond(reference) / 1000;
    g_date_time_unref(reference);
    if (referenceMilliseconds != parsed->time_since_epoch().count())
        std::abort();
    return 0;
}
