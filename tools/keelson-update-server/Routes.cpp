/*
 * Registers handlers with httplib and screens requests before they reach one. Each registration
 * goes both to routes_ and to the server; the pre-routing handler checks a request's headers, path
 * and method against routes_ and either answers the refusal itself or lets httplib route on.
 * Bodies read through withLimitedBody are counted again as they arrive, since a chunked one
 * announces no length. The pre-routing handler holds this object's address and reads routes_
 * without a lock, so register every route before serving and keep the object alive while the
 * server runs.
 */
#include "Routes.h"

#include "EndpointSupport.h"

#include <algorithm>
#include <charconv>

namespace update_server {

namespace {

void answer(httplib::Response& response, const RequestRefusal& refusal)
{
    answerRefusal(response, refusal.error, refusal.message, refusal.status);
    if (!refusal.allow.empty())
        response.set_header("Allow", refusal.allow);
}

// An unread or partly read body cannot be told from the next request.
void answerTooLarge(httplib::Response& response)
{
    answer(response,
           {413, "request_too_large", "The request body is larger than " + std::to_string(maxRequestBody) + " bytes"});
    response.set_header("Connection", "close");
}

// contentLength stays empty both without the header and with one that is not a plain number, so an
// empty value does not mean that there is no body.
AnnouncedBody announcedBody(const httplib::Request& request)
{
    AnnouncedBody body{std::nullopt, request.has_header("Transfer-Encoding")};
    if (!request.has_header("Content-Length"))
        return body;
    const std::string text = request.get_header_value("Content-Length");
    std::size_t length = 0;
    // Parsing stops at the first character that is no digit: "12x" gives 12 with end before the
    // "x", which is why end is compared as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // Too long a number is too large a body; one that is no number is httplib's to refuse.
    if (error == std::errc::result_out_of_range)
        body.contentLength = SIZE_MAX;
    else if (error == std::errc() && end == text.data() + text.size())
        body.contentLength = length;
    return body;
}

// The body read as it arrives, up to the limit, then the handler with it as the
// request's own body (the logger reads the device id from it, as from the body
// httplib keeps for handlers without a reader).
httplib::Server::HandlerWithContentReader withLimitedBody(Routes::Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool whole = reader([&](const char* data, std::size_t length) {
            // Tested before appending, so the kept body never exceeds the limit: with 65,000 bytes
            // held, a piece of 1,000 would make 66,000, over 65,536, and is not added.
            tooLarge = body.size() + length > maxRequestBody;
            if (!tooLarge)
                body.append(data, length);
            // Returning false makes httplib stop reading.
            return !tooLarge;
        });
        // Tested before whole, because the reader also reports failure when the callback above
        // stopped it; the other order would answer 400 for a body that is too large.
        if (tooLarge) {
            answerTooLarge(response);
            return;
        }
        if (!whole) {
            answer(response, {400, "invalid_request", "The request body did not arrive whole"});
            response.set_header("Connection", "close");
            return;
        }
        const_cast<httplib::Request&>(request).body = std::move(body);
        handler(request, response);
    };
}

} // namespace

// The path and body checks come before the route search, so an oversized body gets 413 even on a
// path that no route answers.
std::optional<RequestRefusal> screenRequest(const std::vector<RouteMethod>& routes, const std::string& method,
                                            const std::string& path, const AnnouncedBody& body)
{
    if (path.find('\0') != std::string::npos)
        return RequestRefusal{400, "invalid_request", "The path holds a NUL character"};
    // POST and PUT may pass without a length because their handlers are registered behind
    // withLimitedBody.
    if (body.chunked && method != "POST" && method != "PUT")
        return RequestRefusal{411, "length_required", "A request body is sent with Content-Length"};
    // Exactly 65,536 bytes still pass.
    if (body.contentLength && *body.contentLength > maxRequestBody)
        return RequestRefusal{413, "request_too_large",
                              "The request body is larger than " + std::to_string(maxRequestBody) + " bytes"};
    std::vector<std::string> allowed;
    // The search goes on after a path matches with another method: a later route may answer the
    // same path with the right one, and a 405 must name all of them.
    for (const RouteMethod& route : routes) {
        if (!std::regex_match(path, route.pattern))
            continue;
        // httplib serves HEAD through the GET handlers, so a GET route admits both.
        if (route.method == method || (route.method == "GET" && method == "HEAD"))
            return std::nullopt;
        allowed.push_back(route.method);
        if (route.method == "GET")
            allowed.push_back("HEAD");
    }
    if (allowed.empty())
        return std::nullopt;
    // unique drops only neighbouring duplicates, hence the sort. Two GET patterns matching one
    // path collect GET, HEAD, GET, HEAD, which becomes "GET, HEAD".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const std::string& name : allowed)
        allow += (allow.empty() ? "" : ", ") + name;
    return RequestRefusal{405, "method_not_allowed", path + " does not answer " + method, allow};
}

Routes::Routes(httplib::Server& server) : server_(server)
{
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const auto refusal = screenRequest(routes_, request.method, request.path, announcedBody(request));
        if (!refusal)
            return httplib::Server::HandlerResponse::Unhandled;
        // Takes the path that also closes the connection, as the announced body is still unread.
        if (refusal->status == 413)
            answerTooLarge(response);
        else
            answer(response, *refusal);
        return httplib::Server::HandlerResponse::Handled;
    });
}

void Routes::get(const std::string& pattern, Handler handler)
{
    // The list and the server get the same pattern. If a route were missing from the list, its
    // method would be refused with 405 wherever another listed pattern matches the path.
    routes_.push_back({std::regex(pattern), "GET"});
    server_.Get(pattern, std::move(handler));
}

void Routes::post(const std::string& pattern, Handler handler)
{
    routes_.push_back({std::regex(pattern), "POST"});
    server_.Post(pattern, withLimitedBody(std::move(handler)));
}

void Routes::put(const std::string& pattern, Handler handler)
{
    routes_.push_back({std::regex(pattern), "PUT"});
    server_.Put(pattern, withLimitedBody(std::move(handler)));
}

void Routes::remove(const std::string& pattern, Handler handler)
{
    routes_.push_back({std::regex(pattern), "DELETE"});
    // httplib hands a DELETE to a reader only when it has a Content-Length.
    server_.Delete(pattern, handler);
    // The registration above took a copy, so the handler may be moved only in this second one.
    server_.Delete(pattern, withLimitedBody(std::move(handler)));
}

} // namespace update_server
