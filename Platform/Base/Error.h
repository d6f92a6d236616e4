#pragma once

#include <string>

typedef struct _GError GError;

namespace platform {

// A failure as the platform reports it: a domain, a code within it, and a text.
struct Error {
    std::string domain;
    long code = 0;
    std::string message;

    bool operator==(const Error&) const = default;
};

// A GLib error as the platform reports it: its domain's name, its code, its message.
Error errorFrom(const GError& error);
// As errorFrom, for an error the caller owns: it is freed.
Error takeError(GError* error);

} // namespace platform
