/*
 * Turns a request body into a DeviceRecord whose fields may each be empty. parseDeviceRecord reads
 * the known keys through text and boolean, which leave a missing or null key empty and throw
 * MistypedKey for a wrong type. It catches that exception itself and returns the description, so
 * callers see a bad key as an ordinary failed result.
 */
#include "DeviceRecord.h"

#include "JsonText.h"

namespace update_server {

namespace {

struct MistypedKey {
    std::string description;
};

// The pointer reaches into object and is valid only while the document lives.
const rapidjson::Value* present(const rapidjson::Value& object, const char* key)
{
    auto member = object.FindMember(key);
    if (member == object.MemberEnd() || member->value.IsNull())
        return nullptr;
    return &member->value;
}

std::optional<std::string> text(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->IsString())
        throw MistypedKey{"\"" + std::string(key) + "\" is not a string"};
    return std::string(value->GetString(), value->GetStringLength());
}

std::optional<bool> boolean(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->IsBool())
        throw MistypedKey{"\"" + std::string(key) + "\" is not a boolean"};
    return value->GetBool();
}

} // namespace

// With versionName "builtin" and versionBuild "1.4.0" the result is "1.4.0"; a versionName of
// "1.5.2" is returned as it is. An empty versionName does not equal "builtin", so the result is
// then empty too.
std::optional<std::string> DeviceRecord::runningVersion() const
{
    if (versionName == "builtin")
        return versionBuild;
    return versionName;
}

platform::Result<DeviceRecord, std::string> parseDeviceRecord(std::string_view body)
{
    auto document = parseJson(body);
    if (!document)
        return platform::unexpected("the body is not JSON");
    // FindMember may only be called on an object, so arrays and plain values are refused first.
    if (!document->IsObject())
        return platform::unexpected("the body is not a JSON object");
    const rapidjson::Value& object = *document;
    try {
        // The first mistyped key ends the reading, and only that one is reported. Keys not read
        // here are ignored.
        DeviceRecord record;
        record.platform = text(object, "platform");
        record.deviceId = text(object, "device_id");
        record.appId = text(object, "app_id");
        record.customId = text(object, "custom_id");
        record.versionBuild = text(object, "version_build");
        record.versionCode = text(object, "version_code");
        record.versionOs = text(object, "version_os");
        record.versionName = text(object, "version_name");
        record.oldVersionName = text(object, "old_version_name");
        record.pluginVersion = text(object, "plugin_version");
        record.isEmulator = boolean(object, "is_emulator");
        record.isProd = boolean(object, "is_prod");
        record.action = text(object, "action");
        record.channel = text(object, "channel");
        record.defaultChannel = text(object, "defaultChannel");
        return record;
    } catch (const MistypedKey& mistyped) {
        return platform::unexpected(mistyped.description);
    }
}

} // namespace update_server
