#pragma once

// The user's language and region, from the process environment as gettext reads
// it for messages: LANGUAGE (its first entry), then LC_ALL, LC_MESSAGES and LANG.
//
// "en_US.UTF-8" gives language "en" and region "US". The C and POSIX locales, and
// names that do not start with a language code, give "en" with no region, the
// language those locales' messages are in.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Locale {
    // Two or three lower-case letters.
    std::string languageCode;
    // Two upper-case letters or three digits (a UN M.49 area), when the name has one.
    std::optional<std::string> regionCode;

    // Read afresh on every call, so a changed environment is seen.
    static Locale current();
    // From a POSIX locale name: language[_region][.codeset][@modifier].
    static Locale fromName(std::string_view name);

    bool operator==(const Locale&) const = default;
};

} // namespace platform
