/*
 * Checks URL parsing, splitting of queries, file URLs and the methods that derive a new URL from
 * an old one. Texts go in through Url::parse, which gives no value for what it refuses, and the
 * results are compared piece by piece or as the whole absolute string. Much of it turns on two
 * distinctions: encoded against decoded text, and an absent part against an empty one.
 */
#include "Platform/Net/Url.h"

#include <gtest/gtest.h>

using platform::Url;

namespace {

TEST(Url, ParsesAbsoluteUrlsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        const char* host;
        // -1 stands for a URL that names no port.
        int port;
        const char* path;
    } cases[] = {
        {"keelson://localhost", true, "keelson", "localhost", -1, ""},
        {"HTTPS://Example.COM:8443/a%20b?q=1#f", true, "https", "Example.COM", 8443, "/a%20b"},
        {"file:///tmp/x", true, "file", "", -1, "/tmp/x"},
        {"http://[::1]:80/", true, "http", "::1", 80, "/"},
        {"relative/path", false},
        {"", false},
        {"http://exa mple.com/", false},
        {"http://host:99999/", false},
        {"http://h\xc3\xa9.example/", false},
    };
    // The scheme is lowercased while the host keeps its case, an IPv6 host loses its brackets, and
    // the path stays percent-encoded. Among the refused texts, 99999 is above the highest port,
    // 65535. Refused cases leave the later fields unset, so the loop must skip them before
    // comparing.
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url)
            continue;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
    }
    auto full = Url::parse("https://example.com/p?q=1#frag");
    EXPECT_EQ(full->query(), "q=1");
    EXPECT_EQ(full->fragment(), "frag");
    EXPECT_EQ(Url::parse("https://example.com/")->query(), std::nullopt);
}

TEST(Url, SplitsTheQueryIntoDecodedItemsInOrder)
{
    using Item = Url::QueryItem;
    auto items = [](const char* text) { return Url::parse(text)->queryItems(); };
    // A failed ASSERT leaves only this lambda, which is enough to keep the loop from indexing past
    // the shorter list.
    auto same = [](const std::vector<Item>& actual, const std::vector<Item>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].name, expected[i].name) << i;
            EXPECT_EQ(actual[i].value, expected[i].value) << i;
        }
    };
    same(items("keelson://h/p"), {});
    // A bare "?" gives one item with an empty name and no value, while a URL without "?" gives no
    // items.
    same(items("keelson://h/p?"), {{"", std::nullopt}});
    // The text is split before it is decoded, so the encoded "&" and "=" stay inside the first
    // value. Repeated names are kept.
    same(items("keelson://h/p?u=https%3A%2F%2Fa.example%2Fx%3Fq%3D1%26r%3D2&u=second"),
         {{"u", "https://a.example/x?q=1&r=2"}, {"u", "second"}});
    // Only the first "=" separates name from value, and "+" is not turned into a space. "flag" has
    // no value, "empty=" has an empty one.
    same(items("keelson://h/p?flag&a=b=c&plus=1+2&empty="),
         {{"flag", std::nullopt}, {"a", "b=c"}, {"plus", "1+2"}, {"empty", ""}});
    // %FF does not decode to UTF-8, so the item stays but has no value.
    same(items("keelson://h/p?bytes=%FF&a%2Fb=%2F"), {{"bytes", std::nullopt}, {"a/b", "/"}});
}

TEST(Url, FileUrlsEncodeAndDecodeTheirPath)
{
    Url url = Url::fileUrl("/data/my game/100%/é.html");
    // The percent sign itself becomes %25; left bare, it could not be told from an escape on the
    // way back.
    EXPECT_EQ(url.absoluteString(), "file:///data/my%20game/100%25/%C3%A9.html");
    EXPECT_TRUE(url.isFileUrl());
    EXPECT_EQ(url.filePath(), "/data/my game/100%/é.html");
}

TEST(Url, AppendingAPathComponentPutsOneSlashAndKeepsTheRest)
{
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    } cases[] = {
        {"keelson://localhost", "index.html", "keelson://localhost/index.html"},
        {"keelson://localhost/", "/start/page", "keelson://localhost/start/page"},
        {"https://h.example/app?x=1", "a b", "https://h.example/app/a%20b?x=1"},
        {"file:///bundle", "sub/index.html", "file:///bundle/sub/index.html"},
    };
    // The component is encoded and goes in before the query, and slashes inside it still separate
    // folders.
    for (const auto& c : cases)
        EXPECT_EQ(Url::parse(c.base)->appendingPathComponent(c.component).absoluteString(), c.expected) << c.base;
}

TEST(Url, WithQueryReplacesOnlyTheQueryAndRefusesTextsAQueryCannotHold)
{
    Url url = *Url::parse("https://user@h.example:8443/a%20b?old=1#frag");
    // The new query is taken as already encoded: %20 does not become %2520.
    EXPECT_EQ(url.withQuery("q=a%20b&r=/?:@")->absoluteString(),
              "https://user@h.example:8443/a%20b?q=a%20b&r=/?:@#frag");
    // An empty query keeps its "?", no query drops it.
    EXPECT_EQ(url.withQuery("")->absoluteString(), "https://user@h.example:8443/a%20b?#frag");
    EXPECT_EQ(url.withQuery(std::nullopt)->absoluteString(), "https://user@h.example:8443/a%20b#frag");
    for (const char* query : {"a b", "a#b", "[x]", "é"})
        EXPECT_EQ(url.withQuery(query), std::nullopt) << query;
}

} // namespace
