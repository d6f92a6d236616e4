/*
 * Holds cookies in memory for two sides: the application's calls run as main-queue steps, while
 * the page's reads and writes act at once. Changes from both sides go through changed(), which
 * queues the observers' notification as a step of its own. Queued steps hold a strong reference to
 * the store, so it must be owned by a shared_ptr, as create() ensures.
 */
#include "Platform/Headless/HeadlessWebCookieStore.h"

#include "Platform/Net/HttpCookies.h"
#include "Platform/Threads/Dispatch.h"

#include <mutex>

namespace platform::headless {

namespace {

struct SharedStore {
    std::mutex mutex;
    std::shared_ptr<HeadlessWebCookieStore> store;
};

SharedStore& sharedStore()
{
    static SharedStore shared;
    return shared;
}

} // namespace

std::shared_ptr<HeadlessWebCookieStore> HeadlessWebCookieStore::create()
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<HeadlessWebCookieStore>(new HeadlessWebCookieStore);
}

std::shared_ptr<HeadlessWebCookieStore> HeadlessWebCookieStore::shared()
{
    SharedStore& shared = sharedStore();
    std::lock_guard lock(shared.mutex);
    if (!shared.store)
        shared.store = create();
    return shared.store;
}

void HeadlessWebCookieStore::resetShared()
{
    SharedStore& shared = sharedStore();
    std::lock_guard lock(shared.mutex);
    // Whoever already holds the old store keeps using it; only later shared() calls return the new
    // one.
    shared.store = create();
}

void HeadlessWebCookieStore::setCookie(const Cookie& cookie, Completion completion)
{
    Dispatch::main().async([self = shared_from_this(), cookie, completion = std::move(completion)] {
        self->cookies_.setCookie(cookie);
        // This only queues the notification, so the completion below runs before the observers
        // hear of the change.
        self->changed();
        if (completion)
            completion();
    });
}

void HeadlessWebCookieStore::getAllCookies(CookiesCompletion completion)
{
    Dispatch::main().async(
        [self = shared_from_this(), completion = std::move(completion)] { completion(self->cookies_.allCookies()); });
}

void HeadlessWebCookieStore::deleteCookie(const Cookie& cookie, Completion completion)
{
    Dispatch::main().async([self = shared_from_this(), cookie, completion = std::move(completion)] {
        // Observers are told only if the deletion reports true, but the completion runs either
        // way.
        if (self->cookies_.deleteCookie(cookie))
            self->changed();
        if (completion)
            completion();
    });
}

void HeadlessWebCookieStore::setCookieFromPage(const std::string& text, const Url& pageUrl)
{
    std::vector<Cookie> cookies = CookieStorage::cookiesFromSetCookieHeaders({text}, pageUrl);
    // A text that yields no cookie ends here too, with no notification; the empty test must come
    // first because front() needs an element.
    if (cookies.empty() || cookies.front().httpOnly)
        return;
    cookies_.setCookies(cookies, pageUrl);
    changed();
}

std::string HeadlessWebCookieStore::documentCookie(const Url& pageUrl) const
{
    std::vector<Cookie> visible = cookies_.cookies(pageUrl);
    std::erase_if(visible, [](const Cookie& cookie) { return cookie.httpOnly; });
    return cookieHeaderText(visible);
}

void HeadlessWebCookieStore::changed()
{
    Dispatch::main().async([self = shared_from_this()] { self->notifyObservers(); });
}

} // namespace platform::headless
