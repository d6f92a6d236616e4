/*
 * Holds two quick string functions to the results of the general code: plainRequest against a full
 * URL parse with path decoding, and fileNameExtension against std::filesystem. The request table
 * states which URLs the quick way accepts; only accepted ones go on to be compared.
 */
#include "Keelson/Web/FileNameExtension.h"
#include "Keelson/Web/PlainRequest.h"
#include "Platform/Net/PercentEncoding.h"
#include "Platform/Net/Url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace keelson;

namespace {

struct RequestCase {
    const char* url;
    bool plain; // whether the short cut takes it
};

// Requests the page makes: every one the short cut takes must give the scheme and
// request path the full parse and decoding give.
const RequestCase requestCases[] = {
    {"keelson://localhost/assets/js/part3/file12.js", true},
    {"keelson://localhost/index.html", true},
    {"keelson://localhost/", false},
    {"keelson://localhost/game/level-2", true},
    {"keelson://localhost/a_b/c~d/E.F.png", true},
    {"keelson://cdn.example-1.test/app.js", true},
    {"https://localhost/app.js", true},
    {"keelson://localhost/_keelson_file_/data/user/save.json", true},
    {"keelson://localhost/_keelson_http_interceptor_/?u=https%3A%2F%2Fexample.test%2F", false},
    {"keelson://localhost/_keelson_http_interceptor_/x", true},
    {"keelson://localhost/my%20file.js", false},
    {"keelson://localhost/%2e%2e/secret.txt", false},
    {"keelson://localhost/a%2Fb.js", false},
    {"keelson://localhost/../secret.txt", false},
    {"keelson://localhost/assets/../index.html", false},
    {"keelson://localhost/./index.html", false},
    {"keelson://localhost/assets/..", false},
    {"keelson://localhost/.well-known/x.json", true},
    {"keelson://localhost//double.js", false},
    {"keelson://localhost/dir/", false},
    {"keelson://localhost/app.js?v=3", false},
    {"keelson://localhost/app.js#top", false},
    {"keelson://localhost:8080/app.js", false},
    {"keelson://user@localhost/app.js", false},
    {"keelson://LocalHost/app.js", false},
    {"KEELSON://localhost/app.js", false},
    {"keelson://localhost", false},
    {"keelson:///app.js", false},
    {"keelson:/app.js", false},
    {"/app.js", false},
    {"://localhost/app.js", false},
    {"1keelson://localhost/app.js", false},
    {"kee-lson://localhost/app.js", false},
    {"keelson://localhost/caf\xc3\xa9.js", false},
    {"keelson://localhost/a b.js", false},
    {"keelson://[::1]/app.js", false},
};

TEST(PlainRequest, GivesTheSchemeAndPathOfTheFullParseForEveryRequestItTakes)
{
    // Refused are URLs with escapes, dot segments, empty segments, a query, a fragment, a port, a
    // user or capitals in the scheme or host. A leading dot alone is no dot segment, so
    // /.well-known/x.json is taken.
    for (const auto& request : requestCases) {
        SCOPED_TRACE(request.url);
        auto plain = plainRequest(request.url);
        EXPECT_EQ(plain.has_value(), request.plain);
        // A refusal leaves nothing to compare, so a row such as "/app.js" never reaches the full
        // parse.
        if (!plain)
            continue;
        auto parsed = platform::Url::parse(request.url);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(plain->scheme, parsed->scheme());
        EXPECT_EQ(plain->path, platform::PercentEncoding::decodePath(parsed->path()));
    }
}

TEST(FileNameExtension, IsTheExtensionTheFilesystemLibraryGives)
{
    // A leading dot starts a name, not an extension: /a/.hidden gives nothing, /a/.hidden.js gives
    // .js. Only the last dot of the last component counts, so b.tar.gz gives .gz and /a.d/b
    // nothing, while b. gives a lone dot.
    for (const char* path : {"/a/b.js", "/a/b.tar.gz", "/a/b", "/a.d/b", "/a/.hidden", "/a/.hidden.js", "/a/b.", "/a/.",
                             "/a/..", "/a/...", "/a/b/", "", "b.css", "/", "/a/..b", "/_keelson_file_/x.JSON"}) {
        SCOPED_TRACE(path);
        // The expected value is computed, so a new path only has to be added to the list.
        EXPECT_EQ(fileNameExtension(path), std::filesystem::path(path).extension().string());
    }
}

} // namespace
