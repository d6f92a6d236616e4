#pragma once

// Which channel a device is on and which bundle its channel offers.

#include "PublishFolder.h"

#include <optional>
#include <string>
#include <variant>

namespace update_server {

struct ChannelChoice {
    const Channel* channel = nullptr;
    bool chosenByDevice = false; // the device's own row, not a default
};

// The device's stored choice when it still names a channel, else the channel the
// request asks for by default when it names one, else the publication's default.
ChannelChoice chooseChannel(const Publication& publication, const std::optional<std::string>& storedChoice,
                            const std::optional<std::string>& requestedDefault);

struct BuiltinOffer {};

struct Refusal {
    std::string error;
    std::string message;
};

using Offer = std::variant<const Release*, BuiltinOffer, Refusal>;

// The channel's rule applied: "latest" is the highest published semantic version
// (names that are not semantic versions are offered only by name), "builtin" the
// device's own bundle, any other rule the release of that name.
Offer offerFor(const Publication& publication, const Channel& channel);

// The offered version's major number is above the one the device runs; false when
// either is not a semantic version.
bool isMajorUpgrade(const std::string& offered, const std::optional<std::string>& running);

} // namespace update_server
