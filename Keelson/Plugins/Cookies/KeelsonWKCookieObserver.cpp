#include "Keelson/Plugins/Cookies/KeelsonWKCookieObserver.h"

#include "Platform/Net/CookieStorage.h"

namespace keelson {

void KeelsonWKCookieObserver::cookiesDidChange(platform::WebCookieStore& store)
{
    // The store answers in a later main-queue step, with every cookie it holds then.
    store.getAllCookies([](std::vector<platform::Cookie> cookies) {
        auto& storage = platform::CookieStorage::shared();
        for (const auto& cookie : cookies)
            storage.setCookie(cookie);
    });
}

} // namespace keelson
