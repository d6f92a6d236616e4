// channel: adds or changes a release channel in the publish folder's channels.json.

#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/PublishFolder.h"

#include <iostream>

namespace bundletool {

namespace fs = std::filesystem;

const CommandDeclaration channelDeclaration{
    .name = "channel",
    .help = R"(usage: keelson-bundle channel PUBLISH_DIR NAME --version V|latest|builtin
                              [--public] [--self-assign] [--default] [--no-auto-major]

Writes the channel NAME into PUBLISH_DIR/channels.json (made when missing, with
the "production" channel on "latest"), replacing what it said before.
  --version RULE  the version the channel offers: a published version name,
                  "latest" (the highest published version) or "builtin"
  --public        devices may see the channel in the channel list
  --self-assign   devices may put themselves on the channel
  --default       devices on no channel get this one
  --no-auto-major a release of a higher major version than a device runs is
                  announced to it ("major": true), not installed
)",
    .valueOptions = {"version"},
    .flagOptions = {"public", "self-assign", "default", "no-auto-major"},
    .minimumPositionals = 2,
    .maximumPositionals = 2,
};

ExitStatus runChannel(const Arguments& arguments)
{
    const fs::path publishFolder = arguments.positionals()[0];
    const std::string name = arguments.positionals()[1];
    checkChannelName(name);
    const std::string rule = arguments.required("version");
    if (rule != "latest" && rule != "builtin") {
        checkVersionName(rule);
        std::error_code error;
        if (!fs::is_regular_file(releaseFolder(publishFolder, rule) / releaseFileName, error))
            inputOutputError("version " + rule + " is not published in " + publishFolder.string());
    }
    std::error_code error;
    if (!fs::is_directory(publishFolder, error))
        inputOutputError(publishFolder.string() + " is not a folder");

    platform::PropertyDictionary channels = readChannels(publishFolder);
    platform::PropertyDictionary channel{{"id", name},
                                         {"name", name},
                                         {"public", arguments.flag("public")},
                                         {"allow_self_set", arguments.flag("self-assign")},
                                         {"version", rule}};
    // Written only when set: a channels.json without it offers every release as before.
    if (arguments.flag("no-auto-major"))
        channel.insert_or_assign("disable_auto_update_to_major", true);
    platform::PropertyArray list = *channels.at("channels").array();
    bool replaced = false;
    for (platform::PropertyValue& existing : list) {
        auto* fields = existing.dictionary();
        auto id = fields ? fields->find("id") : platform::PropertyDictionary::const_iterator{};
        if (fields && id != fields->end() && id->second == platform::PropertyValue(name)) {
            existing = channel;
            replaced = true;
        }
    }
    if (!replaced)
        list.emplace_back(channel);
    channels.insert_or_assign("channels", list);
    if (arguments.flag("default"))
        channels.insert_or_assign("default", name);
    writeChannels(publishFolder, channels);
    markChanged(publishFolder);

    std::cout << "channel " << name << ": version " << rule << (arguments.flag("default") ? " (default)" : "") << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
