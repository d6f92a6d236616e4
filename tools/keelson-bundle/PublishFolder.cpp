/*
 * Reads and writes the bookkeeping of a publish folder: where a release lies, channels.json and
 * the generation file. JSON goes through one checked reader and one writer that replaces files
 * atomically, and failures end in a tool error. Version and channel names are checked separately,
 * so callers must do that before using a name. After changing the folder, a caller calls
 * markChanged last.
 */
#include "tools/keelson-bundle/PublishFolder.h"

#include "Platform/Base/SystemRandom.h"
#include "Platform/Store/AtomicFile.h"
#include "Platform/Store/FileContents.h"
#include "Platform/Store/PropertyValueJson.h"
#include "tools/keelson-bundle/ToolError.h"

#include <charconv>
#include <iomanip>
#include <sstream>

namespace bundletool {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumNameLength = 100;

bool isSafeName(const std::string& name)
{
    // Refusing a leading dot rules out "." and "..", and a leading dash keeps the name from
    // looking like an option.
    if (name.empty() || name.size() > maximumNameLength || name.front() == '.' || name.front() == '-')
        return false;
    for (unsigned char c : name) {
        // Explicit ASCII ranges keep the answer independent of the locale. No separator is
        // allowed, so a name is always a single path component: "1.2.0+b3" passes, "a/b" does not.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '+' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

void checkVersionName(const std::string& version)
{
    if (!isSafeName(version))
        usageError("bad version name \"" + version +
                   "\": letters, digits, \".\", \"-\", \"+\" and \"_\" only, starting with a letter or digit");
    // A channel's "version" member may hold such a word instead of a version, as the default
    // channel below does with "latest". A release of that name could not be told apart from the
    // rule.
    if (version == "latest" || version == "builtin")
        usageError("bad version name \"" + version + "\": it is a channel rule word");
}

void checkChannelName(const std::string& channel)
{
    if (!isSafeName(channel))
        usageError("bad channel name \"" + channel +
                   "\": letters, digits, \".\", \"-\", \"+\" and \"_\" only, starting with a letter or digit");
}

fs::path folderPath(const std::string& argument)
{
    fs::path normal = fs::absolute(argument).lexically_normal();
    // A trailing slash leaves a path without a file name: "site/" becomes /work/site/ and is cut
    // back to /work/site, so filename() and parent_path() work as expected on the result.
    return normal.has_filename() ? normal : normal.parent_path();
}

fs::path releaseFolder(const fs::path& publishFolder, const std::string& version)
{
    // The version is joined as it stands, so it has to have passed checkVersionName.
    return publishFolder / "bundles" / version;
}

void writeJsonFile(const fs::path& file, const platform::PropertyValue& value)
{
    // Converted in full before the file is touched, so a value that cannot be written as JSON
    // leaves the old file as it was.
    auto text = platform::jsonFromPropertyValue(value);
    if (!text)
        inputOutputError("cannot write " + file.string() + " as JSON: " + text.error().message);
    if (auto error = platform::writeFileAtomically(file, *text + "\n"))
        inputOutputError(error->message);
}

platform::PropertyValue readJsonFile(const fs::path& file)
{
    auto contents = platform::readWholeFile(file);
    if (!contents)
        inputOutputError(contents.error().message);
    auto value = platform::propertyValueFromJson(*contents);
    if (!value)
        inputOutputError(file.string() + " is not JSON: " + value.error().message);
    return std::move(value).value();
}

// A missing file is no error: it yields one public "production" channel that follows "latest".
// Nothing is written here; ensureChannels does that.
platform::PropertyDictionary readChannels(const fs::path& publishFolder)
{
    const fs::path file = publishFolder / channelsFileName;
    std::error_code error;
    if (!fs::exists(file, error)) {
        platform::PropertyDictionary production{{"id", "production"},
                                                {"name", "production"},
                                                {"public", true},
                                                {"allow_self_set", true},
                                                {"version", "latest"}};
        return {{"default", "production"}, {"channels", platform::PropertyArray{production}}};
    }
    platform::PropertyValue value = readJsonFile(file);
    const platform::PropertyDictionary* channels = value.dictionary();
    auto list = channels ? channels->find("channels") : platform::PropertyDictionary::const_iterator{};
    // The test for a null dictionary comes first, so the placeholder iterator made for that case
    // is never compared or followed.
    if (!channels || list == channels->end() || !list->second.array())
        inputOutputError(file.string() + " is not an object with a \"channels\" array");
    // Returns the whole object, not only the list, so a caller that writes it back keeps the other
    // members.
    return *channels;
}

void writeChannels(const fs::path& publishFolder, const platform::PropertyDictionary& channels)
{
    writeJsonFile(publishFolder / channelsFileName, channels);
}

void markChanged(const fs::path& publishFolder)
{
    const fs::path file = publishFolder / generationFileName;
    std::uint64_t number = 0;
    // Parsing stops at the space after the number, so "41 9f..." gives 41 and the next text starts
    // with 42. A missing file or one without a leading number leaves 0, and counting starts at 1.
    if (auto previous = platform::readWholeFile(file))
        std::from_chars(previous->data(), previous->data() + previous->size(), number);
    // Two tools that wrote the same number at once still leave different texts.
    std::ostringstream text;
    // The number is written before std::hex takes effect, so it stays decimal while the random
    // bytes after it are hexadecimal.
    text << number + 1 << " " << std::hex << std::setfill('0');
    for (std::uint8_t byte : platform::SystemRandom::bytes(16))
        text << std::setw(2) << static_cast<int>(byte);
    text << "\n";
    if (auto error = platform::writeFileAtomically(file, text.str()))
        inputOutputError(error->message);
}

void ensureChannels(const fs::path& publishFolder)
{
    std::error_code error;
    // An existing file is left alone, so the channels a user has set up survive every later
    // publish.
    if (!fs::exists(publishFolder / channelsFileName, error))
        writeChannels(publishFolder, readChannels(publishFolder));
}

} // namespace bundletool
