// The operators' endpoints, for requests with "Authorization: Bearer <token>":
// GET /admin/halts lists the versions' halts, POST /admin/halts/resume with
// {"app_id", "version"} resumes one. A request without the token is answered
// 401; a server without a token has no such routes (404).

#include "AdminToken.h"
#include "EndpointSupport.h"
#include "JsonText.h"

namespace update_server {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// On false the response is already filled in, so the caller must return without touching it.
bool authorized(const httplib::Request& request, httplib::Response& response, const std::string& token)
{
    if (bearsAdminToken(request.get_header_value("Authorization"), token))
        return true;
    response.set_header("WWW-Authenticate", "Bearer");
    answerRefusal(response, "unauthorized", "The request bears no valid admin token", 401);
    return false;
}

// Builds one halt's JSON object. The strings are copied into the allocator because the list the
// halt comes from is gone by the time listHalts writes the body.
rapidjson::Value haltValue(const VersionHalt& halt, Allocator& allocator)
{
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("app_id", rapidjson::Value(halt.key.appId.c_str(), allocator), allocator);
    entry.AddMember("version", rapidjson::Value(halt.key.version.c_str(), allocator), allocator);
    entry.AddMember("devices_set", halt.counts.devicesSet, allocator);
    entry.AddMember("devices_failed", halt.counts.devicesFailed, allocator);
    entry.AddMember("reason", rapidjson::Value(halt.reason.c_str(), allocator), allocator);
    entry.AddMember("halted_at", rapidjson::Value(halt.haltedAt.c_str(), allocator), allocator);
    // A default rapidjson value is null, so a halt that was not resumed still has the member, as
    // "resumed_at": null.
    rapidjson::Value resumed;
    if (halt.resumedAt)
        resumed = rapidjson::Value(halt.resumedAt->c_str(), allocator);
    entry.AddMember("resumed_at", resumed, allocator);
    return entry;
}

void listHalts(ServerContext& context, httplib::Response& response)
{
    rapidjson::Document body(rapidjson::kObjectType);
    // The entries and the array are moved into body, so they must all be built with body's own
    // allocator. With no halts the answer is an empty "halts" array.
    auto& allocator = body.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const VersionHalt& halt : context.halts.list())
        list.PushBack(haltValue(halt, allocator), allocator);
    body.AddMember("halts", list, allocator);
    answerJson(response, body);
}

void resumeHalt(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    auto body = parseJson(request.body);
    // A body that does not parse leaves both values empty, so the one 400 below covers it as well
    // as a missing member.
    const std::optional<std::string> appId = body ? textMember(*body, "app_id") : std::nullopt;
    const std::optional<std::string> version = body ? textMember(*body, "version") : std::nullopt;
    // Both members must be present, but only the version must also be non-empty: an "app_id" of ""
    // goes on to the lookup.
    if (!appId || !version || version->empty())
        return answerRefusal(response, "invalid_request", "The body names no \"app_id\" and \"version\"", 400);
    // The result of resume alone decides between 404 and the ok answer; there is no separate
    // lookup before it.
    if (!context.halts.resume({*appId, *version}))
        return answerRefusal(response, "halt_not_found", "Version " + *version + " of app " + *appId + " is not halted",
                             404);
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("status", "ok", allocator);
    answer.AddMember("app_id", rapidjson::Value(appId->c_str(), allocator), allocator);
    answer.AddMember("version", rapidjson::Value(version->c_str(), allocator), allocator);
    answerJson(response, answer);
}

} // namespace

// The handlers keep a reference to context, which must outlive the routes, and their own copy of
// token. The token is not examined here and the routes are added regardless, so the caller must
// leave this call out when the server has none. Each handler checks the token before it reads the
// halts or the body.
void addAdminEndpoint(Routes& routes, ServerContext& context, const std::string& token)
{
    routes.get("/admin/halts", [&context, token](const httplib::Request& request, httplib::Response& response) {
        if (authorized(request, response, token))
            listHalts(context, response);
    });
    routes.post("/admin/halts/resume", [&context, token](const httplib::Request& request, httplib::Response& response) {
        if (authorized(request, response, token))
            resumeHalt(context, request, response);
    });
}

} // namespace update_server
