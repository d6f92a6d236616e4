#include "OfferRule.h"

#include "Platform/Text/SemanticVersion.h"

namespace update_server {

using platform::SemanticVersion;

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

Offer offerFor(const Publication& publication, const Channel& channel)
{
    if (channel.rule == "builtin")
        return BuiltinOffer{};
    if (channel.rule != "latest") {
        auto named = publication.releases.find(channel.rule);
        if (named == publication.releases.end())
            return Refusal{"version_not_found",
                           "The channel " + channel.id + " offers version " + channel.rule +
                               ", which is not published"};
        return &named->second;
    }
    const Release* latest = nullptr;
    std::optional<SemanticVersion> latestVersion;
    for (const auto& [name, release] : publication.releases) {
        auto parsed = SemanticVersion::parse(name);
        if (parsed && (!latestVersion || *parsed > *latestVersion)) {
            latestVersion = *parsed;
            latest = &release;
        }
    }
    if (!latest)
        return Refusal{"no_release", "No bundle is published"};
    return latest;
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
