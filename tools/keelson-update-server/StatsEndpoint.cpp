// POST /stats: each statistic a device sends becomes one row of "stats".

#include "EndpointSupport.h"

namespace update_server {

void addStatsEndpoint(httplib::Server& server, ServerContext& context)
{
    server.Post("/stats", [&context](const httplib::Request& request, httplib::Response& response) {
        if (!admitted(context, request, response))
            return;
        auto device = deviceRecord(request, response);
        if (!device || !appAllowed(context, device->appId, response))
            return;
        context.store.addStatistic(*device);
        rapidjson::Document body(rapidjson::kObjectType);
        body.AddMember("status", "ok", body.GetAllocator());
        answerJson(response, body);
    });
}

} // namespace update_server
