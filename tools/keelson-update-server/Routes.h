#pragma once

// The server's routes, each path pattern with the methods it answers. Every
// request passes the checks all routes share before its handler runs:
//   - a path holding NUL (as "%00") is refused with 400: no file name or key
//     may be cut short by it;
//   - a body announced larger than maxRequestBody is refused with 413 before a
//     byte of it is read, and a chunked one (POST and PUT) as soon as it grows
//     past the limit; a chunked body on another method, which httplib would
//     read whole, is refused with 411;
//   - a method the path does not answer is refused with 405 and "Allow".
// Refusals are JSON {"error", "message"}; a refused body closes the connection.

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace update_server {

// Devices send records of a few hundred bytes.
constexpr std::size_t maxRequestBody = 64 * 1024;

struct RouteMethod {
    std::regex pattern;
    std::string method;
};

struct RequestRefusal {
    int status = 400;
    std::string error;
    std::string message;
    std::string allow; // for 405: the path's methods, "GET, HEAD, POST"
};

// What a request says of its body before it is read.
struct AnnouncedBody {
    std::optional<std::size_t> contentLength;
    bool chunked = false; // any Transfer-Encoding
};

// What the shared checks say of a request before its body is read; nothing when
// it goes on to its route. A path no route answers goes on (to the 404).
std::optional<RequestRefusal> screenRequest(const std::vector<RouteMethod>& routes, const std::string& method,
                                            const std::string& path, const AnnouncedBody& body);

class Routes {
public:
    using Handler = httplib::Server::Handler;

    explicit Routes(httplib::Server& server);
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    void put(const std::string& pattern, Handler handler);
    void remove(const std::string& pattern, Handler handler); // DELETE

private:
    httplib::Server& server_;
    std::vector<RouteMethod> routes_;
};

} // namespace update_server
