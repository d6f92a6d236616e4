#pragma once

// One HTTP cookie as the cookie stores keep it (RFC 6265).

#include <chrono>
#include <optional>
#include <string>

namespace platform {

enum class CookieSameSite { none, lax, strict };

struct Cookie {
    std::string name;
    std::string value;
    // The host alone for a host-only cookie; ".example.com" for one that its
    // Domain attribute opened to the subdomains as well.
    std::string domain;
    std::string path = "/";
    // nullopt: a session cookie, which no store keeps across a restart.
    std::optional<std::chrono::sys_seconds> expires;
    bool secure = false;
    bool httpOnly = false;
    CookieSameSite sameSite = CookieSameSite::none;

    bool operator==(const Cookie&) const = default;

    // A store holds one cookie per name, domain and path; a newer one replaces it.
    bool isSameCookieAs(const Cookie& other) const
    {
        return name == other.name && domain == other.domain && path == other.path;
    }
};

} // namespace platform
