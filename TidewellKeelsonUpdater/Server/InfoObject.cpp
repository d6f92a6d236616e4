/*
 * Gathers the app and system versions, turns the request record into JSON, and tests the package
 * for signs of a non-production build. toJSONText builds on toJSON, which leaves out members that
 * are not set.
 */
#include "TidewellKeelsonUpdater/Server/InfoObject.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/Device.h"

#include <system_error>

namespace tidewell {

namespace {

// Only an empty optional is skipped: false and "" are sent, so the server can tell them from a key
// that is absent.
template <typename T>
void setPresent(keelson::JSObject& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object.set(key, keelson::JSValue(*value));
}

} // namespace

UpdateServerFields UpdateServerFields::initial()
{
    // Sets just the build number and the OS version; the other fields keep their defaults until
    // the caller fills them in.
    UpdateServerFields fields;
    fields.versionCode =
        platform::AppPackage::main()->infoPlist().string(platform::InfoPlistKey::bundleVersion).value_or("");
    fields.versionOs = platform::operatingSystemVersion();
    return fields;
}

keelson::JSObject InfoObject::toJSON() const
{
    keelson::JSObject object;
    setPresent(object, "platform", platform);
    setPresent(object, "device_id", device_id);
    setPresent(object, "app_id", app_id);
    setPresent(object, "custom_id", custom_id);
    setPresent(object, "version_build", version_build);
    setPresent(object, "version_code", version_code);
    setPresent(object, "version_os", version_os);
    setPresent(object, "version_name", version_name);
    setPresent(object, "old_version_name", old_version_name);
    setPresent(object, "plugin_version", plugin_version);
    setPresent(object, "is_emulator", is_emulator);
    setPresent(object, "is_prod", is_prod);
    setPresent(object, "action", action);
    setPresent(object, "channel", channel);
    // Camel case, unlike the keys above. These strings are the names on the wire, so renaming a
    // member must leave them as they are.
    setPresent(object, "defaultChannel", defaultChannel);
    return object;
}

std::string InfoObject::toJSONText() const
{
    // Every member is a text or a boolean: only a text that is not UTF-8 fails,
    // and then the record goes out empty.
    return keelson::writeJSON(toJSON()).value_or("{}");
}

bool isProductionBuild()
{
    const auto package = platform::AppPackage::main();
    std::error_code error;
    // With the error_code overload a path that can't be examined gives false instead of an
    // exception, and the decision falls to the provisioning test below.
    if (std::filesystem::exists(package->packagePath() / "receipt" / "sandboxReceipt", error))
        return false;
    return !package->pathForResource("embedded", "mobileprovision").has_value();
}

} // namespace tidewell
