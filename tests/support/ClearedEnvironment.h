#pragma once

#include <glib.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// Unsets the named environment variables for as long as the object lives, then
// gives each back the value it had (or leaves it unset again).
class ClearedEnvironment {
public:
    explicit ClearedEnvironment(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            const char* value = g_getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            g_unsetenv(name);
        }
    }
    ~ClearedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                g_setenv(name.c_str(), value->c_str(), TRUE);
            else
                g_unsetenv(name.c_str());
        }
    }
    ClearedEnvironment(const ClearedEnvironment&) = delete;
    ClearedEnvironment& operator=(const ClearedEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace testing_support
