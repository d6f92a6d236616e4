#pragma once

// What the cookie tests share: cookies printed field by field in failure messages,
// cookies, URLs and expiry dates written shortly, and an observer that counts.

#include "Platform/Net/Cookie.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"
#include "Platform/Web/WebCookieStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace platform {

inline void PrintTo(const Cookie& cookie, std::ostream* out)
{
    *out << "{" << cookie.name << "=" << cookie.value << " domain=" << cookie.domain << " path=" << cookie.path
         << " expires=" << (cookie.expires ? std::to_string(cookie.expires->time_since_epoch().count()) : "session")
         << (cookie.secure ? " secure" : "") << (cookie.httpOnly ? " httpOnly" : "")
         << " sameSite=" << static_cast<int>(cookie.sameSite) << "}";
}

} // namespace platform

namespace testing_support {

inline platform::Cookie cookie(std::string name, std::string value, std::string domain, std::string path = "/")
{
    platform::Cookie made;
    made.name = std::move(name);
    made.value = std::move(value);
    made.domain = std::move(domain);
    made.path = std::move(path);
    return made;
}

inline platform::Url url(const std::string& text)
{
    auto parsed = platform::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*platform::Url::parse("http://invalid.test/"));
}

// A moment a whole number of seconds from now, as cookies keep their expiry.
inline std::chrono::sys_seconds secondsFromNow(long seconds)
{
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(seconds);
}

// Counts the changes a web-view cookie store reports, which come on the main thread.
class CountingObserver final : public platform::WebCookieStore::Observer {
public:
    void cookiesDidChange(platform::WebCookieStore&) override
    {
        EXPECT_TRUE(platform::Dispatch::isMainThread());
        ++changes;
    }
    int changes = 0;
};

} // namespace testing_support
