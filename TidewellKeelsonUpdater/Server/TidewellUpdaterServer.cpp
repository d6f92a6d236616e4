// The core's exchanges with the update server: the update check and the channel
// calls. Statistics go through StatisticsQueue.

#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

#include "Platform/Net/PercentEncoding.h"
#include "Platform/Threads/Dispatch.h"
#include "TidewellKeelsonUpdater/Server/StatisticsQueue.h"

namespace tidewell {

namespace {

const std::string rateLimitedError = "rate_limit_exceeded";

// Why a 2xx-only answer failed to count or decode; nullopt when it decoded.
template <typename Decoded>
std::optional<std::string> decodeAnswer(const ServerAnswer& answer, std::optional<Decoded>& decoded)
{
    // A failed request or status is reported before the body is looked at, so such an answer never
    // reaches the decoder. When nullopt comes back, decoded holds a value, which is why the
    // callers dereference it without a further test.
    if (auto failure = answer.failureFor2xx())
        return failure;
    std::string reason;
    decoded = Decoded::decode(answer.bodyText(), &reason);
    if (!decoded)
        return "The answer could not be decoded: " + reason;
    return std::nullopt;
}

// Step one and two of every channel call; nullopt to go on and send.
template <typename Result>
std::optional<Result> refusedChannelCall(UpdateServerConnection& server, const std::string& callName,
                                         const UpdateServerFields& fields, Result rateLimited, Result noChannelUrl)
{
    // The rate limit is asked first, so once a 429 has been seen a call answers with the
    // rate-limit result even when the channel URL is empty as well. Both refusals come in
    // ready-made because the callers have different result types.
    if (UpdateServerConnection::rateLimitExceeded()) {
        server.logger().debug("Skipping " + callName +
                              " due to rate limit (429). Requests will resume after app restart.");
        return rateLimited;
    }
    if (fields.channelUrl.empty()) {
        server.logger().error("Channel URL is not set");
        return noChannelUrl;
    }
    return std::nullopt;
}

// The fields run status, error, message, as setChannelResult fills them: a refusal has an empty
// status, a code in error and readable text in message.
const SetChannel setChannelRateLimited{"", rateLimitedError, "Rate limit exceeded"};
const SetChannel setChannelNoUrl{"", "missing_config", "Channel URL is not set"};

// The answer of setChannel and unsetChannel, handled on the main thread.
SetChannel setChannelResult(UpdateServerConnection& server, const ServerAnswer& answer, const std::string& logPrefix)
{
    // Has to come before decoding: a 429 is no 2xx answer, so decodeAnswer would turn it into an
    // ordinary "Request failed" and the limit would not be switched on here.
    if (server.checkRateLimit(answer.status()))
        return setChannelRateLimited;
    std::optional<SetChannelDec> decoded;
    if (auto failure = decodeAnswer(answer, decoded)) {
        server.logger().error(logPrefix + *failure);
        return SetChannel{"", "Request failed: " + *failure, ""};
    }
    // A 2xx body can still carry an error of its own; it wins over status and message, which are
    // then dropped.
    if (decoded->error)
        return SetChannel{"", *decoded->error, ""};
    return SetChannel{decoded->status.value_or(""), "", decoded->message.value_or("")};
}

} // namespace

// The connection can outlive the core, because running requests share it, while its version-name
// callback holds a raw this. Closing drops that callback and waits for a record being built, so it
// cannot run on a destroyed core.
TidewellUpdater::~TidewellUpdater() { server_->close(); }

// Also creates the statistics queue, on the same connection, so that the queue sees the same
// fields and is cut off by the same close().
std::shared_ptr<UpdateServerConnection> TidewellUpdater::connectToServer()
{
    auto server =
        std::make_shared<UpdateServerConnection>(logger_, [this] { return getCurrentBundle().getVersionName(); });
    statistics_ = std::make_shared<StatisticsQueue>(server);
    return server;
}

UpdateServerFields TidewellUpdater::serverFields() const { return server_->fields(); }

void TidewellUpdater::setServerFields(UpdateServerFields fields) { server_->setFields(std::move(fields)); }

InfoObject TidewellUpdater::createInfoObject() const
{
    // Only a closed connection builds no record, and the core closes it as it goes.
    return server_->infoObject().value_or(InfoObject{});
}

// Sends the update check and turns the answer into an AppVersion. The caller is held until the
// server has answered and the main thread has handled it, so the main thread must not be waiting
// for this caller. The rate limit is neither asked nor set here.
AppVersion TidewellUpdater::getLatest(const std::string& url, const std::optional<std::string>& channel)
{
    InfoObject info = createInfoObject();
    if (channel)
        info.defaultChannel = *channel;
    logger_->info("Auto-update parameters: " + info.toJSONText());
    const ServerAnswer answer = server_->session()->send(url, "POST", serverFields().timeout, info);
    return platform::syncOnMain([&] {
        std::optional<AppVersionDec> decoded;
        if (auto failure = decodeAnswer(answer, decoded)) {
            // No answer was decoded, so its rendering is always "nil".
            logger_->error("Error getting Latest nil " + *failure);
            // The reason goes to the log alone; the caller gets a fixed message and the code
            // response_error.
            AppVersion failed;
            failed.message = "Error getting Latest nil";
            failed.error = "response_error";
            return failed;
        }
        return AppVersion::from(*decoded);
    });
}

// Refusal check, record, request and main-thread handling follow in that order. fields is a
// snapshot, so the URL that passed the check is the one used, even if setServerFields runs
// meanwhile.
SetChannel TidewellUpdater::setChannel(const std::string& channel)
{
    const UpdateServerFields fields = serverFields();
    if (auto refused = refusedChannelCall(*server_, "setChannel", fields, setChannelRateLimited, setChannelNoUrl))
        return *refused;
    InfoObject info = createInfoObject();
    info.channel = channel;
    const ServerAnswer answer = server_->session()->send(fields.channelUrl, "POST", fields.timeout, info);
    return platform::syncOnMain([&] { return setChannelResult(*server_, answer, "Error set Channel "); });
}

// Takes the same path as setChannel, told apart by the DELETE method; the record goes out without
// a channel filled in.
SetChannel TidewellUpdater::unsetChannel()
{
    const UpdateServerFields fields = serverFields();
    if (auto refused = refusedChannelCall(*server_, "unsetChannel", fields, setChannelRateLimited, setChannelNoUrl))
        return *refused;
    const ServerAnswer answer =
        server_->session()->send(fields.channelUrl, "DELETE", fields.timeout, createInfoObject());
    return platform::syncOnMain([&] { return setChannelResult(*server_, answer, "Error unset Channel "); });
}

GetChannel TidewellUpdater::getChannel()
{
    const UpdateServerFields fields = serverFields();
    const GetChannel rateLimited{"", "", rateLimitedError, "Rate limit exceeded"};
    const GetChannel noChannelUrl{"", "", "missing_config", "Channel URL is not set"};
    if (auto refused = refusedChannelCall(*server_, "getChannel", fields, rateLimited, noChannelUrl))
        return *refused;
    const ServerAnswer answer = server_->session()->send(fields.channelUrl, "PUT", fields.timeout, createInfoObject());
    return platform::syncOnMain([&] {
        if (server_->checkRateLimit(answer.status()))
            return rateLimited;
        std::optional<GetChannelDec> decoded;
        if (auto failure = decodeAnswer(answer, decoded)) {
            // An unknown channel is no failure when a default exists: status 400, a body
            // containing channel_not_found and a defaultChannel of "beta" give channel "beta" with
            // status "default". With an empty default the same answer is reported as a failed
            // request.
            const bool notFound =
                answer.status() == 400 && answer.bodyText().find("channel_not_found") != std::string::npos;
            if (notFound && !fields.defaultChannel.empty())
                return GetChannel{fields.defaultChannel, "default", "", ""};
            logger_->error("Error get Channel " + *failure);
            return GetChannel{"", "", "Request failed: " + *failure, ""};
        }
        if (decoded->error)
            return GetChannel{"", "", *decoded->error, ""};
        // Absent texts become empty strings, but an absent allowSet counts as true.
        return GetChannel{decoded->channel.value_or(""), decoded->status.value_or(""), "",
                          decoded->message.value_or(""), decoded->allowSet.value_or(true)};
    });
}

ListChannels TidewellUpdater::listChannels()
{
    const UpdateServerFields fields = serverFields();
    ListChannels rateLimited;
    rateLimited.error = rateLimitedError;
    ListChannels noChannelUrl;
    noChannelUrl.error = "Channel URL is not set";
    if (auto refused = refusedChannelCall(*server_, "listChannels", fields, rateLimited, noChannelUrl))
        return *refused;

    using platform::PercentEncoding;
    // This GET is sent without a body, so four values that the other calls put in their record
    // travel in the query instead. The fixed platform and is_emulator values match those set in
    // infoObject().
    const std::string query = PercentEncoding::queryItem("app_id", fields.appId) + "&" +
        PercentEncoding::queryItem("platform", "ios") + "&" + PercentEncoding::queryItem("is_emulator", "false") + "&" +
        PercentEncoding::queryItem("is_prod", isProductionBuild() ? "true" : "false");
    auto base = platform::Url::parse(fields.channelUrl);
    auto url = base ? base->withQuery(query) : std::nullopt;
    if (!url) {
        logger_->error("Invalid channel URL");
        ListChannels invalid;
        invalid.error = "Invalid channel URL";
        return invalid;
    }
    auto session = server_->session();
    const ServerAnswer answer = session->send(session->request(*url, "GET", fields.timeout, std::nullopt));
    return platform::syncOnMain([&] {
        if (server_->checkRateLimit(answer.status()))
            return rateLimited;
        ListChannels result;
        std::optional<ListChannelsDec> decoded;
        // The order decides: a failed request first, then an error in the body, then the list. An
        // answer with neither error nor channels gives an empty list and no error.
        if (auto failure = decodeAnswer(answer, decoded)) {
            logger_->error("Error list channels " + *failure);
            result.error = "Request failed: " + *failure;
        } else if (decoded->error) {
            result.error = *decoded->error;
        } else if (decoded->channels) {
            for (const ChannelInfo& channel : *decoded->channels)
                result.channels.push_back(channel.toMap());
        }
        return result;
    });
}

} // namespace tidewell
