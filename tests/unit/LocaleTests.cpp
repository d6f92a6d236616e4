/*
 * Locale::fromName is checked for splitting a POSIX locale name into a language and an optional
 * region, and Locale::current for choosing that name from the environment. Tests of current use
 * the LocaleEnvironment fixture so that each begins with the four locale variables unset, then set
 * what they need through GLib.
 */
#include "Platform/App/Locale.h"
#include "tests/support/ClearedEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using platform::Locale;

namespace platform {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Locale. A failure then prints "en_US", or "en" without a region.
void PrintTo(const Locale& locale, std::ostream* out)
{
    *out << locale.languageCode << (locale.regionCode ? "_" + *locale.regionCode : "");
}
} // namespace platform

namespace {

// The locale variables unset for each test, and the caller's put back afterwards.
class LocaleEnvironment : public testing::Test {
private:
    // GoogleTest builds a new fixture for each test, so the lifetime of this member spans exactly
    // one test body.
    testing_support::ClearedEnvironment cleared_{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
};

} // namespace

TEST(Locale, ReadsLanguageAndRegionFromPosixLocaleNames)
{
    struct Case {
        std::string name;
        Locale expected;
    };
    // A region is two letters or three digits: "419" is kept, while "USA" is dropped and its
    // language stays. A language that does not fit, as in "e1_US" or "english", gives plain "en"
    // and loses its region too. Case is normalized, so "EN_gb" becomes en and GB.
    const std::vector<Case> cases = {
        {"en_US.UTF-8", {"en", "US"}},
        {"de_DE@euro", {"de", "DE"}},
        {"pt_BR", {"pt", "BR"}},
        {"sr_RS.UTF-8@latin", {"sr", "RS"}},
        {"ast_ES", {"ast", "ES"}},
        {"es_419", {"es", "419"}},
        {"EN_gb", {"en", "GB"}},
        {"fr", {"fr", std::nullopt}},
        {"fr.UTF-8", {"fr", std::nullopt}},
        {"en_USA", {"en", std::nullopt}}, // not a region code
        {"C", {"en", std::nullopt}},
        {"C.UTF-8", {"en", std::nullopt}},
        {"POSIX", {"en", std::nullopt}},
        {"", {"en", std::nullopt}},
        {"english", {"en", std::nullopt}},
        {"e1_US", {"en", std::nullopt}},
    };
    for (const auto& [name, expected] : cases) {
        Locale locale = Locale::fromName(name);
        EXPECT_EQ(locale.languageCode, expected.languageCode) << name;
        EXPECT_EQ(locale.regionCode, expected.regionCode) << name;
    }
}

TEST_F(LocaleEnvironment, FollowsTheVariablesInGettextOrder)
{
    struct Step {
        const char* variable;
        const char* value;
        Locale expected;
    };
    // Each step sets one more variable, of higher precedence than the ones before.
    const std::vector<Step> steps = {
        {"LANG", "fr_CA.UTF-8", {"fr", "CA"}},
        {"LC_MESSAGES", "de_AT.UTF-8", {"de", "AT"}},
        {"LC_ALL", "ja_JP.UTF-8", {"ja", "JP"}},
        {"LANGUAGE", "it:en_GB", {"it", std::nullopt}},
    };
    EXPECT_EQ(Locale::current(), (Locale{"en", std::nullopt}));
    for (const auto& [variable, value, expected] : steps) {
        g_setenv(variable, value, TRUE);
        EXPECT_EQ(Locale::current(), expected) << variable << "=" << value;
    }
}

TEST_F(LocaleEnvironment, SeesTheEnvironmentChangeBetweenCalls)
{
    g_setenv("LANG", "C", TRUE);
    EXPECT_EQ(Locale::current(), (Locale{"en", std::nullopt}));
    // TRUE overwrites the value already set; with FALSE the variable would stay "C". A result
    // remembered from the first call would fail the next check.
    g_setenv("LANG", "nb_NO.UTF-8", TRUE);
    EXPECT_EQ(Locale::current(), (Locale{"nb", "NO"}));
    g_setenv("LANG", "POSIX", TRUE);
    EXPECT_EQ(Locale::current(), (Locale{"en", std::nullopt}));
}
