#pragma once

// Which channel a device is on and which bundle its channel offers.

#include "DeviceRecord.h"
#include "PublishFolder.h"

#include <optional>
#include <set>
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

// The channel's offer to this device. The rule "builtin" offers the device's own
// bundle. A version name offers that release, even one below the version the
// device runs (a deliberate rollback). "latest" offers the highest published
// semantic version without a pre-release tag (pre-releases and names that are not
// semantic versions are offered only by name) or, when that one is passed over,
// the next below it that is not, but never one below the version the device runs.
// A release is passed over when it is halted, when the device's native build (its
// version_code) is outside the release's range, or when it is the channel's newest
// and the device is outside the channel's rollout; the releases below the newest
// reach every device.
//
// A device left with no release gets a refusal: "no_compatible_version",
// "version_halted" or "not_in_rollout", after what passed the newest over, or
// "no_newer_version" when "latest" has nothing at or above what it runs. A device
// outside the rollout, or with nothing newer, that runs a published release (not
// builtin) it may still run is answered that release instead: it sees it is
// current, and nothing more happens on it.
Offer offerFor(const Publication& publication, const Channel& channel, const DeviceRecord& device,
               const std::set<std::string>& haltedVersions);

// The offered version's major number is above the one the device runs; false when
// either is not a semantic version.
bool isMajorUpgrade(const std::string& offered, const std::optional<std::string>& running);

} // namespace update_server
