// The checks a manifest entry's file name and hash pass before they become paths.

#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"

#include <gtest/gtest.h>

using tidewell::isSha256Hex;
using tidewell::pathInsideBundle;

namespace {

TEST(ManifestEntryPaths, NamesInsideTheBundleResolveBelowIt)
{
    // Dot segments are resolved within the name: in "js/../css/app.css" the step up cancels js and
    // leaves "css/app.css". Two dots climb only as a whole segment, so "..data" is an ordinary
    // name.
    const std::pair<const char*, const char*> inside[] = {
        {"index.html", "index.html"},         {"js/app.js", "js/app.js"},   {"./js//app.js", "js/app.js"},
        {"js/../css/app.css", "css/app.css"}, {"a/b/../../c.txt", "c.txt"}, {"..data", "..data"},
        {"js\\..\\..\\x", "js\\..\\..\\x"}, // a backslash is part of a name here
    };
    for (const auto& [name, path] : inside) {
        SCOPED_TRACE(name);
        auto resolved = pathInsideBundle(name);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->string(), path);
    }
}

TEST(ManifestEntryPaths, NamesLeadingOutOrNamingNoFileHaveNoPath)
{
    // Depth decides: "a/./../.." goes down one level and up two, so it leaves the bundle. "js/"
    // and "js/.." stay inside but name a directory, not a file.
    for (const char* name :
         {"", "/etc/passwd", "//x", "..", "../x", "js/../../x", "a/./../..", ".", "./", "js/", "js/.", "js/.."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(pathInsideBundle(name));
    }
}

TEST(ManifestEntryHashes, OnlySixtyFourHexadecimalDigitsAreASha256)
{
    const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    EXPECT_TRUE(isSha256Hex(digest));
    EXPECT_TRUE(isSha256Hex("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"));
    // Lengths 0, 63 and 65 come first; the rest have 64 characters and fail by content alone. The
    // slash is the character just below "0" in ASCII, which tests the edge of the digit range.
    for (const std::string& hash : {std::string(), digest.substr(1), digest + "0", digest.substr(1) + "g",
                                    digest.substr(2) + "/.", std::string(64, ' ')}) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(isSha256Hex(hash));
    }
}

} // namespace
