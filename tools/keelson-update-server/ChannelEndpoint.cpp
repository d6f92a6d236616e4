// /channel_self: a device chooses (POST), forgets (DELETE) or reads (PUT) its own
// channel, kept in "channel_devices"; GET lists the public channels.

#include "EndpointSupport.h"
#include "OfferRule.h"

namespace update_server {

namespace {

using httplib::Request;
using httplib::Response;

// The shared answer of setChannel and unsetChannel.
void answerOk(Response& response)
{
    rapidjson::Document body(rapidjson::kObjectType);
    body.AddMember("status", "ok", body.GetAllocator());
    answerJson(response, body);
}

// The record of a device's own call: admitted, well formed, of an allowed app and
// naming its device (the key of its row).
std::optional<DeviceRecord> deviceCall(ServerContext& context, const Request& request, Response& response)
{
    // Each check gets the response so that the one that refuses also answers; callers of
    // deviceCall just return on an empty result. Admission comes first, before the body is parsed.
    if (!admitted(context, request, response))
        return std::nullopt;
    auto device = deviceRecord(request, response);
    if (!device || !appAllowed(context, device->appId, response))
        return std::nullopt;
    // Parsing leaves device_id optional, so it is demanded here. An empty one would put all such
    // devices on the same row.
    if (!device->deviceId || device->deviceId->empty()) {
        answerRefusal(response, "invalid_request", "The request names no device_id", 400);
        return std::nullopt;
    }
    return device;
}

// Stores a device's choice only after the channel is found in the current publication and allows
// devices to set it. Each refusal before that leaves the device's earlier row as it was.
void setChannel(ServerContext& context, const Request& request, Response& response)
{
    auto device = deviceCall(context, request, response);
    if (!device)
        return;
    if (!device->channel || device->channel->empty())
        return answerRefusal(response, "missing_channel", "The request names no channel");
    auto published = publication(context, response);
    if (!published)
        return;
    const Channel* channel = published->channel(*device->channel);
    if (!channel)
        return answerRefusal(response, "channel_not_found", "There is no channel " + *device->channel);
    if (!channel->allowSelfSet)
        return answerRefusal(response, "channel_not_allowed",
                             "Devices cannot choose the channel " + channel->id + " themselves");
    // A missing app_id is stored as "". Setting, removing and reading must use the same fallback,
    // or a row written by one would not be found by the others.
    context.store.setDeviceChannel(*device->deviceId, device->appId.value_or(""), channel->id);
    answerOk(response);
}

// Needs no publication, so a device can drop its choice even when that channel is no longer
// published. The answer is ok whether or not there was a row, as the store's result is not looked
// at.
void unsetChannel(ServerContext& context, const Request& request, Response& response)
{
    auto device = deviceCall(context, request, response);
    if (!device)
        return;
    context.store.removeDeviceChannel(*device->deviceId, device->appId.value_or(""));
    answerOk(response);
}

// A device without a row of its own is told the channel the update endpoint
// would use for it, as "default": a 2xx answer serves every device, where the
// 400 "channel_not_found" form gives a result only to devices that know a
// default channel of their own.
void getChannel(ServerContext& context, const Request& request, Response& response)
{
    auto device = deviceCall(context, request, response);
    if (!device)
        return;
    auto published = publication(context, response);
    if (!published)
        return;
    const auto stored = context.store.deviceChannel(*device->deviceId, device->appId.value_or(""));
    // Weighs the device's stored row and the default channel it sent against the publication. The
    // lines below use choice.channel without a test, so chooseChannel has to yield a channel here.
    const ChannelChoice choice = chooseChannel(*published, stored, device->defaultChannel);
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("channel", rapidjson::Value(choice.channel->id.c_str(), allocator), allocator);
    // StringRef keeps only a pointer, which is enough for these literals; the channel id above is
    // copied into the body instead.
    body.AddMember("status", rapidjson::StringRef(choice.chosenByDevice ? "self" : "default"), allocator);
    body.AddMember("allowSet", choice.channel->allowSelfSet, allocator);
    answerJson(response, body);
}

// Lists channels without naming a device, so it does not go through deviceCall and repeats the
// admission and app checks itself.
void listChannels(ServerContext& context, const Request& request, Response& response)
{
    if (!admitted(context, request, response))
        return;
    std::optional<std::string> appId;
    // get_param_value gives "" for a missing parameter too. The test keeps "no app named" apart
    // from an empty app_id when appAllowed decides.
    if (request.has_param("app_id"))
        appId = request.get_param_value("app_id");
    if (!appAllowed(context, appId, response))
        return;
    auto published = publication(context, response);
    if (!published)
        return;
    // The answer is a bare array, which stays [] when no channel is public.
    rapidjson::Document body(rapidjson::kArrayType);
    auto& allocator = body.GetAllocator();
    for (const Channel& channel : published->channels) {
        if (!channel.isPublic)
            continue;
        // PushBack moves the value out of info, so each channel needs a fresh object.
        rapidjson::Value info(rapidjson::kObjectType);
        info.AddMember("id", rapidjson::Value(channel.id.c_str(), allocator), allocator);
        info.AddMember("name", rapidjson::Value(channel.name.c_str(), allocator), allocator);
        info.AddMember("public", channel.isPublic, allocator);
        info.AddMember("allow_self_set", channel.allowSelfSet, allocator);
        body.PushBack(info, allocator);
    }
    answerJson(response, body);
}

} // namespace

// Registers four methods on one path. The handlers hold context by reference, so it must outlive
// the routes.
void addChannelEndpoint(Routes& routes, ServerContext& context)
{
    const char* path = "/channel_self";
    routes.post(path,
                [&context](const Request& request, Response& response) { setChannel(context, request, response); });
    routes.remove(path,
                  [&context](const Request& request, Response& response) { unsetChannel(context, request, response); });
    routes.put(path,
               [&context](const Request& request, Response& response) { getChannel(context, request, response); });
    routes.get(path,
               [&context](const Request& request, Response& response) { listChannels(context, request, response); });
}

} // namespace update_server
