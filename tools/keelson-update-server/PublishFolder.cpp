/*
 * Reads the publish folder into one Publication value, checking fields on the way.
 * PublishFolder::read takes channels.json first and then the folders under bundles/, using the
 * helpers to turn JSON into channels and releases. A helper that meets unusable input throws
 * Unusable, and read decides how far that reaches: in channels.json it ends the read with an
 * error, in a release it drops just that release. Between reads the object keeps only the root and
 * the problems it has logged.
 */
#include "PublishFolder.h"

#include "JsonText.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Text/SemanticVersion.h"
#include "RequestLog.h"

#include <algorithm>
#include <cctype>

namespace update_server {

namespace fs = std::filesystem;

namespace {

// Carries a reason worded to follow a file's name, as in "channels.json " + "is not a JSON
// object". It has no base class, so a handler for std::exception does not catch it.
struct Unusable {
    std::string reason;
};

// Guarantees an object at the top level, which the member lookups of the callers rely on.
rapidjson::Document jsonFile(const fs::path& file)
{
    auto contents = platform::readWholeFile(file);
    if (!contents)
        throw Unusable{"cannot be read"};
    auto document = parseJson(*contents);
    if (!document || !document->IsObject())
        throw Unusable{"is not a JSON object"};
    return std::move(*document);
}

std::string requiredText(const rapidjson::Value& object, const char* key)
{
    auto value = textMember(object, key);
    if (!value)
        throw Unusable{std::string("has no text \"") + key + "\""};
    return *value;
}

// An absent key means false, but a present one must be a real boolean: "true" as text or 1 is
// refused rather than converted.
bool flag(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd())
        return false;
    if (!member->value.IsBool())
        throw Unusable{std::string("\"") + key + "\" is not a boolean"};
    return member->value.GetBool();
}

// A build number as text or as a whole JSON number.
std::optional<std::string> nativeBuild(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd())
        return std::nullopt;
    // The number 42 and the text "42" both give "42". A negative number, a fraction or another
    // type leaves this empty for isNativeBuild to judge.
    std::string build;
    if (member->value.IsUint64())
        build = std::to_string(member->value.GetUint64());
    else if (member->value.IsString())
        build.assign(member->value.GetString(), member->value.GetStringLength());
    if (!isNativeBuild(build))
        throw Unusable{std::string("\"") + key + "\" is not a build number or a semantic version"};
    return build;
}

double percentage(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd())
        return 100;
    // The type test must come first, since GetDouble may only be called on a number. Both ends are
    // allowed: 0 and 100 pass, 100.5 is refused.
    if (!member->value.IsNumber() || member->value.GetDouble() < 0 || member->value.GetDouble() > 100)
        throw Unusable{std::string("\"") + key + "\" is not a number from 0 to 100"};
    return member->value.GetDouble();
}

// One bad entry makes the whole release unusable, so a device is not given a partial file list. An
// empty list is accepted.
std::vector<ManifestFile> manifestFiles(const rapidjson::Value& list)
{
    if (!list.IsArray())
        throw Unusable{"\"manifest\" is not a list"};
    std::vector<ManifestFile> files;
    for (const rapidjson::Value& entry : list.GetArray()) {
        if (!entry.IsObject())
            throw Unusable{"a \"manifest\" entry is not an object"};
        files.push_back(
            {requiredText(entry, "file_name"), requiredText(entry, "file_hash"), requiredText(entry, "download_url")});
    }
    return files;
}

Release readRelease(const fs::path& folder, const std::string& version)
{
    rapidjson::Document json = jsonFile(folder / "release.json");
    Release release;
    release.version = requiredText(json, "version");
    // Keeps the key in Publication::releases equal to the release's own version: a folder 1.2.0
    // whose file says 1.2.1 is refused.
    if (release.version != version)
        throw Unusable{"names the version \"" + release.version + "\", not its folder's"};
    release.sessionKey = textMember(json, "session_key");
    release.nativeBuilds = {nativeBuild(json, "min_native_build"), nativeBuild(json, "max_native_build")};
    const bool hasArchive = json.HasMember("archive");
    // Equal answers mean both keys are present or neither is, and both cases are refused. Past
    // this line, no archive implies that "manifest" exists, so json["manifest"] below is a valid
    // lookup.
    if (hasArchive == json.HasMember("manifest"))
        throw Unusable{"needs exactly one of \"archive\" and \"manifest\""};
    if (hasArchive) {
        std::string archive = requiredText(json, "archive");
        // One file of the release's own folder, never a path.
        if (archive.empty() || archive == "." || archive == ".." || archive.find('/') != std::string::npos)
            throw Unusable{"\"archive\" is not a plain file name"};
        // Checked at read time, so a release is not listed before its archive is in place; a later
        // read tries the folder again.
        if (!fs::is_regular_file(folder / archive))
            throw Unusable{"names the archive \"" + archive + "\", which is missing"};
        release.archive = archive;
        release.checksum = requiredText(json, "checksum");
    } else {
        release.manifest = manifestFiles(json["manifest"]);
        release.checksum = textMember(json, "checksum").value_or("");
    }
    return release;
}

// One bad channel fails the whole list, and with it the read. An empty list passes here, but then
// no default channel can be found in it.
std::vector<Channel> readChannels(const rapidjson::Value& json)
{
    auto list = json.FindMember("channels");
    if (list == json.MemberEnd() || !list->value.IsArray())
        throw Unusable{"has no list \"channels\""};
    std::vector<Channel> channels;
    for (const rapidjson::Value& entry : list->value.GetArray()) {
        if (!entry.IsObject())
            throw Unusable{"has a channel that is not an object"};
        Channel channel;
        channel.id = requiredText(entry, "id");
        channel.name = textMember(entry, "name").value_or(channel.id);
        channel.isPublic = flag(entry, "public");
        channel.allowSelfSet = flag(entry, "allow_self_set");
        channel.disableAutoUpdateToMajor = flag(entry, "disable_auto_update_to_major");
        // Taken as written: a rule naming a version is not compared with the releases, which are
        // read later.
        channel.rule = textMember(entry, "version").value_or("latest");
        channel.rollout = percentage(entry, "rollout");
        channels.push_back(std::move(channel));
    }
    return channels;
}

// Compares parsed versions, not text, so 1.10.0 comes before 1.9.0. A name that does not parse
// stays in the releases but is missing from this list.
std::vector<std::string> newestFirst(const std::map<std::string, Release>& releases)
{
    std::vector<std::pair<platform::SemanticVersion, std::string>> versions;
    for (const auto& [name, release] : releases) {
        if (auto parsed = platform::SemanticVersion::parse(name))
            versions.emplace_back(*parsed, name);
    }
    // Stable: of two equal versions (1.0.0+a, 1.0.0+b) the first by name comes first.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    std::vector<std::string> names;
    for (auto& [version, name] : versions)
        names.push_back(std::move(name));
    return names;
}

// A missing channels.json: one public production channel on the latest release.
void useDefaultChannels(Publication& publication)
{
    // The rule "latest" and the rollout of 100 come from Channel's member defaults, so changing
    // those changes this channel too. The id must match defaultChannel, because read checks that
    // only for a channels.json that exists.
    publication.channels = {Channel{.id = "production", .name = "production", .isPublic = true, .allowSelfSet = true}};
    publication.defaultChannel = "production";
}

} // namespace

// Returns the first channel with the id, or null. The pointer leads into channels, so it lasts
// only while the publication lives and that list is unchanged.
const Channel* Publication::channel(std::string_view id) const
{
    auto found =
        std::find_if(channels.begin(), channels.end(), [&](const Channel& channel) { return channel.id == id; });
    return found == channels.end() ? nullptr : &*found;
}

// Refusing a leading dot rules out ".", ".." and hidden folders, and the character set below
// leaves out the slash. "1.2.0-rc.1+5" passes; "1.2 beta" fails on its space.
bool isPlainVersionName(std::string_view version)
{
    if (version.empty() || version.front() == '.')
        return false;
    // Taking each character as unsigned char matters: std::isalnum is undefined for negative
    // values, which bytes above 127 can be in a plain char.
    return std::all_of(version.begin(), version.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '+' || c == '_'; });
}

PublishFolder::PublishFolder(fs::path root) : root_(std::move(root)) {}

void PublishFolder::reportOnce(const std::string& problem)
{
    // The whole text is the key, so a new reason for the same release is logged again, while a
    // problem that was solved and then returns stays silent for this object's lifetime.
    std::lock_guard lock(mutex_);
    if (reported_.insert(problem).second)
        RequestLog::line("publish folder: " + problem);
}

platform::Result<Publication, std::string> PublishFolder::read()
{
    Publication publication;
    const fs::path channelsFile = root_ / "channels.json";
    if (!fs::exists(channelsFile)) {
        useDefaultChannels(publication);
    } else {
        try {
            rapidjson::Document json = jsonFile(channelsFile);
            publication.channels = readChannels(json);
            publication.defaultChannel = requiredText(json, "default");
            // From here on, looking up defaultChannel with channel() finds an entry.
            if (!publication.channel(publication.defaultChannel))
                throw Unusable{"names the default channel \"" + publication.defaultChannel + "\", which is not listed"};
        } catch (const Unusable& unusable) {
            return platform::unexpected("channels.json " + unusable.reason);
        }
    }

    // With an error code, a bundles folder that cannot be opened gives an empty loop instead of an
    // exception, and so a publication without releases.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundlesDir(), error)) {
        const std::string version = entry.path().filename().string();
        // Stands before the name check, so stray files are skipped without a log line.
        if (!entry.is_directory(error))
            continue;
        if (!isPlainVersionName(version)) {
            reportOnce("bundles/" + version + " is not a plain version name; left out");
            continue;
        }
        try {
            // readRelease finishes before emplace runs, so a throw adds nothing to the map.
            publication.releases.emplace(version, readRelease(entry.path(), version));
        } catch (const Unusable& unusable) {
            reportOnce("bundles/" + version + "/release.json " + unusable.reason + "; left out");
        }
    }
    // Must follow the loop, so that it ranks just the releases that were kept.
    publication.newestFirst = newestFirst(publication.releases);
    return publication;
}

} // namespace update_server
