// The update server's reading of a device's request body. Arbitrary bytes never
// crash it; and any record the device's own writer sends (any Unicode text, control
// characters and quotes included, any field left out) reads back on the server as
// exactly those fields.

#include "TidewellKeelsonUpdater/Server/InfoObject.h"
#include "tools/keelson-update-server/DeviceRecord.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Takes the next field from the input: a presence byte, then text up to a 0xFF
// byte, made valid UTF-8 (what a device holds: texts from JSON and from the page).
class FieldReader {
public:
    explicit FieldReader(std::string_view input) : rest_(input) {}

    std::optional<std::string> text()
    {
        if (rest_.empty() || (rest_.front() & 1) == 0) {
            rest_.remove_prefix(rest_.empty() ? 0 : 1);
            return std::nullopt;
        }
        rest_.remove_prefix(1);
        const auto end = rest_.find('\xff');
        const std::string_view raw = rest_.substr(0, end);
        char* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
        std::string value(valid);
        g_free(valid);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return value;
    }
    std::optional<bool> flag()
    {
        if (rest_.empty())
            return std::nullopt;
        const char byte = rest_.front();
        rest_.remove_prefix(1);
        return (byte & 1) ? std::optional<bool>((byte & 2) != 0) : std::nullopt;
    }

private:
    std::string_view rest_;
};

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "the server read %s other than the device wrote it\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)update_server::parseDeviceRecord(input);

    FieldReader fields(input);
    tidewell::InfoObject sent;
    sent.platform = fields.text();
    sent.device_id = fields.text();
    sent.app_id = fields.text();
    sent.custom_id = fields.text();
    sent.version_build = fields.text();
    sent.version_code = fields.text();
    sent.version_os = fields.text();
    sent.version_name = fields.text();
    sent.old_version_name = fields.text();
    sent.plugin_version = fields.text();
    sent.is_emulator = fields.flag();
    sent.is_prod = fields.flag();
    sent.action = fields.text();
    sent.channel = fields.text();
    sent.defaultChannel = fields.text();

    const std::string body = sent.toJSONText();
    auto parsed = update_server::parseDeviceRecord(body);
    if (!parsed) {
        std::fprintf(stderr, "the server refused the device's body %s: %s\n", body.c_str(), parsed.error().c_str());
        std::abort();
    }
    const auto& got = *parsed;
    const std::pair<const std::optional<std::string>*, const std::optional<std::string>*> texts[] = {
        {&sent.platform, &got.platform},
        {&sent.device_id, &got.deviceId},
        {&sent.app_id, &got.appId},
        {&sent.custom_id, &got.customId},
        {&sent.version_build, &got.versionBuild},
        {&sent.version_code, &got.versionCode},
        {&sent.version_os, &got.versionOs},
        {&sent.version_name, &got.versionName},
        {&sent.old_version_name, &got.oldVersionName},
        {&sent.plugin_version, &got.pluginVersion},
        {&sent.action, &got.action},
        {&sent.channel, &got.channel},
        {&sent.defaultChannel, &got.defaultChannel},
    };
    for (const auto& [wrote, read] : texts) {
        require(*wrote == *read, "a field");
    }
    require(sent.is_emulator == got.isEmulator, "is_emulator");
    require(sent.is_prod == got.isProd, "is_prod");
    return 0;
}
