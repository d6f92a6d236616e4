#include "OfferRule.h"

#include "Platform/Text/SemanticVersion.h"
#include "Rollout.h"

#include <vector>

namespace update_server {

using platform::SemanticVersion;

namespace {

bool mayRun(const Release& release, const DeviceRecord& device, const std::set<std::string>& haltedVersions)
{
    return !haltedVersions.contains(release.version) && release.nativeBuilds.admits(device.versionCode);
}

// Why the release is not offered to the device, or nothing when it is.
std::optional<Refusal> passedOver(const Release& release, bool newest, const Channel& channel,
                                  const DeviceRecord& device, const std::set<std::string>& haltedVersions)
{
    const auto refusal = [&](const char* error, const std::string& why) {
        return Refusal{error, "Version " + release.version + " of the channel " + channel.id + " " + why};
    };
    if (haltedVersions.contains(release.version))
        return refusal("version_halted", "is halted");
    if (!release.nativeBuilds.admits(device.versionCode))
        return refusal("no_compatible_version",
                       "does not run on native build " + device.versionCode.value_or("(none)"));
    if (newest && !inRollout(device.deviceId.value_or(""), release.version, channel.rollout))
        return refusal("not_in_rollout", "is not rolled out to this device yet");
    return std::nullopt;
}

bool isBelow(const Release& release, const std::optional<std::string>& runningVersion)
{
    if (!runningVersion)
        return false;
    auto offered = SemanticVersion::parse(release.version);
    auto running = SemanticVersion::parse(*runningVersion);
    return offered && running && *offered < *running;
}

// The releases "latest" may offer, the highest first: a pre-release (2.0.0-beta.1)
// reaches devices only on a channel that names it.
std::vector<std::string> latestReleases(const Publication& publication)
{
    std::vector<std::string> releases;
    for (const std::string& version : publication.newestFirst) {
        auto parsed = SemanticVersion::parse(version);
        if (parsed && parsed->preRelease().empty())
            releases.push_back(version);
    }
    return releases;
}

// What a device gets when no release may be offered for `reason`: the release it
// runs, so that it sees it is current, when its newest was only not rolled out to it
// or nothing is newer than what it runs; else the refusal.
Offer nothingNew(const Publication& publication, const DeviceRecord& device,
                 const std::set<std::string>& haltedVersions, Refusal reason)
{
    const bool keepsWhatRuns = reason.error == "not_in_rollout" || reason.error == "no_newer_version";
    if (keepsWhatRuns && device.versionName && *device.versionName != "builtin") {
        auto running = publication.releases.find(*device.versionName);
        if (running != publication.releases.end() && mayRun(running->second, device, haltedVersions))
            return &running->second;
    }
    return reason;
}

} // namespace

ChannelChoice chooseChannel(const Publication& publication, const std::optional<std::string>& storedChoice,
                            const std::optional<std::string>& requestedDefault)
{
    if (storedChoice) {
        if (const Channel* channel = publication.channel(*storedChoice))
            return {channel, true};
    }
    if (requestedDefault) {
        if (const Channel* channel = publication.channel(*requestedDefault))
            return {channel, false};
    }
    return {publication.channel(publication.defaultChannel), false};
}

Offer offerFor(const Publication& publication, const Channel& channel, const DeviceRecord& device,
               const std::set<std::string>& haltedVersions)
{
    if (channel.rule == "builtin")
        return BuiltinOffer{};
    // The releases the rule may offer, the channel's newest first.
    const bool latest = channel.rule == "latest";
    const std::vector<std::string> candidates = latest ? latestReleases(publication) : std::vector{channel.rule};
    if (latest && candidates.empty())
        return Refusal{"no_release", "No bundle is published"};
    if (!latest && !publication.releases.contains(channel.rule))
        return Refusal{"version_not_found",
                       "The channel " + channel.id + " offers version " + channel.rule + ", which is not published"};

    const std::optional<std::string> running = device.runningVersion();
    std::optional<Refusal> newestPassedOver;
    for (const std::string& version : candidates) {
        const Release& release = publication.releases.at(version);
        // Only a channel that names a version rolls a device back; "latest" never
        // goes below what runs, even when a newer release folder is unusable.
        if (latest && isBelow(release, running))
            break;
        auto reason = passedOver(release, !newestPassedOver, channel, device, haltedVersions);
        if (!reason)
            return &release;
        if (!newestPassedOver)
            newestPassedOver = std::move(reason);
    }
    if (!newestPassedOver)
        newestPassedOver = Refusal{"no_newer_version",
                                   "The channel " + channel.id + " offers nothing newer than " + running.value_or("") +
                                       ", the version this device runs"};
    return nothingNew(publication, device, haltedVersions, std::move(*newestPassedOver));
}

bool isMajorUpgrade(const std::string& offered, const std::optional<std::string>& running)
{
    if (!running)
        return false;
    auto offeredVersion = SemanticVersion::parse(offered);
    auto runningVersion = SemanticVersion::parse(*running);
    return offeredVersion && runningVersion && offeredVersion->major() > runningVersion->major();
}

} // namespace update_server
