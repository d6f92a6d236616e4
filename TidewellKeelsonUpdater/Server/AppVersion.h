#pragma once

// The update endpoint's answer (AppVersionDec) and the result of an update check
// (AppVersion) with the map form the plugin resolves its calls with.

#include "Keelson/JS/JSValue.h"
#include "TidewellKeelsonUpdater/Download/ManifestEntry.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

struct AppVersionDec {
    std::optional<std::string> version;
    std::optional<std::string> checksum;
    std::optional<std::string> url;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> session_key;
    std::optional<bool> major;
    std::optional<bool> breaking;
    std::optional<std::map<std::string, std::string>> data;
    std::optional<std::vector<ManifestEntry>> manifest;

    // The answer's JSON text; nullopt when it is not an object of the known keys'
    // types. `reason` (when given) says why.
    static std::optional<AppVersionDec> decode(std::string_view text, std::string* reason = nullptr);
};

struct AppVersion {
    std::string version;
    std::string checksum;
    std::string url;
    std::optional<std::string> message;
    std::optional<std::string> error;
    std::optional<std::string> sessionKey;
    std::optional<bool> major;
    std::optional<bool> breaking;
    std::optional<std::map<std::string, std::string>> data;
    std::optional<std::vector<ManifestEntry>> manifest;

    // Every key the answer holds lands in its field ("session_key" in sessionKey);
    // the others keep their initial values.
    static AppVersion from(const AppVersionDec& answer);

    // "version", "checksum", "url", "message", "error", "sessionKey", "major",
    // "breaking", "data", "manifest" (a list of {"file_name", "file_hash",
    // "download_url"}); an absent field is left out.
    keelson::JSObject toMap() const;
};

} // namespace tidewell
