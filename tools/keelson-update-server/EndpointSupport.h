#pragma once

// The steps the endpoints share. Each one that can end the request answers it
// itself and says so by returning nothing (or false).

#include "DeviceRecord.h"
#include "Endpoints.h"

#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <optional>
#include <string>

namespace update_server {

void answerJson(httplib::Response& response, const rapidjson::Value& body, int status = 200);
// A refusal the device reads from a 2xx answer: {"error", "message"}.
void answerRefusal(httplib::Response& response, const std::string& error, const std::string& message, int status = 200);

// The "device_id" of a JSON body, "" when there is none.
std::string deviceIdOf(const httplib::Request& request);

// The device's request is within its rate (its device id, or the remote address
// when the request has none); otherwise answers 429 with "{}" and Retry-After.
bool admitted(ServerContext& context, const httplib::Request& request, httplib::Response& response);

// The body's record; a body that is no record is answered 400.
std::optional<DeviceRecord> deviceRecord(const httplib::Request& request, httplib::Response& response);

// The app id may use this server (any app unless --app-id names one).
bool appAllowed(const ServerContext& context, const std::optional<std::string>& appId, httplib::Response& response);

// The publication as last read; an unusable channels.json is answered 500.
std::shared_ptr<const Publication> publication(ServerContext& context, httplib::Response& response);

} // namespace update_server
