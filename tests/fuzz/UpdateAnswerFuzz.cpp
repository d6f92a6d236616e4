// Arbitrary bytes as the update server's answers (update check and the three
// channel answers): decoding never crashes, a decoded answer's result map always
// writes as JSON, and the update result carries the answer's error and offer
// unchanged.

#include "Keelson/JS/JSONText.h"
#include "TidewellKeelsonUpdater/Server/AppVersion.h"
#include "TidewellKeelsonUpdater/Server/ChannelRecords.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Gives the same bytes to four decoders one after another, so one input can exercise several of
// them, and a text a decoder refuses is passed over without complaint. Each accepted answer
// becomes its result type, with defaults for absent fields, and the map from toMap() goes through
// requireWritable. That helper aborts when the map cannot be written, after printing the writer's
// error, so the fuzzer records the input.
void requireWritable(const keelson::JSObject& map, const char* what)
{
    auto written = keelson::writeJSON(map);
    if (!written) {
        std::fprintf(stderr, "the %s map does not write: %s\n", what, written.error().c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto answer = tidewell::AppVersionDec::decode(text)) {
        tidewell::AppVersion result = tidewell::AppVersion::from(*answer);
        // The answer's version is optional but the result's is a plain string, so an absent
        // version has to come out as "". The other three fields are compared directly.
        if (result.error != answer->error || result.version != answer->version.value_or("") ||
            result.sessionKey != answer->session_key || result.manifest != answer->manifest) {
            std::fprintf(stderr, "the result lost part of the answer\n");
            std::abort();
        }
        requireWritable(result.toMap(), "update");
    }
    if (auto answer = tidewell::SetChannelDec::decode(text))
        requireWritable(
            tidewell::SetChannel{answer->status.value_or(""), answer->error.value_or(""), answer->message.value_or("")}
                .toMap(),
            "set-channel");
    // The values are positional: two strings swapped here would still compile. An absent allowSet
    // counts as true.
    if (auto answer = tidewell::GetChannelDec::decode(text))
        requireWritable(tidewell::GetChannel{answer->channel.value_or(""), answer->status.value_or(""),
                                             answer->error.value_or(""), answer->message.value_or(""),
                                             answer->allowSet.value_or(true)}
                            .toMap(),
                        "get-channel");
    if (auto answer = tidewell::ListChannelsDec::decode(text)) {
        tidewell::ListChannels list;
        // value_or returns a vector by value, which the loop keeps alive to its end. An absent
        // list gives no rounds, and the map with no channels must still write.
        for (const tidewell::ChannelInfo& channel : answer->channels.value_or(std::vector<tidewell::ChannelInfo>{}))
            list.channels.push_back(channel.toMap());
        list.error = answer->error.value_or("");
        requireWritable(list.toMap(), "channel list");
    }
    return 0;
}
