#include "EndpointSupport.h"

#include "JsonText.h"

namespace update_server {

void answerJson(httplib::Response& response, const rapidjson::Value& body, int status)
{
    response.status = status;
    // With the charset, httplib does not compress the answer: Brotli at its
    // highest quality cost more than the whole rest of an update check, for an
    // answer of a few hundred bytes.
    response.set_content(jsonText(body), "application/json; charset=utf-8");
}

void answerRefusal(httplib::Response& response, const std::string& error, const std::string& message, int status)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("error", rapidjson::Value(error.c_str(), allocator), allocator);
    body.AddMember("message", rapidjson::Value(message.c_str(), allocator), allocator);
    answerJson(response, body, status);
}

std::string deviceIdOf(const httplib::Request& request)
{
    if (request.body.empty())
        return "";
    auto body = parseJson(request.body);
    return body ? textMember(*body, "device_id").value_or("") : "";
}

bool admitted(ServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    std::string device = deviceIdOf(request);
    const std::string key = device.empty() ? "address " + request.remote_addr : "device " + device;
    if (context.limiter.admit(key))
        return true;
    response.status = 429;
    // The limit is per minute: a minute on, the device has all of it again.
    response.set_header("Retry-After", "60");
    response.set_content("{}", "application/json");
    return false;
}

std::optional<DeviceRecord> deviceRecord(const httplib::Request& request, httplib::Response& response)
{
    auto parsed = parseDeviceRecord(request.body);
    if (!parsed) {
        answerRefusal(response, "invalid_request", "The request body is not valid: " + parsed.error(), 400);
        return std::nullopt;
    }
    return std::move(parsed).value();
}

bool appAllowed(const ServerContext& context, const std::optional<std::string>& appId, httplib::Response& response)
{
    if (!context.options.appId || appId == context.options.appId)
        return true;
    answerRefusal(response, "unknown_app_id", "This server does not serve the app " + appId.value_or("(none)"));
    return false;
}

std::shared_ptr<const Publication> publication(ServerContext& context, httplib::Response& response)
{
    std::shared_ptr<const PublicationCache::Read> read = context.publications.current();
    if (!*read) {
        answerRefusal(response, "publish_folder_invalid", read->error(), 500);
        return nullptr;
    }
    return std::shared_ptr<const Publication>(read, &read->value());
}

} // namespace update_server
