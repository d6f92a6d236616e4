#include "Platform/Web/MimeTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::mimeTypeForExtension;

TEST(MimeTypes, KnowsCommonWebTypesFromTheSharedDatabase)
{
    struct Case {
        std::string extension;
        std::string mimeType;
    };
    const std::vector<Case> cases = {
        {"css", "text/css"},        {"png", "image/png"},  {"svg", "image/svg+xml"},
        {"txt", "text/plain"},      {"mp3", "audio/mpeg"}, {"woff2", "font/woff2"},
        {"zip", "application/zip"}, {"PNG", "image/png"}, // the database matches extensions without regard to case
    };
    for (const auto& [extension, mimeType] : cases)
        EXPECT_EQ(mimeTypeForExtension(extension), mimeType) << extension;

    // Newer databases moved JavaScript to text/javascript.
    auto javascript = mimeTypeForExtension("js");
    ASSERT_TRUE(javascript);
    EXPECT_TRUE(*javascript == "application/javascript" || *javascript == "text/javascript") << *javascript;
}

TEST(MimeTypes, LeavesUnknownAndUncertainExtensionsToTheCaller)
{
    const std::vector<std::string> unknown = {
        "",
        "no-such-extension",
        "bin", // the database's own answer is application/octet-stream
        "png/x", // a path, not an extension
        std::string("png\0x", 5),
        // Both text/html and application/xhtml+xml claim *.html, so GIO calls its guess uncertain.
        "html",
    };
    for (const auto& extension : unknown)
        EXPECT_EQ(mimeTypeForExtension(extension), std::nullopt) << extension;
}
