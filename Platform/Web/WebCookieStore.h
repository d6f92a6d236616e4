#pragma once

// The web view's own cookie store: the cookies its pages send, set and read in
// document.cookie. Every web view of the process shares one. Backends: WebKitGTK's
// cookie manager of the network session (Platform/Gtk) and an in-memory store
// that a test acts on as the page would (Platform/Headless).
//
// Main thread only, like the rest of the web view; each completion and each
// observer call comes later, on the main thread.

#include "Platform/Net/Cookie.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class WebCookieStore {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        // The store's cookies changed: set or deleted through this interface, by a
        // page's script or by an answer the page loaded. Changes close together may
        // come as one call.
        virtual void cookiesDidChange(WebCookieStore& store) = 0;
    };

    using Completion = std::function<void()>;
    using CookiesCompletion = std::function<void(std::vector<Cookie>)>;

    virtual ~WebCookieStore() = default;

    // Replaces any cookie of the same name, domain and path.
    virtual void setCookie(const Cookie& cookie, Completion completion = {}) = 0;
    virtual void getAllCookies(CookiesCompletion completion) = 0;
    // Deletes the cookie of this one's name, domain and path, whatever its value.
    virtual void deleteCookie(const Cookie& cookie, Completion completion = {}) = 0;

    // Observers are held weakly; adding one twice keeps it once.
    void addObserver(const std::shared_ptr<Observer>& observer);
    void removeObserver(const std::shared_ptr<Observer>& observer);

protected:
    // Tells every observer still alive, in the order they were added.
    void notifyObservers();

private:
    std::vector<std::weak_ptr<Observer>> observers_;
};

} // namespace platform
