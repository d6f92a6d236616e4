/*
 * Serves the page's calls that need the update server: asking for the latest version, and reading,
 * setting or unsetting the channel. Each method first gives refuseWhenNetworkBlocked the chance to
 * end it, reads its arguments, then makes the request on a background queue and settles the call
 * from there. The queued closures hold the plugin strongly, so it outlives the request. Channel
 * answers share one settling path, in which an empty error text means success.
 */
#include "TidewellKeelsonUpdater/KeelsonUpdaterPlugin.h"

#include "Keelson/Plugin/KELPluginCall.h"
#include "Platform/Net/Url.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {
namespace {

// A failed channel call's data: whether the channel endpoint is missing or the request failed.
keelson::JSObject channelFailureData(const std::string& error)
{
    // The kind of failure is told from the wording alone, case included: a text containing
    // "Channel URL" gives "missing_config", any other gives "request_failed". Rewording the core's
    // message would therefore change the code the page receives.
    const bool missingConfig = error.find("Channel URL") != std::string::npos;
    return {{"message", keelson::JSValue(error)},
            {"error", keelson::JSValue(std::string(missingConfig ? "missing_config" : "request_failed"))}};
}

void settleChannel(const keelson::KELPluginCallPtr& call, const std::string& error, keelson::JSObject result,
                   const std::string& failureCode)
{
    if (error.empty())
        call->resolve(std::move(result));
    else
        call->reject(error, failureCode, std::nullopt, channelFailureData(error));
}

} // namespace

void KeelsonUpdaterPlugin::getLatest(const keelson::KELPluginCallPtr& call)
{
    if (refuseWhenNetworkBlocked(call))
        return;
    auto channel = call->getString("channel");
    // Copied before queueing, so a setUpdateUrl call made while this request waits does not
    // redirect it. The channel may be absent and is passed on as an empty optional.
    const std::string updateUrl = settings().updateUrl;
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async([self, call, channel, updateUrl] {
        if (!platform::Url::parse(updateUrl)) {
            self->rejectLogged(call, "Error no url or wrong format");
            return;
        }
        AppVersion answer = self->implementation_->getLatest(updateUrl, channel);
        // An error is looked at before a message, and either one rejects; the call resolves with
        // the answer's map only when both are absent.
        if (answer.error)
            call->reject(*answer.error);
        else if (answer.message)
            call->reject(*answer.message);
        else
            call->resolve(answer.toMap());
    });
}

void KeelsonUpdaterPlugin::setChannel(const keelson::KELPluginCallPtr& call)
{
    if (refuseWhenNetworkBlocked(call))
        return;
    auto channel = call->getString("channel");
    // A missing channel is rejected before anything is queued, with the same "message" and "error"
    // keys in its data as channelFailureData gives, so the page can read both failures alike.
    if (!channel) {
        const std::string message = "setChannel called without channel";
        logger_->error(message);
        call->reject(message, "SETCHANNEL_INVALID_PARAMS", std::nullopt,
                     keelson::JSObject{{"message", keelson::JSValue(message)},
                                       {"error", keelson::JSValue(std::string("missing_parameter"))}});
        return;
    }
    const bool triggerAutoUpdate = call->getBool("triggerAutoUpdate", false);
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async([self, call, channel = *channel, triggerAutoUpdate] {
        SetChannel answer = self->implementation_->setChannel(channel);
        // The update is started only after the server accepted the channel, and before the call is
        // settled.
        if (answer.error.empty() && triggerAutoUpdate)
            self->startAutoUpdateAfterChannelChange();
        settleChannel(call, answer.error, answer.toMap(), "SETCHANNEL_FAILED");
    });
}

void KeelsonUpdaterPlugin::unsetChannel(const keelson::KELPluginCallPtr& call)
{
    if (refuseWhenNetworkBlocked(call))
        return;
    const bool triggerAutoUpdate = call->getBool("triggerAutoUpdate", false);
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async([self, call, triggerAutoUpdate] {
        SetChannel answer = self->implementation_->unsetChannel();
        if (answer.error.empty() && triggerAutoUpdate)
            self->startAutoUpdateAfterChannelChange();
        settleChannel(call, answer.error, answer.toMap(), "UNSETCHANNEL_FAILED");
    });
}

// The two channel reads: the core's request on a background queue, settled from there.
template <typename Answer>
void KeelsonUpdaterPlugin::readChannel(const keelson::KELPluginCallPtr& call, Answer (TidewellUpdater::*request)(),
                                       const std::string& failureCode)
{
    // Shared by both reads, which differ only in the core member they call and their failure code.
    // Answer needs an error text and a toMap(), the two things settleChannel is given.
    if (refuseWhenNetworkBlocked(call))
        return;
    auto self = std::static_pointer_cast<KeelsonUpdaterPlugin>(shared_from_this());
    platform::Dispatch::global(platform::QoS::background).async([self, call, request, failureCode] {
        Answer answer = (self->implementation_.get()->*request)();
        settleChannel(call, answer.error, answer.toMap(), failureCode);
    });
}

void KeelsonUpdaterPlugin::getChannel(const keelson::KELPluginCallPtr& call)
{
    readChannel(call, &TidewellUpdater::getChannel, "GETCHANNEL_FAILED");
}

void KeelsonUpdaterPlugin::listChannels(const keelson::KELPluginCallPtr& call)
{
    readChannel(call, &TidewellUpdater::listChannels, "LISTCHANNELS_FAILED");
}

void KeelsonUpdaterPlugin::startAutoUpdateAfterChannelChange()
{
    // With auto update off, the page's triggerAutoUpdate has no effect: the channel change stands
    // and its call still resolves.
    if (!_isAutoUpdateEnabled())
        return;
    logger_->info("Calling autoupdater after channel change!");
    backgroundDownload();
}

} // namespace tidewell
