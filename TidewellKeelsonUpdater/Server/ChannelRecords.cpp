/*
 * Decodes the channel endpoint's answers and writes the results of the channel calls as maps. Each
 * decode passes a lambda to one shared helper, which parses the text, runs the lambda and turns
 * Undecodable into nullopt, so the lambdas can throw at any depth. The toMap methods write all
 * their keys, with empty texts where there is nothing to say.
 */
#include "TidewellKeelsonUpdater/Server/ChannelRecords.h"

#include "TidewellKeelsonUpdater/Server/AnswerDecoding.h"

namespace tidewell {

namespace {

// Runs the decoder over the parsed text, turning Undecodable into nullopt.
template <typename Record, typename Decoder>
std::optional<Record> decoded(std::string_view text, std::string* reason, Decoder decoder)
{
    try {
        // The parsed value is a temporary that lives until this statement ends. The decoder may
        // refer into it while it runs, but the record it returns must own its data.
        return decoder(answer::parse(text));
    } catch (const answer::Undecodable& failure) {
        if (reason)
            *reason = failure.reason;
        return std::nullopt;
    }
}

} // namespace

std::optional<SetChannelDec> SetChannelDec::decode(std::string_view text, std::string* reason)
{
    return decoded<SetChannelDec>(text, reason, [](const keelson::JSValue& value) {
        const keelson::JSObject& object = answer::object(value, "the answer");
        // Filled by position, so the order has to follow the member order of the struct. The
        // members share one type, and swapping two of them would still compile. The same care
        // applies to GetChannelDec and ChannelInfo below.
        return SetChannelDec{answer::text(object, "status"), answer::text(object, "error"),
                             answer::text(object, "message")};
    });
}

std::optional<GetChannelDec> GetChannelDec::decode(std::string_view text, std::string* reason)
{
    return decoded<GetChannelDec>(text, reason, [](const keelson::JSValue& value) {
        const keelson::JSObject& object = answer::object(value, "the answer");
        return GetChannelDec{answer::text(object, "channel"), answer::text(object, "status"),
                             answer::text(object, "error"), answer::text(object, "message"),
                             answer::boolean(object, "allowSet")};
    });
}

std::optional<ListChannelsDec> ListChannelsDec::decode(std::string_view text, std::string* reason)
{
    return decoded<ListChannelsDec>(text, reason, [](const keelson::JSValue& value) {
        ListChannelsDec list;
        // An array answer sets channels even when it is empty, while an object answer leaves it
        // absent, so [] and {} stay distinguishable. A single bad element rejects the whole list.
        if (const keelson::JSArray* elements = value.as<keelson::JSArray>()) {
            std::vector<ChannelInfo> channels;
            for (const keelson::JSValue& element : *elements) {
                const keelson::JSObject& channel = answer::object(element, "a channel");
                channels.push_back({answer::text(channel, "id"), answer::text(channel, "name"),
                                    answer::boolean(channel, "public"), answer::boolean(channel, "allow_self_set")});
            }
            list.channels = std::move(channels);
            return list;
        }
        // An object's "error" counts only when it is a string.
        const keelson::JSValue* error = answer::object(value, "the answer").find("error");
        // Looser than answer::text, which would throw on another type: {"error": 5} gives a record
        // with neither field set. A top-level text or number has already thrown in answer::object.
        if (error && error->is<std::string>())
            list.error = *error->as<std::string>();
        return list;
    });
}

keelson::JSObject ChannelInfo::toMap() const
{
    return {{"id", id.value_or("")},
            {"name", name.value_or("")},
            {"public", isPublic.value_or(false)},
            {"allow_self_set", allow_self_set.value_or(false)}};
}

keelson::JSObject SetChannel::toMap() const { return {{"status", status}, {"error", error}, {"message", message}}; }

keelson::JSObject GetChannel::toMap() const
{
    return {{"channel", channel}, {"status", status}, {"error", error}, {"message", message}, {"allowSet", allowSet}};
}

keelson::JSObject ListChannels::toMap() const
{
    // The range constructor turns each map into a JSValue in order. The channels are copied, as
    // this method is const, and only the new list is moved.
    keelson::JSArray list(channels.begin(), channels.end());
    return {{"channels", std::move(list)}, {"error", error}};
}

} // namespace tidewell
