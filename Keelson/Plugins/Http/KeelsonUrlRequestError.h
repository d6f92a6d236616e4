#pragma once

// The failures of building a native HTTP request: the body encodings' error domain,
// and the exception that carries a failure out of the builder to the call.

#include "Platform/Base/Error.h"

#include <stdexcept>
#include <string>

namespace keelson {

// A request body that cannot be made of the page's data (its one kind of failure,
// serializationError, always has code 0).
class KeelsonUrlRequestError {
public:
    KeelsonUrlRequestError() = delete;

    static inline const std::string domain = "Keelson.KeelsonUrlRequest.KeelsonUrlRequestError";
    static platform::Error serializationError(std::string message) { return {domain, 0, std::move(message)}; }
};

// Thrown while a request is built; the call is rejected with the error it carries.
class HttpRequestBuildError : public std::runtime_error {
public:
    explicit HttpRequestBuildError(platform::Error error) : std::runtime_error(error.message), error_(std::move(error))
    {
    }
    const platform::Error& error() const { return error_; }

private:
    platform::Error error_;
};

} // namespace keelson
