/*
 * Builds the errors of the URL domain: each code is cast to the number callers see and paired with
 * a fixed English text, which the caller's detail can replace for an unknown failure.
 */
#include "Platform/Net/UrlError.h"

namespace platform {

namespace {

const char* standardText(UrlErrorCode code)
{
    // There is no default label, so a compiler that checks enum switches can point out a code
    // added without a text. A value outside the enum falls through to the last return.
    switch (code) {
    case UrlErrorCode::cancelled:
        return "cancelled";
    case UrlErrorCode::badUrl:
        return "bad URL";
    case UrlErrorCode::timedOut:
        return "The request timed out.";
    case UrlErrorCode::unsupportedUrl:
        return "unsupported URL";
    case UrlErrorCode::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case UrlErrorCode::cannotConnectToHost:
        return "Could not connect to the server.";
    case UrlErrorCode::networkConnectionLost:
        return "The network connection was lost.";
    case UrlErrorCode::tooManyRedirects:
        return "too many HTTP redirects";
    case UrlErrorCode::notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case UrlErrorCode::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case UrlErrorCode::serverCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case UrlErrorCode::unknown:
        break;
    }
    return "unknown error";
}

} // namespace

Error urlError(UrlErrorCode code, const std::string& detail)
{
    // With `timedOut` and detail "x" the text stays "The request timed out."; with `unknown` and
    // "x" it is "x", and with an empty detail "unknown error".
    std::string text = code == UrlErrorCode::unknown && !detail.empty() ? detail : standardText(code);
    return Error{urlErrorDomain, static_cast<long>(code), std::move(text)};
}

} // namespace platform
