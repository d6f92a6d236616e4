#pragma once

// The channel endpoint's answers and the results of the channel calls, with the
// map forms the plugin resolves its calls with. A result whose error is not empty
// is a failed call.

#include "Keelson/JS/JSValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tidewell {

struct SetChannelDec {
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> message;

    // nullopt when the text is not an object of the keys' types.
    static std::optional<SetChannelDec> decode(std::string_view text, std::string* reason = nullptr);
};

struct GetChannelDec {
    std::optional<std::string> channel;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<bool> allowSet;

    static std::optional<GetChannelDec> decode(std::string_view text, std::string* reason = nullptr);
};

struct ChannelInfo {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<bool> isPublic; // "public"
    std::optional<bool> allow_self_set;

    // {"id", "name", "public", "allow_self_set"}: "" for a missing text, false for a
    // missing boolean.
    keelson::JSObject toMap() const;
};

// Either the list of channels (a top-level array) or an object whose "error",
// when it is a string, is the error.
struct ListChannelsDec {
    std::optional<std::vector<ChannelInfo>> channels;
    std::optional<std::string> error;

    static std::optional<ListChannelsDec> decode(std::string_view text, std::string* reason = nullptr);
};

struct SetChannel {
    std::string status;
    std::string error;
    std::string message;

    keelson::JSObject toMap() const;
};

struct GetChannel {
    std::string channel;
    std::string status;
    std::string error;
    std::string message;
    bool allowSet = true;

    keelson::JSObject toMap() const;
};

struct ListChannels {
    std::vector<keelson::JSObject> channels;
    std::string error;

    keelson::JSObject toMap() const;
};

} // namespace tidewell
