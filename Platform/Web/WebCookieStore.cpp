#include "Platform/Web/WebCookieStore.h"

#include <algorithm>

namespace platform {

void WebCookieStore::addObserver(const std::shared_ptr<Observer>& observer)
{
    std::erase_if(observers_, [](const auto& held) { return held.expired(); });
    bool present =
        std::any_of(observers_.begin(), observers_.end(), [&](const auto& held) { return held.lock() == observer; });
    if (observer && !present)
        observers_.push_back(observer);
}

void WebCookieStore::removeObserver(const std::shared_ptr<Observer>& observer)
{
    // Observers gone meanwhile leave with it.
    std::erase_if(observers_, [&](const auto& held) {
        auto alive = held.lock();
        return !alive || alive == observer;
    });
}

void WebCookieStore::notifyObservers()
{
    // A copy: an observer may add or remove observers while it is told.
    std::vector<std::weak_ptr<Observer>> observers = observers_;
    for (const auto& held : observers)
        if (auto observer = held.lock())
            observer->cookiesDidChange(*this);
}

} // namespace platform
