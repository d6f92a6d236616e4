#pragma once

// Looking a class up by its runtime name: a table of factories keyed by class name.
// Each library fills it from an explicit registration function called at start-up,
// so the all-in-one and the shared-library builds find the same classes.

#include "Platform/Threads/Guarded.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

template <typename Base>
class ClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<Base>()>;

    static ClassRegistry& shared()
    {
        static ClassRegistry registry;
        return registry;
    }

    // A later registration under the same name replaces the earlier one.
    void add(const std::string& className, Factory factory) { (*factories_.lock())[className] = std::move(factory); }

    template <typename Derived>
    void add(const std::string& className)
    {
        add(className, [] { return std::make_shared<Derived>(); });
    }

    bool contains(const std::string& className) const { return factories_.lock()->count(className) != 0; }

    // nullptr when no class of that name is registered.
    std::shared_ptr<Base> create(const std::string& className) const
    {
        Factory factory;
        {
            auto factories = factories_.lock();
            auto found = factories->find(className);
            if (found == factories->end())
                return nullptr;
            factory = found->second;
        }
        return factory();
    }

    std::vector<std::string> classNames() const
    {
        auto factories = factories_.lock();
        std::vector<std::string> names;
        for (const auto& [name, factory] : *factories)
            names.push_back(name);
        return names;
    }

private:
    Guarded<std::map<std::string, Factory>> factories_;
};

} // namespace platform
