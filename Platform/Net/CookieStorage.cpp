#include "Platform/Net/CookieStorage.h"

#include "Platform/Base/Fatal.h"
#include "Platform/Net/detail/SoupCookieConversion.h"
#include "Platform/Text/UnicodeText.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <tuple>

namespace platform {

namespace {

using UriPointer = GlibHandle<GUri, g_uri_unref>;

void freeCookieList(GSList* list) { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
using CookieList = GlibHandle<GSList, freeCookieList>;

// Scheme and lower-cased host.
using Origin = std::pair<std::string, std::string>;

Origin originOf(const Url& url) { return {url.scheme(), asciiLowercase(url.host())}; }

// The form of the URL libsoup matches cookies against. An empty path is "/" (as
// libsoup makes it for http URLs itself), so "keelson://localhost" matches the
// cookies of path "/" as "http://localhost" does. A URL of an origin treated as
// secure gets the https scheme, by which libsoup tells a secure URL.
UriPointer soupUri(const Url& url, const std::set<Origin>& secureOrigins = {})
{
    auto flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
    UriPointer uri(g_uri_parse(url.absoluteString().c_str(), flags, nullptr));
    if (!uri)
        return uri;
    GUri* parsed = uri.get();
    bool secure = secureOrigins.contains(originOf(url));
    bool noPath = *g_uri_get_path(parsed) == '\0';
    if (!secure && !noPath)
        return uri;
    return UriPointer(g_uri_build(flags, secure ? "https" : g_uri_get_scheme(parsed), g_uri_get_userinfo(parsed),
                                  g_uri_get_host(parsed), g_uri_get_port(parsed), noPath ? "/" : g_uri_get_path(parsed),
                                  g_uri_get_query(parsed), g_uri_get_fragment(parsed)));
}

// Takes the cookies of a list libsoup hands over, freeing the list.
std::vector<Cookie> takeCookies(GSList* list)
{
    CookieList owned(list);
    std::vector<Cookie> cookies;
    for (GSList* item = list; item; item = item->next)
        cookies.push_back(cookieFromSoup(static_cast<SoupCookie*>(item->data)));
    return cookies;
}

// As libsoup counts it: in whole seconds, expired once the expiry second is over,
// by time(), whose coarse clock may lag the precise one by a tick.
bool hasExpired(const Cookie& cookie)
{
    return cookie.expires && cookie.expires->time_since_epoch().count() < std::time(nullptr);
}

SoupCookieJar* openDatabase(const std::filesystem::path& databaseFile)
{
    if (g_mkdir_with_parents(databaseFile.parent_path().c_str(), 0700) != 0)
        std::fprintf(stderr, "CookieStorage: cannot make the folder %s: %s\n", databaseFile.parent_path().c_str(),
                     std::strerror(errno));
    // libsoup warns on its own when the file does not open and keeps the jar in memory.
    return soup_cookie_jar_db_new(databaseFile.c_str(), FALSE);
}

struct SharedStorage {
    std::mutex mutex;
    std::optional<std::filesystem::path> file;
    std::unique_ptr<CookieStorage> storage;
};

// Never destroyed: code running during exit may still store cookies.
SharedStorage& sharedStorage()
{
    static auto* shared = new SharedStorage;
    return *shared;
}

} // namespace

CookieStorage::CookieStorage(SoupCookieJar* jar) : jar_(Jar{GObjectPtr<SoupCookieJar>(adopt, jar)})
{
    // Refusing is this class's own decision (libsoup applies its policy only to
    // cookies with a main document), so the jar itself accepts everything.
    soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
}

CookieStorage::CookieStorage() : CookieStorage(soup_cookie_jar_new()) {}

CookieStorage::CookieStorage(const std::filesystem::path& databaseFile) : CookieStorage(openDatabase(databaseFile)) {}

CookieStorage::~CookieStorage() = default;

void CookieStorage::configureShared(std::filesystem::path databaseFile)
{
    SharedStorage& shared = sharedStorage();
    std::lock_guard lock(shared.mutex);
    if (shared.storage && shared.file != databaseFile)
        fatal("CookieStorage: the shared storage is already in use; it cannot move to " + databaseFile.string());
    shared.file = std::move(databaseFile);
}

CookieStorage& CookieStorage::shared()
{
    SharedStorage& shared = sharedStorage();
    std::lock_guard lock(shared.mutex);
    if (!shared.storage) {
        if (!shared.file)
            fatal("CookieStorage: shared() was called before configureShared()");
        shared.storage = std::make_unique<CookieStorage>(*shared.file);
    }
    return *shared.storage;
}

void CookieStorage::useSharedForTesting(std::unique_ptr<CookieStorage> storage)
{
    SharedStorage& shared = sharedStorage();
    std::lock_guard lock(shared.mutex);
    shared.storage = std::move(storage);
    shared.file.reset();
}

std::vector<Cookie> CookieStorage::cookiesFromSetCookieHeaders(const std::vector<std::string>& fieldValues,
                                                               const Url& url)
{
    std::vector<Cookie> cookies;
    UriPointer origin = soupUri(url);
    if (!origin)
        return cookies;
    for (const auto& value : fieldValues) {
        if (SoupCookiePointer parsed{soup_cookie_parse(value.c_str(), origin.get())})
            cookies.push_back(cookieFromSoup(parsed.get()));
    }
    return cookies;
}

void CookieStorage::add(Jar& jar, const Cookie& cookie, const Url* from)
{
    if (jar.policy == CookieAcceptPolicy::never)
        return;
    SoupCookiePointer soup = makeSoupCookie(cookie);
    if (!soup)
        return;
    UriPointer origin = from ? soupUri(*from, jar.secureOrigins) : UriPointer();
    // The jar takes the cookie; it also drops it when it breaks the jar's rules.
    soup_cookie_jar_add_cookie_full(jar.cookies.get(), soup.release(), origin.get(), nullptr);
}

void CookieStorage::setCookies(const std::vector<Cookie>& cookies, const Url& url)
{
    auto jar = jar_.lock();
    for (const auto& cookie : cookies)
        add(*jar, cookie, &url);
}

void CookieStorage::setCookie(const Cookie& cookie) { add(*jar_.lock(), cookie, nullptr); }

std::vector<Cookie> CookieStorage::cookies(const Url& url) const
{
    auto jar = jar_.lock();
    UriPointer uri = soupUri(url, jar->secureOrigins);
    if (!uri)
        return {};
    return takeCookies(soup_cookie_jar_get_cookie_list(jar->cookies.get(), uri.get(), TRUE));
}

std::vector<Cookie> CookieStorage::allCookies() const
{
    std::vector<Cookie> cookies;
    {
        cookies = takeCookies(soup_cookie_jar_all_cookies(jar_.lock()->cookies.get()));
    }
    std::erase_if(cookies, hasExpired);
    std::sort(cookies.begin(), cookies.end(), [](const Cookie& a, const Cookie& b) {
        return std::tie(a.domain, a.path, a.name) < std::tie(b.domain, b.path, b.name);
    });
    return cookies;
}

bool CookieStorage::deleteCookie(const Cookie& cookie)
{
    auto jar = jar_.lock();
    CookieList all(soup_cookie_jar_all_cookies(jar->cookies.get()));
    SoupCookie* stored = nullptr;
    for (GSList* item = all.get(); item && !stored; item = item->next) {
        auto* candidate = static_cast<SoupCookie*>(item->data);
        if (cookieFromSoup(candidate).isSameCookieAs(cookie))
            stored = candidate;
    }
    // libsoup finds the cookie to delete by its domain, name, value and path, so
    // it is handed the stored copy with the stored value.
    if (stored)
        soup_cookie_jar_delete_cookie(jar->cookies.get(), stored);
    return stored != nullptr;
}

void CookieStorage::setAcceptPolicy(CookieAcceptPolicy policy) { jar_.lock()->policy = policy; }

CookieAcceptPolicy CookieStorage::acceptPolicy() const { return jar_.lock()->policy; }

void CookieStorage::treatAsSecure(const Url& origin)
{
    if (origin.scheme() == "http" || origin.scheme() == "ws")
        return;
    jar_.lock()->secureOrigins.insert(originOf(origin));
}

} // namespace platform
