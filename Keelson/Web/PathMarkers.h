#pragma once

// The local scheme's path markers: a request path starting with one of these is a
// device file or a relayed request, not a file of the web bundle.

#include <string_view>

namespace keelson {

inline constexpr std::string_view fileStartIdentifier = "/_keelson_file_";
inline constexpr std::string_view httpInterceptorStartIdentifier = "/_keelson_http_interceptor_";
inline constexpr std::string_view httpsInterceptorStartIdentifier = "/_keelson_https_interceptor_";
inline constexpr std::string_view httpInterceptorUrlParam = "u";

} // namespace keelson
