#pragma once

// A map from text to Element guarded by one lock. Each read, write or removal holds
// the lock for that single step only; a sequence of steps is not atomic as a whole.

#include "Platform/Threads/Guarded.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

template <typename Element>
class ConcurrentDictionary {
public:
    std::optional<Element> get(std::string_view key) const
    {
        auto elements = elements_.lock();
        auto found = elements->find(key);
        if (found == elements->end())
            return std::nullopt;
        return found->second;
    }

    void set(const std::string& key, Element element) { elements_.lock()->insert_or_assign(key, std::move(element)); }

    // The removed element, if there was one.
    std::optional<Element> remove(std::string_view key)
    {
        auto elements = elements_.lock();
        auto found = elements->find(key);
        if (found == elements->end())
            return std::nullopt;
        Element removed = std::move(found->second);
        elements->erase(found);
        return removed;
    }

    // The element under key, made by `make` and stored when there is none yet: one
    // step, so two callers asking at once get the same element.
    Element getOrInsert(const std::string& key, const std::function<Element()>& make)
    {
        auto elements = elements_.lock();
        auto found = elements->find(key);
        if (found == elements->end())
            found = elements->emplace(key, make()).first;
        return found->second;
    }

private:
    platform::Guarded<std::map<std::string, Element, std::less<>>> elements_;
};

} // namespace keelson
