/*
 * Takes an update answer from JSON text to the map handed back to the plugin, in three steps.
 * decode reads the keys into AppVersionDec and turns an Undecodable thrown anywhere below it into
 * nullopt and a reason. from copies that record into AppVersion, filling in the three plain
 * strings, and toMap writes out what is set. The nested "data" and "manifest" have helpers of
 * their own in both directions.
 */
#include "TidewellKeelsonUpdater/Server/AppVersion.h"

#include "TidewellKeelsonUpdater/Server/AnswerDecoding.h"

namespace tidewell {

namespace {

// An empty object gives an empty map rather than nullopt, so toMap still writes "data". One member
// that is not a string rejects the whole answer, null included: {"a": "1", "b": null} throws at
// "b".
std::optional<std::map<std::string, std::string>> decodeData(const keelson::JSObject& answer)
{
    const keelson::JSValue* value = answer.find("data");
    if (!value || value->isNull())
        return std::nullopt;
    std::map<std::string, std::string> data;
    for (const auto& [key, member] : answer::object(*value, "\"data\"")) {
        const std::string* text = member.as<std::string>();
        if (!text)
            throw answer::Undecodable{"\"data\" holds a value that is not a string"};
        data[key] = *text;
    }
    return data;
}

// The keys inside an entry are optional, so {} becomes an entry with three absent fields, while a
// null element throws because it is not an object. An empty array stays distinct from a missing
// one.
std::optional<std::vector<ManifestEntry>> decodeManifest(const keelson::JSObject& answer)
{
    const keelson::JSValue* value = answer.find("manifest");
    if (!value || value->isNull())
        return std::nullopt;
    const keelson::JSArray* entries = value->as<keelson::JSArray>();
    if (!entries)
        throw answer::Undecodable{"\"manifest\" is not an array"};
    std::vector<ManifestEntry> manifest;
    for (const keelson::JSValue& element : *entries) {
        const keelson::JSObject& entry = answer::object(element, "a manifest entry");
        manifest.push_back(
            {answer::text(entry, "file_name"), answer::text(entry, "file_hash"), answer::text(entry, "download_url")});
    }
    return manifest;
}

// Skips only an empty optional; a present "" or false is still written.
template <typename T>
void setPresent(keelson::JSObject& map, const char* key, const std::optional<T>& value)
{
    if (value)
        map.set(key, keelson::JSValue(*value));
}

// Keeps the order and the length of the manifest: an entry without fields becomes an empty map
// instead of being dropped.
keelson::JSValue manifestMap(const std::vector<ManifestEntry>& manifest)
{
    keelson::JSArray entries;
    for (const ManifestEntry& entry : manifest) {
        keelson::JSObject map;
        setPresent(map, "file_name", entry.file_name);
        setPresent(map, "file_hash", entry.file_hash);
        setPresent(map, "download_url", entry.download_url);
        entries.emplace_back(std::move(map));
    }
    return entries;
}

} // namespace

std::optional<AppVersionDec> AppVersionDec::decode(std::string_view text, std::string* reason)
{
    try {
        // Has to stay a named local, since object refers into it until the last key is read.
        const keelson::JSValue value = answer::parse(text);
        const keelson::JSObject& object = answer::object(value, "the answer");
        AppVersionDec decoded;
        decoded.version = answer::text(object, "version");
        decoded.checksum = answer::text(object, "checksum");
        decoded.url = answer::text(object, "url");
        decoded.message = answer::text(object, "message");
        decoded.error = answer::text(object, "error");
        decoded.session_key = answer::text(object, "session_key");
        decoded.major = answer::boolean(object, "major");
        decoded.breaking = answer::boolean(object, "breaking");
        decoded.data = decodeData(object);
        decoded.manifest = decodeManifest(object);
        return decoded;
    } catch (const answer::Undecodable& failure) {
        // Written on failure only, so after a successful decode the caller's string still holds
        // its earlier text.
        if (reason)
            *reason = failure.reason;
        return std::nullopt;
    }
}

AppVersion AppVersion::from(const AppVersionDec& answer)
{
    AppVersion result;
    // The fallback is the freshly built result's own value, "" for these three strings. An absent
    // "url" and an empty one can't be told apart from here on, whereas the optional fields below
    // keep that difference.
    result.version = answer.version.value_or(result.version);
    result.checksum = answer.checksum.value_or(result.checksum);
    result.url = answer.url.value_or(result.url);
    result.message = answer.message;
    result.error = answer.error;
    result.sessionKey = answer.session_key;
    result.major = answer.major;
    result.breaking = answer.breaking;
    result.data = answer.data;
    result.manifest = answer.manifest;
    return result;
}

keelson::JSObject AppVersion::toMap() const
{
    // These three keys are in the map even when their text is empty; the others depend on their
    // optional.
    keelson::JSObject map{{"version", version}, {"checksum", checksum}, {"url", url}};
    setPresent(map, "message", message);
    setPresent(map, "error", error);
    setPresent(map, "sessionKey", sessionKey);
    setPresent(map, "major", major);
    setPresent(map, "breaking", breaking);
    if (data) {
        keelson::JSObject dataMap;
        for (const auto& [key, value] : *data)
            dataMap.set(key, value);
        map.set("data", std::move(dataMap));
    }
    if (manifest)
        map.set("manifest", manifestMap(*manifest));
    return map;
}

} // namespace tidewell
