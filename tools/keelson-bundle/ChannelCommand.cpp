// channel: lists the release channels of a publish folder, or adds or changes one in
// its channels.json.

#include "tools/keelson-bundle/ChannelSettings.h"
#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/PublishFolder.h"

#include <iostream>

namespace bundletool {

namespace fs = std::filesystem;

// One positional selects the listing and two select adding or changing. The parser knows no
// negated flags, so both halves of each pair are declared as separate flags, and channelChange
// refuses them when given together.
const CommandDeclaration channelDeclaration{
    .name = "channel",
    .help = R"(usage: keelson-bundle channel PUBLISH_DIR
       keelson-bundle channel PUBLISH_DIR NAME [--version V|latest|builtin]
                              [--public|--private] [--self-assign|--no-self-assign]
                              [--no-auto-major|--auto-major] [--rollout P] [--default]

Without NAME, lists the channels of PUBLISH_DIR, one line each. With NAME, adds the
channel NAME to PUBLISH_DIR/channels.json (made when missing, with the "production"
channel on "latest") or changes it, and prints its line. What no option names stays
as it was; a new channel starts private, closed to devices, with automatic major
upgrades and rolled out to every device.
  --version RULE    the version the channel offers: a published version name
                    (also below what devices run: a rollback), "latest" (the highest
                    published version without a pre-release tag such as -beta.1,
                    never below what a device runs) or "builtin"; needed for a new
                    channel. A pre-release reaches only channels that name it.
  --public          devices may see the channel in the channel list (--private: not)
  --self-assign     devices may put themselves on the channel (--no-self-assign: not)
  --no-auto-major   a release of a higher major version than a device runs is
                    announced to it ("major": true), not installed (--auto-major:
                    installed like any other)
  --rollout P       offer the channel's newest release to P percent of the devices
                    (0 to 100, decimals allowed; 100, every device, when not given).
                    A device's place is fixed for each version: it stays in or out
                    from one check to the next, and raising P only adds devices.
                    On "latest" the others get the release below it unless that
                    is older than what they run; they keep what they have.
  --default         devices on no channel get this one
)",
    .valueOptions = {"version", "rollout"},
    .flagOptions = {"public", "private", "self-assign", "no-self-assign", "no-auto-major", "auto-major", "default"},
    .minimumPositionals = 1,
    .maximumPositionals = 2,
};

namespace {

// Accepts the two words with a fixed meaning as they are and takes anything else as a version
// name, which must already have a release in the publish folder. With "1.2.0" the file looked for
// is releaseFileName inside the folder releaseFolder gives for 1.2.0.
void checkRule(const fs::path& publishFolder, const std::string& rule)
{
    if (rule == "latest" || rule == "builtin")
        return;
    // The name is checked before it becomes part of a path.
    checkVersionName(rule);
    std::error_code error;
    // With an error code, is_regular_file returns false instead of throwing, so a missing release
    // and an unreadable one end in the same message.
    if (!fs::is_regular_file(releaseFolder(publishFolder, rule) / releaseFileName, error))
        inputOutputError("version " + rule + " is not published in " + publishFolder.string());
}

} // namespace

// Usage errors, an unpublished version and a missing folder are all raised before writeChannels,
// so a refused command leaves the channel settings as they were.
ExitStatus runChannel(const Arguments& arguments)
{
    const fs::path publishFolder = arguments.positionals()[0];
    std::error_code error;
    if (arguments.positionals().size() == 1) {
        if (!fs::is_directory(publishFolder, error))
            inputOutputError(publishFolder.string() + " is not a folder");
        const platform::PropertyDictionary channels = readChannels(publishFolder);
        // The listing relies on readChannels giving a "channels" array. An element that is not a
        // dictionary is passed over without a message.
        for (const platform::PropertyValue& channel : *channels.at("channels").array()) {
            if (const auto* fields = channel.dictionary())
                std::cout << channelLine(channels, *fields) << "\n";
        }
        return ExitStatus::ok;
    }

    const std::string name = arguments.positionals()[1];
    checkChannelName(name);
    const ChannelChange change = channelChange(arguments);
    // A rule is checked only when this command sets it. Changing, say, just the rollout does not
    // look again at the version the channel already names.
    if (change.rule)
        checkRule(publishFolder, *change.rule);
    if (!fs::is_directory(publishFolder, error))
        inputOutputError(publishFolder.string() + " is not a folder");

    platform::PropertyDictionary channels = readChannels(publishFolder);
    // This is a copy, as is the channel taken from it below, so edits reach the file only because
    // both are put back before writeChannels.
    platform::PropertyArray list = *channels.at("channels").array();
    const std::optional<std::size_t> index = channelIndex(list, name);
    // newChannel leaves the version unset, so a new channel without --version would have no rule
    // of its own. An existing channel keeps the one it has.
    if (!index && !change.rule)
        usageError("channel: the new channel " + name + " needs --version (see keelson-bundle channel --help)");
    // A channel is changed in its place; a new one goes last.
    platform::PropertyDictionary channel = index ? *list[*index].dictionary() : newChannel(name);
    applyChange(channel, change);
    if (index)
        list[*index] = channel;
    else
        list.emplace_back(channel);
    channels.insert_or_assign("channels", list);
    // The file holds one default, so this takes the place of an earlier one. Without the flag the
    // present default stays, also when another channel is changed.
    if (arguments.flag("default"))
        channels.insert_or_assign("default", name);
    writeChannels(publishFolder, channels);
    markChanged(publishFolder);

    // The line is made from the updated dictionaries, so a channel that just became the default is
    // already marked "(default)".
    std::cout << "channel " << channelLine(channels, channel) << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
