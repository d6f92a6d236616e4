#pragma once

// The server's log on standard output: one line per request (method, path, status,
// device id) and a line per event of its own, each after its UTC time. Lines from the request threads never
// interleave. Bodies, session keys and queries are never logged.

#include <string>

namespace update_server {

class RequestLog {
public:
    static void line(const std::string& text);
    static void request(const std::string& method, const std::string& path, int status, const std::string& deviceId);

    // Text from a request with its control characters as "?": no line of its own
    // can start in it.
    static std::string printable(std::string text);
};

} // namespace update_server
