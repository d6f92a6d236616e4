// The update server's checks before a request reaches its route, on arbitrary
// methods, paths (up to httplib's 8 KiB request line) and announced bodies: they
// never crash, a path holding NUL is always refused, a body past the limit never
// goes on, and a 405 names the methods the path answers, never the one refused.

#include "tools/keelson-update-server/Routes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using update_server::RouteMethod;

const std::vector<RouteMethod>& serverRoutes()
{
    static const std::vector<RouteMethod> routes = {
        {std::regex("/updates"), "POST"},           {std::regex("/stats"), "POST"},
        {std::regex("/channel_self"), "POST"},      {std::regex("/channel_self"), "DELETE"},
        {std::regex("/channel_self"), "PUT"},       {std::regex("/channel_self"), "GET"},
        {std::regex(R"(/bundles/(.+))"), "GET"},    {std::regex("/admin/halts"), "GET"},
        {std::regex("/admin/halts/resume"), "POST"}};
    return routes;
}

const char* const methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "get", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10)
        return 0;
    const std::string method = methods[data[0] % std::size(methods)];
    update_server::AnnouncedBody body;
    body.chunked = data[1] & 1;
    if (data[1] & 2) {
        std::uint64_t length = 0;
        std::memcpy(&length, data + 2, sizeof length);
        body.contentLength = static_cast<std::size_t>(length);
    }
    const std::string path(reinterpret_cast<const char*>(data + 10), std::min<std::size_t>(size - 10, 8192));

    const auto refusal = update_server::screenRequest(serverRoutes(), method, path, body);
    if (path.find('\0') != std::string::npos && (!refusal || refusal->status != 400))
        std::abort();
    if (body.contentLength && *body.contentLength > update_server::maxRequestBody && !refusal)
        std::abort();
    if (refusal && refusal->status == 405) {
        if (refusal->allow.empty() || (", " + refusal->allow + ",").find(", " + method + ",") != std::string::npos)
            std::abort();
    }
    return 0;
}
