/*
 * Checks the cookie storage from parsing to disk: Set-Cookie fields become cookies of the
 * answering URL, cookies enter the storage with or without a page URL, and lookups by URL apply
 * the domain, path and Secure rules. The parsing and matching tests work on values or on a storage
 * without a file, while the fixture's tests give it a file in a temporary folder and open a second
 * storage on it to see what was written. The shared storage is process-wide state, so one test
 * configures it and then swaps it for an empty one, and its misuse is tried in death tests.
 */
#include "Platform/Net/CookieStorage.h"
#include "Platform/Threads/Dispatch.h"
#include "tests/support/CookieTesting.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testing_support::cookie;
using testing_support::secondsFromNow;
using testing_support::url;

namespace {

// Order and duplicates are kept, so comparing the result also checks the listing order and reveals
// a cookie stored twice.
std::vector<std::string> namesOf(const std::vector<Cookie>& cookies)
{
    std::vector<std::string> names;
    for (const auto& each : cookies)
        names.push_back(each.name);
    return names;
}

// Only the path is put together here; the Library/Cookies folders are left for the storage to
// create. The folder member has to come before the file member, whose initializer reads it.
class CookieStorageTest : public testing::Test {
protected:
    testing_support::TemporaryDirectory folder;
    std::filesystem::path file = folder.path() / "Library" / "Cookies" / "cookies.sqlite";
};

// Every expected cookie carries the host and path that the page URL supplies: without a Path
// attribute, /shop/cart gives /shop, the part before the last slash. A host without a leading dot
// marks a host-only cookie, and ".example.com" one that subdomains share.
TEST(CookieParsing, SetCookieFieldsBecomeCookiesOfTheAnsweringUrl)
{
    const std::string page = "http://www.example.com/shop/cart";
    Cookie hostOnly = cookie("a", "1", "www.example.com", "/shop");
    Cookie domainWide = cookie("a", "1", ".example.com", "/");
    Cookie attributed = cookie("id", "x y", "www.example.com", "/shop");
    // Midnight UTC of the day plus 7 h 28 min, the same instant as "07:28:00 GMT" in the field
    // below.
    attributed.expires = std::chrono::sys_days{std::chrono::year{2037} / 10 / 21} + 7h + 28min;
    attributed.httpOnly = true;
    attributed.secure = true;
    attributed.sameSite = CookieSameSite::lax;
    Cookie strict = cookie("s", "1", "www.example.com", "/shop");
    strict.sameSite = CookieSameSite::strict;
    Cookie nameless = cookie("", "token", "www.example.com", "/shop");

    struct Case {
        std::string field;
        std::optional<Cookie> expected;
    };
    const std::vector<Case> cases = {
        {"a=1", hostOnly}, // host-only, default path of /shop/cart
        {"a=1; Domain=example.com; Path=/", domainWide}, // opened to the subdomains
        {"a=1; Domain=.example.com; Path=/", domainWide}, // a leading dot is the same
        {"a=1; Domain=other.com", std::nullopt}, // not the answering host's domain
        {"a=1; Domain=shop.www.example.com", std::nullopt}, // a subdomain of it is not either
        {"a=1; Domain=com", std::nullopt}, // a top-level domain
        {"id=x y; Expires=Wed, 21 Oct 2037 07:28:00 GMT; HttpOnly; Secure; SameSite=Lax", attributed},
        {"s=1; SameSite=Strict", strict},
        {"token", nameless}, // no "=": a value without a name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto made = CookieStorage::cookiesFromSetCookieHeaders({c.field}, url(page));
        if (!c.expected) {
            EXPECT_THAT(made, testing::IsEmpty());
            continue;
        }
        // Has to be an ASSERT, as the next line reads the first element.
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0], *c.expected);
    }
}

TEST(CookieParsing, MaxAgeCountsFromNowAndEachFieldIsOneCookieInOrder)
{
    // Parsing reads the clock somewhere between these two calls, so the exact expiry is unknown
    // but bounded. Expiries are whole seconds, and the upper bound uses 3601 to leave a second for
    // rounding.
    auto before = secondsFromNow(3600);
    auto made =
        CookieStorage::cookiesFromSetCookieHeaders({"first=1; Max-Age=3600", "not a cookie; Domain=elsewhere.org",
                                                    "second=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
                                                   url("https://example.com/"));
    auto after = secondsFromNow(3601);

    // The middle field names a domain that is not the answering host's, so it is dropped without
    // disturbing its neighbours, and the results move up: index 1 is the third field.
    ASSERT_EQ(namesOf(made), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(made[0].expires);
    EXPECT_GE(*made[0].expires, before);
    EXPECT_LE(*made[0].expires, after);
    // A default sys_seconds is the epoch, the very instant the field names. Parsing does not
    // filter by age; dropping expired cookies is left to the storage.
    EXPECT_EQ(made[1].expires, std::chrono::sys_seconds{}) << "an expiry in the past is kept as given";
}

// The storing order below matters, since cookies that tie on path length and kind come out in that
// order: "root" before "hidden", with "secure" between them on https. The "wide" cookie is stored
// second and still leads both.
TEST(CookieMatching, CookiesForAUrlFollowDomainPathAndSecureRules)
{
    CookieStorage storage;
    Cookie secure = cookie("secure", "1", "example.com");
    secure.secure = true;
    Cookie hidden = cookie("hidden", "1", "example.com");
    hidden.httpOnly = true;
    storage.setCookie(cookie("root", "1", "example.com"));
    storage.setCookie(cookie("wide", "1", ".example.com"));
    storage.setCookie(cookie("shop", "1", "example.com", "/shop"));
    storage.setCookie(cookie("deep", "1", "example.com", "/shop/cart"));
    storage.setCookie(secure);
    storage.setCookie(hidden);
    storage.setCookie(cookie("other", "1", "other.org"));

    struct Case {
        std::string url;
        // Longer paths first; then the Domain cookie of the host before its
        // host-only ones, each kind in the order stored.
        std::vector<std::string> names;
    };
    // For /shop/cart/item the paths /shop/cart, /shop and "/" match, so "deep" precedes "shop" and
    // the rest follow. The query plays no part. The keelson address gets no Secure cookie because
    // this storage was not told to treat it as secure.
    const std::vector<Case> cases = {
        {"http://example.com/", {"wide", "root", "hidden"}},
        {"keelson://example.com", {"wide", "root", "hidden"}}, // no path is the path "/"
        {"https://example.com/", {"wide", "root", "secure", "hidden"}},
        {"http://example.com/shop", {"shop", "wide", "root", "hidden"}},
        {"http://example.com/shop/cart/item?x=1", {"deep", "shop", "wide", "root", "hidden"}},
        {"http://example.com/shopping", {"wide", "root", "hidden"}}, // /shop is not a prefix path of it
        {"http://a.b.example.com/shop", {"wide"}}, // only the domain cookie reaches subdomains
        {"http://notexample.com/", {}},
        {"http://other.org/", {"other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(namesOf(storage.cookies(url(c.url))), c.names);
    }
    auto listed = storage.cookies(url("http://example.com/"));
    // The indexes below follow the first case's order: 0 is "wide", 1 is "root" and 2 is "hidden".
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[2].httpOnly) << "HTTP-only cookies are listed and say so";
    EXPECT_FALSE(listed[1].httpOnly);
}

// Six cookies are offered before the listing and a seventh expires one of them, yet two remain:
// "a" at "/" and "a" at "/x". The others are replaced, refused or removed by the rules below.
TEST(CookieMatching, StoringReplacesByNameDomainAndPathAndFollowsTheJarsRules)
{
    CookieStorage storage;
    const Url http = url("http://example.com/");
    storage.setCookies(CookieStorage::cookiesFromSetCookieHeaders({"a=1", "a=2; Path=/x", "gone=1"}, http), http);
    // With no Path attribute this cookie gets "/", so it replaces a=1 and leaves a=2 at /x alone.
    storage.setCookies(CookieStorage::cookiesFromSetCookieHeaders({"a=3"}, http), http);

    Cookie secure = cookie("secure", "1", "example.com");
    secure.secure = true;
    storage.setCookies({secure}, http); // a Secure cookie from a page that is not https
    // Refused, since co.uk is a public suffix and such a cookie would reach unrelated sites.
    storage.setCookie(cookie("suffix", "1", ".co.uk"));
    // Storing a cookie whose expiry has passed removes the stored one of the same name, domain and
    // path. Its value is not compared, so an empty one will do.
    Cookie expired = cookie("gone", "", "example.com");
    expired.expires = secondsFromNow(-60);
    storage.setCookie(expired);

    auto all = storage.allCookies();
    ASSERT_EQ(namesOf(all), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(all[0].path, "/");
    EXPECT_EQ(all[0].value, "3");
    EXPECT_EQ(all[1].path, "/x");
    EXPECT_EQ(all[1].value, "2");

    // The same cookie is now taken, which shows that the page's scheme caused the earlier refusal
    // and not the cookie itself.
    storage.setCookies({secure}, url("https://example.com/"));
    EXPECT_THAT(namesOf(storage.cookies(url("https://example.com/"))), testing::Contains("secure"));
}

TEST(CookieMatching, AnOriginTreatedAsSecureTakesAndIsSentSecureCookiesButPlainHttpNever)
{
    struct Case {
        std::string page;
        bool keepsSecureCookies;
    };
    const std::vector<Case> cases = {
        {"keelson://localhost/index.html", true}, {"keelson://LocalHost", true},
        {"keelson://elsewhere/", false}, // another host of the scheme
        {"http://game.example/", false}, // asked, but plain http stays plain
        {"https://game.example/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // A new storage for each case, so that a cookie kept for one page cannot show up in the
        // next.
        CookieStorage storage;
        storage.treatAsSecure(url("keelson://localhost"));
        storage.treatAsSecure(url("http://game.example"));
        const Url page = url(c.page);
        storage.setCookies(CookieStorage::cookiesFromSetCookieHeaders({"a=1; Secure; SameSite=None"}, page), page);

        // One lookup covers both halves of the rule: the list is empty if the cookie was refused
        // on storing or withheld on reading.
        EXPECT_EQ(namesOf(storage.cookies(page)),
                  c.keepsSecureCookies ? std::vector<std::string>{"a"} : std::vector<std::string>{});
        if (c.keepsSecureCookies) {
            EXPECT_THAT(namesOf(storage.cookies(url("http://" + page.host() + "/"))), testing::IsEmpty())
                << "a Secure cookie never goes over plain http";
        }
    }
}

TEST(CookieMatching, CookiesThatExpireWhileStoredAreNeitherListedNorSent)
{
    CookieStorage storage;
    Cookie brief = cookie("brief", "1", "example.com");
    // Two seconds keep the cookie alive for the first listing and the wait short.
    brief.expires = secondsFromNow(2);
    Cookie later = cookie("later", "1", "example.com");
    later.expires = secondsFromNow(3600);
    storage.setCookie(brief);
    storage.setCookie(later);
    ASSERT_EQ(namesOf(storage.allCookies()), (std::vector<std::string>{"brief", "later"}));

    // Nothing is stored or deleted during the wait, so listing alone has to leave the expired
    // cookie out. The 10 s is an upper limit; the loop ends as soon as one cookie is left.
    EXPECT_TRUE(MainLoop::runUntil([&] { return storage.allCookies().size() == 1; }, 10s));
    EXPECT_EQ(namesOf(storage.allCookies()), (std::vector<std::string>{"later"}));
    EXPECT_EQ(namesOf(storage.cookies(url("http://example.com/"))), (std::vector<std::string>{"later"}));
}

// The three "a" cookies differ in domain or path, so each is a cookie of its own. The result tells
// whether something was removed: true for the first call, false when repeated, and false for /y,
// where the one at /x must survive.
TEST(CookieMatching, DeleteRemovesTheCookieOfThatNameDomainAndPathWhateverItsValue)
{
    CookieStorage storage;
    storage.setCookie(cookie("a", "1", "example.com"));
    storage.setCookie(cookie("a", "2", "example.com", "/x"));
    storage.setCookie(cookie("a", "3", ".example.com"));
    storage.setCookie(cookie("b", "4", "example.com"));

    EXPECT_TRUE(storage.deleteCookie(cookie("a", "not the stored value", "example.com")));
    EXPECT_FALSE(storage.deleteCookie(cookie("a", "1", "example.com"))) << "already gone";
    EXPECT_FALSE(storage.deleteCookie(cookie("a", "2", "example.com", "/y")));

    auto all = storage.allCookies();
    ASSERT_EQ(all.size(), 3u);
    // This is not the order of storing: the Domain cookie comes first, then the host-only one at
    // "/", then the one at /x, although /x was stored before both.
    EXPECT_EQ(all[0], cookie("a", "3", ".example.com"));
    EXPECT_EQ(all[1], cookie("b", "4", "example.com"));
    EXPECT_EQ(all[2], cookie("a", "2", "example.com", "/x"));
}

// The policy is consulted when a cookie arrives, with or without a page URL. Cookies already
// stored stay listed, and going back to "always" lets new ones in but does not bring back the
// refused ones.
TEST(CookieMatching, PolicyNeverRefusesNewCookiesButStillDeletes)
{
    CookieStorage storage;
    EXPECT_EQ(storage.acceptPolicy(), CookieAcceptPolicy::always);
    storage.setCookie(cookie("kept", "1", "example.com"));
    storage.setAcceptPolicy(CookieAcceptPolicy::never);
    storage.setCookie(cookie("refused", "1", "example.com"));
    storage.setCookies({cookie("refused too", "1", "example.com")}, url("http://example.com/"));
    EXPECT_EQ(namesOf(storage.allCookies()), (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(storage.deleteCookie(cookie("kept", "", "example.com")));

    storage.setAcceptPolicy(CookieAcceptPolicy::always);
    storage.setCookie(cookie("accepted", "1", "example.com"));
    EXPECT_EQ(namesOf(storage.allCookies()), (std::vector<std::string>{"accepted"}));
}

TEST_F(CookieStorageTest, CookiesWithAnExpiryAreInTheFileForTheNextStorage)
{
    Cookie kept = cookie("kept", "v=1", ".example.com", "/app");
    kept.expires = secondsFromNow(86400);
    kept.secure = true;
    kept.httpOnly = true;
    kept.sameSite = CookieSameSite::strict;
    Cookie deleted = cookie("deleted", "1", "example.com");
    deleted.expires = secondsFromNow(86400);
    Cookie replaced = cookie("replaced", "old", "example.com");
    replaced.expires = secondsFromNow(86400);
    {
        // The inner scope closes this storage before the second one is opened, so the later check
        // reads what the file alone preserved.
        CookieStorage first(file);
        first.setCookie(kept);
        first.setCookie(deleted);
        first.setCookie(replaced);
        // It has no expiry, so it lives in this storage's memory and is missing from the file even
        // while the storage is open.
        first.setCookie(cookie("session", "1", "example.com"));
        first.deleteCookie(deleted);
        // The expected copy is changed before it is stored again, so one object serves as both
        // input and expectation. The old row has to be replaced, not joined by a second.
        replaced.value = "new";
        first.setCookie(replaced);

        // Written as they change: a storage opened meanwhile reads them already.
        EXPECT_EQ(CookieStorage(file).allCookies(), (std::vector<Cookie>{kept, replaced}));
    }
    CookieStorage second(file);
    EXPECT_EQ(second.allCookies(), (std::vector<Cookie>{kept, replaced})) << "session cookies end with their storage";

    struct stat folderStatus {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folderStatus), 0);
    // The mask removes the file type bits that st_mode also holds. 0700 leaves the folder to its
    // owner, with no access for group or others.
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u) << "cookie values are secrets";
}

// Each thread works on names of its own, such as "t2_17", so the final content does not depend on
// how the threads interleave. Of the 6 × 40 = 240 cookies, those with an odd number are deleted
// again and 120 remain.
TEST_F(CookieStorageTest, ThreadsStoreListAndDeleteAtOnce)
{
    CookieStorage storage(file);
    constexpr int threads = 6;
    constexpr int perThread = 40;
    const Url page = url("http://example.com/");
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while workers run.
        // The rest is captured by reference and outlives them, as they are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                storage.setCookies(CookieStorage::cookiesFromSetCookieHeaders({name + "=1; Max-Age=600"}, page), page);
                // The result is dropped; the call is there to make reads overlap with the other
                // threads' writes and deletions.
                storage.cookies(page);
                if (i % 2 == 1)
                    storage.deleteCookie(cookie(name, "", "example.com"));
            }
        });
    }
    for (auto& worker : workers)
        worker.join();

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; i += 2)
            expected.insert("t" + std::to_string(t) + "_" + std::to_string(i));
    auto names = namesOf(storage.allCookies());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set above would hide a cookie listed twice, so the plain count is compared as well.
    EXPECT_EQ(names.size(), expected.size());
    // Max-Age gives the cookies an expiry, which is what puts them in the file. Rereading shows
    // that the file and the memory agree after the concurrent changes.
    auto reread = namesOf(CookieStorage(file).allCookies());
    EXPECT_EQ(std::set<std::string>(reread.begin(), reread.end()), expected);
}

// The only test that touches the shared storage: it can be configured once per process.
TEST_F(CookieStorageTest, SharedStorageIsTheConfiguredFile)
{
    // The file has to be named before the first call of shared(), which otherwise ends the
    // program.
    CookieStorage::configureShared(file);
    CookieStorage& shared = CookieStorage::shared();
    EXPECT_EQ(&shared, &CookieStorage::shared());
    Cookie stored = cookie("shared", "1", "example.com");
    stored.expires = secondsFromNow(600);
    shared.setCookie(stored);
    EXPECT_EQ(CookieStorage(file).allCookies(), std::vector<Cookie>{stored});
    CookieStorage::configureShared(file); // naming the same file again is harmless

    // Swaps in an empty storage without a file, so that tests running later in this process do not
    // write to the temporary folder, which goes away with the fixture.
    CookieStorage::useSharedForTesting(std::make_unique<CookieStorage>());
    EXPECT_THAT(CookieStorage::shared().allCookies(), testing::IsEmpty());
}

TEST(CookieStorageDeathTest, SharedStorageMisuseStopsTheProgram)
{
    // The child process runs the test binary anew, so it has no shared storage even if the test
    // above configured one here.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whatever ran before
    EXPECT_DEATH(CookieStorage::shared(), "before configureShared");
    // The block runs in the child alone and leaves this process's shared storage as it was. The
    // shared storage is in use under the first path when a different one is named, and the message
    // has to include the refused path.
    EXPECT_DEATH(
        {
            CookieStorage::configureShared("/proc/no-cookies/a.sqlite");
            CookieStorage::shared();
            CookieStorage::configureShared("/proc/no-cookies/b.sqlite");
        },
        "cannot move to /proc/no-cookies/b.sqlite");
}

} // namespace
