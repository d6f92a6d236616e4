// POST /stats: each statistic a device sends becomes one row of "stats", written
// in a batch with the others that arrived meanwhile (StatisticsQueue). The device
// is told "ok" only once its row is committed.

#include "EndpointSupport.h"

namespace update_server {

namespace {

void answerOutcome(httplib::Response& response, StatisticsQueue::Outcome outcome)
{
    using Outcome = StatisticsQueue::Outcome;
    if (outcome == Outcome::written) {
        rapidjson::Document body(rapidjson::kObjectType);
        body.AddMember("status", "ok", body.GetAllocator());
        return answerJson(response, body);
    }
    if (outcome == Outcome::failed)
        return answerRefusal(response, "stats_not_saved", "The server could not save the statistic", 500);
    // Full or stopping: another instance, or this one a moment later, takes it.
    response.set_header("Retry-After", "1");
    answerRefusal(response, "server_busy", "The server cannot take statistics now; send it again later", 503);
}

} // namespace

void addStatsEndpoint(Routes& routes, ServerContext& context)
{
    routes.post("/stats", [&context](const httplib::Request& request, httplib::Response& response) {
        if (!admitted(context, request, response))
            return;
        auto device = deviceRecord(request, response);
        if (!device || !appAllowed(context, device->appId, response))
            return;
        Statistic statistic{storeTimestamp(), std::move(*device)};
        if (!storable(statistic))
            return answerRefusal(response, "invalid_request", "The statistic holds text that is not UTF-8", 400);
        answerOutcome(response, context.statistics.add(std::move(statistic)));
    });
}

} // namespace update_server
