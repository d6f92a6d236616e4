#pragma once

// The routes of the server: the three endpoints devices call, the bundle files
// they download and the operators' halts.

#include "PublicationCache.h"
#include "PublishFolder.h"
#include "ReleaseHalts.h"
#include "RequestLimit.h"
#include "Routes.h"
#include "ServerOptions.h"
#include "ServerStore.h"
#include "StatisticsQueue.h"

#include <string>

namespace update_server {

struct ServerContext {
    const ServerOptions& options;
    std::string publicUrl; // no trailing "/"
    PublishFolder& publish;
    ServerStore& store;
    RequestLimit& limiter;
    StatisticsQueue& statistics;
    PublicationCache& publications;
    ReleaseHalts& halts;
};

// POST /updates: the bundle the device's channel offers.
void addUpdateEndpoint(Routes& routes, ServerContext& context);
// POST /stats: one statistic row per request, answered once it is committed.
void addStatsEndpoint(Routes& routes, ServerContext& context);
// /channel_self: POST chooses, DELETE forgets, PUT reads the device's channel; GET
// lists the public channels.
void addChannelEndpoint(Routes& routes, ServerContext& context);
// GET /bundles/...: the files of the publish folder's bundles/, with Range.
void addBundleFiles(Routes& routes, const PublishFolder& publish);
// GET /admin/halts and POST /admin/halts/resume, for a request that bears the
// token (AdminToken.h).
void addAdminEndpoint(Routes& routes, ServerContext& context, const std::string& token);

} // namespace update_server
