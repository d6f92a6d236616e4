/*
 * Checks the server URL and key file given by the user and writes them into the updater's
 * settings. updateServerBase() yields a base that pointUpdaterAt() can append its endpoint paths
 * to, and publicKeyText() yields the key text it stores.
 */
#include "tools/keelson-bundle/UpdaterSection.h"

#include "Platform/Net/Url.h"
#include "Platform/Store/FileContents.h"
#include "tools/keelson-bundle/ToolError.h"

namespace bundletool {

std::string updateServerBase(const std::string& text)
{
    auto url = platform::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty())
        usageError("--server needs an http or https URL, not \"" + text + "\"");
    // The parsed URL serves only as a check; the user's own text is kept. One ending in "/app//"
    // becomes "/app", so adding "/updates" gives a single slash.
    std::string base = text;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string publicKeyText(const std::filesystem::path& file)
{
    auto contents = platform::readWholeFile(file);
    if (!contents)
        inputOutputError(contents.error().message);
    const std::string& text = *contents;
    // Only the marker line is looked for; the key is not parsed. The wrong kind of file is a usage
    // error (exit 2), an unreadable one an input/output error (exit 3).
    if (text.find("-----BEGIN RSA PUBLIC KEY-----") == std::string::npos)
        usageError(file.string() + " is no public key in the \"BEGIN RSA PUBLIC KEY\" form (see keygen)");
    return text;
}

// Existing values are overwritten, except that an absent key or mode leaves the section's present
// one in place.
void pointUpdaterAt(platform::PropertyDictionary& updater, const std::string& base,
                    const std::optional<std::string>& publicKey, const std::optional<std::string>& directUpdate)
{
    updater.insert_or_assign("autoUpdate", true);
    updater.insert_or_assign("updateUrl", base + "/updates");
    updater.insert_or_assign("statsUrl", base + "/stats");
    updater.insert_or_assign("channelUrl", base + "/channel_self");
    if (publicKey)
        updater.insert_or_assign("publicKey", *publicKey);
    if (directUpdate)
        updater.insert_or_assign("directUpdate", *directUpdate);
}

} // namespace bundletool
