#pragma once

// Failures of URL loading: one error domain with stable, well-known codes (pages
// see them as rejection codes).

#include "Platform/Base/Error.h"

#include <string>

namespace platform {

inline constexpr const char* urlErrorDomain = "platform.url";

enum class UrlErrorCode : long {
    unknown = -1,
    cancelled = -999,
    badUrl = -1000,
    timedOut = -1001,
    unsupportedUrl = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    tooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
};

// An error of the URL domain with the code's standard text; `detail` replaces the
// text of an unknown failure.
Error urlError(UrlErrorCode code, const std::string& detail = {});

} // namespace platform
