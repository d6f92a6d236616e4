/*
 * Reduces a POSIX locale name to a language and an optional region, checking the form of each part
 * but not whether such a code exists.
 */
#include "Platform/App/Locale.h"

#include <glib.h>

#include <algorithm>

namespace platform {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string changeCase(std::string_view text, bool upper)
{
    std::string result(text);
    // The GLib ASCII forms ignore the process's C locale, so codes change case the same way
    // everywhere.
    for (char& c : result)
        c = upper ? g_ascii_toupper(c) : g_ascii_tolower(c);
    return result;
}

bool isRegion(std::string_view text)
{
    return (text.size() == 2 && std::all_of(text.begin(), text.end(), isAsciiLetter)) ||
        (text.size() == 3 && std::all_of(text.begin(), text.end(), isAsciiDigit));
}

} // namespace

Locale Locale::fromName(std::string_view name)
{
    // "en_US.UTF-8" becomes "en_US"; with neither mark present the whole name stays.
    name = name.substr(0, name.find_first_of(".@"));
    auto separator = name.find('_');
    std::string_view language = name.substr(0, separator);
    bool isLanguage =
        (language.size() == 2 || language.size() == 3) && std::all_of(language.begin(), language.end(), isAsciiLetter);
    // "C" is too short and "POSIX" too long to be a language code.
    if (!isLanguage)
        return Locale{"en", std::nullopt};

    Locale locale{changeCase(language, false), std::nullopt};
    // A malformed region is dropped and the language kept: "de_Latn" gives "de" alone.
    if (separator != std::string_view::npos && isRegion(name.substr(separator + 1)))
        locale.regionCode = changeCase(name.substr(separator + 1), true);
    return locale;
}

Locale Locale::current()
{
    // GLib orders the candidates by preference, the full name first, and looks the
    // environment up again whenever it has changed.
    const gchar* const* names = g_get_language_names();
    return fromName(names[0] ? names[0] : "C");
}

} // namespace platform
