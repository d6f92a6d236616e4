#include "Platform/Web/MimeTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::mimeTypeForExtension;
using platform::MimeTypeGuess;

TEST(MimeTypes, GivesTheWebsOwnTypesFirstThenTheSharedDatabasesGuess)
{
    struct Case {
        std::string extension;
        MimeTypeGuess guess;
    };
    const std::vector<Case> cases = {
        // Where Debian 12's database has no type, is unsure, or means something else
        // (an OpenDocument formula template for otf).
        {"wasm", {"application/wasm", true}},
        {"json", {"application/json", true}},
        {"opus", {"audio/ogg", true}},
        {"otf", {"font/otf", true}},
        {"Json", {"application/json", true}},
        // Where the database has another name for the same type.
        {"js", {"text/javascript", true}},
        // The database, which matches extensions without regard to case.
        {"css", {"text/css", true}},
        {"png", {"image/png", true}},
        {"PNG", {"image/png", true}},
        {"mp3", {"audio/mpeg", true}},
        {"zip", {"application/zip", true}},
        // Both text/html and application/xhtml+xml claim *.html.
        {"html", {"text/html", false}},
    };
    for (const auto& [extension, guess] : cases)
        EXPECT_EQ(mimeTypeForExtension(extension), guess) << extension;
}

TEST(MimeTypes, LeavesUnknownExtensionsToTheCaller)
{
    const std::vector<std::string> unknown = {
        "",
        "no-such-extension",
        "bin", // the database's own answer is application/octet-stream
        "png/x", // a path, not an extension
        std::string("png\0x", 5),
        "json/x",
    };
    for (const auto& extension : unknown)
        EXPECT_EQ(mimeTypeForExtension(extension), std::nullopt) << extension;
}
