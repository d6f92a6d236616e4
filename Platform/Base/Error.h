#pragma once

#include <string>

namespace platform {

// A failure as the platform reports it: a domain, a code within it, and a text.
struct Error {
    std::string domain;
    long code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
};

} // namespace platform
