#pragma once

// The simulated device's web-view cookie store: cookies in memory, matched the
// way RFC 6265 says (an in-memory CookieStorage underneath). Like WebKit's it
// answers later: each call is carried out in order in a main-queue step, its
// completion runs there, and every change tells the observers in a main-queue
// step after it. A test plays the page with setCookieFromPage and documentCookie.

#include "Platform/Net/CookieStorage.h"
#include "Platform/Web/WebCookieStore.h"

#include <memory>
#include <string>

namespace platform::headless {

class HeadlessWebCookieStore final : public WebCookieStore,
                                     public std::enable_shared_from_this<HeadlessWebCookieStore> {
public:
    static std::shared_ptr<HeadlessWebCookieStore> create();
    // The store of every headless web view of the process.
    static std::shared_ptr<HeadlessWebCookieStore> shared();
    // From now on the web views share a fresh, empty store (a test that must not
    // see an earlier test's cookies).
    static void resetShared();

    void setCookie(const Cookie& cookie, Completion completion = {}) override;
    void getAllCookies(CookiesCompletion completion) override;
    void deleteCookie(const Cookie& cookie, Completion completion = {}) override;

    // ---- acting as the page ----
    // `document.cookie = text` on a page at pageUrl; the text in "Set-Cookie"
    // syntax. Takes effect at once, as in a browser; the observers hear of it
    // later. A script cannot set an HTTP-only cookie, so such a text is ignored;
    // an expired one deletes the cookie.
    void setCookieFromPage(const std::string& text, const Url& pageUrl);
    // What document.cookie reads on a page at pageUrl (no HTTP-only cookies).
    std::string documentCookie(const Url& pageUrl) const;

private:
    HeadlessWebCookieStore() = default;
    void changed();

    CookieStorage cookies_;
};

} // namespace platform::headless
