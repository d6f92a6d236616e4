#pragma once

// One channel's entry in channels.json as the channel command changes and prints it:
//   {"id", "name", "version", "public", "allow_self_set",
//    "disable_auto_update_to_major" (only when true), "rollout" (only below 100)}

#include "Platform/Store/PropertyValue.h"
#include "tools/keelson-bundle/CommandLine.h"

#include <optional>
#include <string>

namespace bundletool {

// What the command line changes; nothing for what it leaves as it is.
struct ChannelChange {
    std::optional<std::string> rule;
    std::optional<bool> isPublic;
    std::optional<bool> selfAssign;
    std::optional<bool> noAutoMajor;
    std::optional<double> rollout; // percent
};

// A usage error for both options of a pair, or a --rollout that is no number from
// 0 to 100.
ChannelChange channelChange(const Arguments& arguments);

// A new channel: private, closed to devices, with automatic major upgrades, rolled
// out to every device, its rule still to be set.
platform::PropertyDictionary newChannel(const std::string& name);

void applyChange(platform::PropertyDictionary& channel, const ChannelChange& change);

// The index of the channel with that id in the list.
std::optional<std::size_t> channelIndex(const platform::PropertyArray& list, const std::string& id);

// "beta: version 1.2.0, public, self-assign, no auto major, rollout 10% (default)"
std::string channelLine(const platform::PropertyDictionary& channels, const platform::PropertyDictionary& channel);

} // namespace bundletool
