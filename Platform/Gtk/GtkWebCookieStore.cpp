/*
 * Runs cookie operations through WebKit's asynchronous calls, each carrying the caller's
 * completion in a heap object that the finishing callback takes over and frees. A failure is
 * written to stderr and the completion still follows, so a caller learns that the operation ended,
 * not whether it worked. Deletion takes two rounds, a listing to find the stored cookie and then
 * the delete itself. The finishing callbacks use the manager and their own data, not the store
 * object.
 */
#include "Platform/Gtk/GtkWebCookieStore.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Net/detail/SoupCookieConversion.h"
#include "Platform/Threads/Dispatch.h"

#include <webkit/webkit.h>

#include <cstdio>
#include <memory>

namespace platform::gtk {

namespace {

using Completion = WebCookieStore::Completion;
using CookiesCompletion = WebCookieStore::CookiesCompletion;

// Nothing of the cookie itself goes into the line: its value may be a secret.
void reportFailure(const char* operation, GError* error)
{
    // Takes ownership of the error, so callers must not free or use it afterwards.
    GlibError owned(error);
    std::fprintf(stderr, "GtkWebCookieStore: %s failed: %s\n", operation, owned->message);
}

// Frees the cookies as well as the list nodes; a pointer taken from the list is valid only while
// its handle lives.
void freeCookies(GList* cookies) { g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
using CookieList = GlibHandle<GList, freeCookies>;

using FinishChange = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);

// The finish function is a template argument because the callback's single data pointer is already
// taken by the completion. Adding and deleting have finish functions of the same signature and so
// share this code.
template <FinishChange finish>
void finishChanging(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
    GError* error = nullptr;
    if (!finish(WEBKIT_COOKIE_MANAGER(source), result, &error))
        reportFailure("changing a cookie", error);
    // The completion is optional for changes, and calling an empty std::function would throw.
    if (*completion)
        (*completion)();
}

void finishListing(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<CookiesCompletion> completion(static_cast<CookiesCompletion*>(data));
    GError* error = nullptr;
    // On failure the list is null, which is also GLib's empty list: the loop below does nothing
    // and the completion receives no cookies.
    CookieList all(webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error));
    if (error)
        reportFailure("listing the cookies", error);
    std::vector<Cookie> cookies;
    for (GList* item = all.get(); item; item = item->next)
        cookies.push_back(cookieFromSoup(static_cast<SoupCookie*>(item->data)));
    // The native list is freed before the completion runs, so it is not kept in memory for as long
    // as the caller's code takes.
    all.reset();
    (*completion)(std::move(cookies));
}

// Carries a deletion across the listing. It holds its own copy of the cookie, since the caller's
// reference may be gone by the time the callback runs.
struct PendingDeletion {
    Cookie cookie;
    Completion completion;
};

// WebKit deletes only a cookie equal in value too, so the stored one is looked up first.
void deleteStoredCookie(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingDeletion> pending(static_cast<PendingDeletion*>(data));
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    GError* error = nullptr;
    CookieList all(webkit_cookie_manager_get_all_cookies_finish(manager, result, &error));
    if (error)
        reportFailure("listing the cookies to delete one", error);
    // This points into the list and does not own the cookie, so the list has to stay alive until
    // the delete call below has been made. The search stops at the first match.
    SoupCookie* stored = nullptr;
    for (GList* item = all.get(); item && !stored; item = item->next)
        if (cookieFromSoup(static_cast<SoupCookie*>(item->data)).isSameCookieAs(pending->cookie))
            stored = static_cast<SoupCookie*>(item->data);
    // With a match, the completion moves on to the second round and runs when that finishes.
    // Without one, or after a failed listing, there is nothing to delete and it runs at once.
    if (stored)
        webkit_cookie_manager_delete_cookie(manager, stored, nullptr,
                                            finishChanging<webkit_cookie_manager_delete_cookie_finish>,
                                            new Completion(std::move(pending->completion)));
    else if (pending->completion)
        pending->completion();
}

} // namespace

// The manager is borrowed from the session; the reference held in session_ keeps it valid for the
// life of the store.
GtkWebCookieStore::GtkWebCookieStore(WebKitNetworkSession* session, const std::filesystem::path& databaseFile)
    : session_(addRef, session), manager_(webkit_network_session_get_cookie_manager(session))
{
    // The storage is set before any cookie operation can be made through this store. Mode 0700
    // keeps newly created folders to the user alone.
    if (!databaseFile.empty()) {
        // WebKit's network process opens the file; the folder must be there.
        g_mkdir_with_parents(databaseFile.parent_path().c_str(), 0700);
        webkit_cookie_manager_set_persistent_storage(manager_, databaseFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_cookie_manager_set_accept_policy(manager_, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    // The swapped connection passes the store as the callback's first argument. It is a bare
    // pointer that keeps nothing alive, hence the saved handler id.
    changedSignal_ = g_signal_connect_swapped(
        manager_, "changed", G_CALLBACK(+[](GtkWebCookieStore* store) { store->notifyObservers(); }), this);
}

// The session may have other owners and its manager may go on emitting "changed", so the handler
// must go before the store does. session_ is released only after this body, so the manager still
// exists here.
GtkWebCookieStore::~GtkWebCookieStore() { g_signal_handler_disconnect(manager_, changedSignal_); }

void GtkWebCookieStore::setCookie(const Cookie& cookie, Completion completion)
{
    SoupCookiePointer soup = makeSoupCookie(cookie);
    if (!soup) {
        // No domain: nothing WebKit could store. The answer still comes later.
        Dispatch::main().async([completion = std::move(completion)] {
            if (completion)
                completion();
        });
        return;
    }
    // WebKit copies the cookie before the call returns.
    webkit_cookie_manager_add_cookie(manager_, soup.get(), nullptr,
                                     finishChanging<webkit_cookie_manager_add_cookie_finish>,
                                     new Completion(std::move(completion)));
}

void GtkWebCookieStore::getAllCookies(CookiesCompletion completion)
{
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, finishListing,
                                          new CookiesCompletion(std::move(completion)));
}

// Starts with the listing; deleteStoredCookie picks the match by isSameCookieAs, so the value
// passed in need not be the stored one.
void GtkWebCookieStore::deleteCookie(const Cookie& cookie, Completion completion)
{
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, deleteStoredCookie,
                                          new PendingDeletion{cookie, std::move(completion)});
}

} // namespace platform::gtk
