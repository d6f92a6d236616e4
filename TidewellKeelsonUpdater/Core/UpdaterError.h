#pragma once

// A platform failure (a transfer's URL error, a file error, a path an archive may
// not write) thrown by the updater core where the failure is not one of its own
// CustomError cases.

#include "Platform/Base/Error.h"

#include <exception>

namespace tidewell {

class UpdaterError : public std::exception {
public:
    explicit UpdaterError(platform::Error error) : error_(std::move(error)) {}

    const platform::Error& error() const { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    platform::Error error_;
};

// An archive entry that would land outside the folder it is unpacked into.
inline constexpr const char* canonicalPathErrorDomain = "CanonicalPathError";

} // namespace tidewell
