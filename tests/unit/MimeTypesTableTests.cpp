/*
 * The fixed extension table is pinned by its counts and chosen rows, and so are the functions
 * built around it. mimeTypeForExtension puts the table between two kinds of system answer, a
 * certain one that beats a row and a guess that yields to it. Case matters for the table's keys
 * but not for isMediaExtension. Since the expected numbers and types are literals, a change to the
 * table has to be made here too.
 */
#include "Keelson/Web/MimeTypesTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace keelson;

TEST(MimeTypesTable, HoldsEachExtensionOnceWithTheFiftyOctetStreamRows)
{
    std::set<std::string_view> keys;
    int octetStreams = 0;
    for (const auto& entry : mimeTable) {
        // insert reports false for a key already present, so a duplicate is named here; without
        // duplicates the set's size below equals the number of rows.
        EXPECT_TRUE(keys.insert(entry.extension).second) << entry.extension;
        EXPECT_NE(entry.mimeType.find('/'), std::string_view::npos) << entry.extension;
        // The comparison adds 1 when true and 0 when false.
        octetStreams += entry.mimeType == "application/octet-stream";
    }
    EXPECT_EQ(keys.size(), 346u);
    EXPECT_EQ(octetStreams, 50);
}

TEST(MimeTypesTable, GivesTheBundleTypesOfItsFixedRows)
{
    // These are the table's own answers, not the final ones: "js" is application/x-javascript
    // here, while mimeTypeForExtension gives text/javascript. Near spellings can differ as well,
    // as "aiff" and "aif" do.
    const std::pair<const char*, const char*> rows[] = {
        {"htm", "text/html"},
        {"html", "text/html"},
        {"hxt", "text/html"},
        {"js", "application/x-javascript"},
        {"jsx", "text/jscript"},
        {"css", "text/css"},
        {"wasm", "application/wasm"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpe", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"xml", "text/xml"},
        {"txt", "text/plain"},
        {"map", "text/plain"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"aiff", "audio/aiff"},
        {"aifc", "audio/aiff"},
        {"aif", "audio/x-aiff"},
        {"mov", "video/quicktime"},
        {"qt", "video/quicktime"},
        {"ttf", "application/octet-stream"},
        {"eot", "application/octet-stream"},
        {"csv", "application/octet-stream"},
        {"bin", "application/octet-stream"},
        {"exe", "application/octet-stream"},
        {"zip", "application/x-zip-compressed"},
        {"pdf", "application/pdf"},
        {"IVF", "video/x-ivf"},
    };
    // Comparing optionals makes a missing row a plain failure instead of a read of an empty value.
    for (const auto& [extension, type] : rows)
        EXPECT_EQ(mimeTableLookup(extension), std::optional<std::string_view>(type)) << extension;
}

TEST(MimeTypesTable, KnowsNoModernWebTypesAndComparesCaseExactly)
{
    // "ivf" has no row because the table spells that key "IVF", and "PNG" none because the key is
    // "png".
    for (const char* extension : {"json", "mp4", "m4a", "webm", "webp", "woff", "woff2", "ogg", "mjs", "ivf", "PNG"})
        EXPECT_EQ(mimeTableLookup(extension), std::nullopt) << extension;
}

TEST(MimeTypeForExtension, TakesTheSystemsCertainTypeThenTheTableThenTheSystemsGuess)
{
    // For "ttf" the system is certain, so font/ttf hides the table's application/octet-stream; for
    // "t" it merely guesses, so the row's application/x-troff wins. "qqzzunknown" has neither and
    // ends as application/octet-stream, while an empty extension is text/html.
    const std::pair<const char*, const char*> cases[] = {
        {"", "text/html"},
        // The system's certain types, the web's own among them, win over the table's rows.
        {"js", "text/javascript"},
        {"ttf", "font/ttf"},
        {"xml", "application/xml"},
        {"zip", "application/zip"},
        {"json", "application/json"},
        {"ogg", "audio/ogg"},
        {"otf", "font/otf"},
        // The table's rows win over the database's guesses (it guesses Perl for "t").
        {"t", "application/x-troff"},
        {"htm", "text/html"},
        {"bin", "application/octet-stream"},
        {"IVF", "video/x-ivf"},
        // Without a row, the guess.
        {"pem", "application/x-x509-ca-cert"},
        {"qqzzunknown", "application/octet-stream"},
        {"ivf", "application/octet-stream"},
    };
    // The second round is answered from the remembered types ("IVF" and "ivf" apart).
    for (int round = 0; round < 2; ++round)
        for (const auto& [extension, type] : cases)
            EXPECT_EQ(mimeTypeForExtension(extension), type) << extension << " round " << round;
}

TEST(IsMediaExtension, MatchesTheElevenAudioAndVideoExtensionsInAnyCase)
{
    // Eleven lower-case extensions, then two of them again in other case.
    for (const char* extension :
         {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav", "MP4", "Wav"})
        EXPECT_TRUE(isMediaExtension(extension)) << extension;
    // "mp" and "mp44" show that the whole extension has to match. "aif" is not in the set although
    // "aiff" is and the table gives it an audio type.
    for (const char* extension : {"", "webm", "ogg", "aif", "mp", "mp44", "html", "png"})
        EXPECT_FALSE(isMediaExtension(extension)) << extension;
}
