#pragma once

// The application's shared HTTP cookie storage: the cookies that native HTTP
// requests send and that their answers set. Parsing and matching (RFC 6265) are
// libsoup's SoupCookieJar. A storage on a file keeps its cookies in SQLite
// (SoupCookieJarDB): every cookie with an expiry survives a restart, session
// cookies live only as long as the storage, as on the phone.
//
// Every call is thread-safe and one step: a mutex of ours holds the jar for the
// whole call, so the compound ones (find a cookie, then delete it; check the
// policy, then store) never interleave. libsoup 3.2 locks each jar call of its
// own too; ours does not lean on that.
//
// One storage per file: a storage reads the file once, when made, so two
// storages on one file do not see each other's later changes.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Net/Cookie.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Guarded.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

typedef struct _SoupCookieJar SoupCookieJar;

namespace platform {

enum class CookieAcceptPolicy {
    always, // every cookie is stored (the default)
    never, // new cookies are refused; deleting still works
};

class CookieStorage {
public:
    // Cookies in memory only.
    CookieStorage();
    // Cookies in the SQLite file, read from it now. The file and its folder
    // (mode 0700) are made when missing; a file that cannot be opened leaves the
    // storage in memory, after a line on stderr.
    explicit CookieStorage(const std::filesystem::path& databaseFile);
    ~CookieStorage();
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The process's storage. The host names its file once, before the first
    // shared() (the app: <data container>/Library/Cookies/cookies.sqlite);
    // shared() before that, or naming another file after it, is a program error
    // that stops the program.
    static void configureShared(std::filesystem::path databaseFile);
    static CookieStorage& shared();
    // Replaces the shared storage, named file or not. Only while no other thread
    // uses it.
    static void useSharedForTesting(std::unique_ptr<CookieStorage> storage);

    // The cookies of "Set-Cookie" header field values, one cookie each, as the
    // answer of a request to url: without Domain a host-only cookie of url's host,
    // without Path url's default path (RFC 6265 5.1.4). A value that does not
    // parse, or whose Domain does not domain-match url's host, gives none.
    static std::vector<Cookie> cookiesFromSetCookieHeaders(const std::vector<std::string>& fieldValues, const Url& url);

    // Stores cookies as set by the answer from url: a Secure cookie from a URL
    // that is not https is refused, as is a cookie for a public suffix; an
    // expired cookie deletes the stored one of its name, domain and path.
    void setCookies(const std::vector<Cookie>& cookies, const Url& url);
    // Stores a cookie on its own terms (one copied over from another store).
    void setCookie(const Cookie& cookie);

    // The cookies a request to url sends, HTTP-only ones included (they say
    // so). libsoup's order: the longer paths first; among equal paths by domain
    // from the host outwards, a Domain cookie before the host-only ones of that
    // host, each domain's cookies in the order first stored (replacing a cookie
    // keeps its place).
    std::vector<Cookie> cookies(const Url& url) const;
    // Every cookie not expired, by domain, path and name.
    std::vector<Cookie> allCookies() const;
    // Deletes the stored cookie of this one's name, domain and path, whatever its
    // value. False when there is none.
    bool deleteCookie(const Cookie& cookie);

    void setAcceptPolicy(CookieAcceptPolicy policy);
    CookieAcceptPolicy acceptPolicy() const;

    // From now on the URLs of this origin's scheme and host count as secure, as
    // https ones do: Secure cookies may be set from them and are sent to them. For
    // the app's own scheme, which its web views count as secure too. An http or ws
    // origin is never made secure: its traffic can be read on the way.
    void treatAsSecure(const Url& origin);

private:
    explicit CookieStorage(SoupCookieJar* jar);
    struct Jar {
        GObjectPtr<SoupCookieJar> cookies;
        CookieAcceptPolicy policy = CookieAcceptPolicy::always;
        // Scheme and lower-cased host of each origin treated as secure.
        std::set<std::pair<std::string, std::string>> secureOrigins;
    };
    // Into the jar the caller holds locked.
    static void add(Jar& jar, const Cookie& cookie, const Url* from);

    // Reading prunes expired cookies: the const calls change the jar through its pointer.
    Guarded<Jar> jar_;
};

} // namespace platform
