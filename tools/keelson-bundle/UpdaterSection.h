#pragma once

// The live updater's section of an app package's keelson.config.json, pointed at
// an update server: what app-config rewrites and new-app writes.

#include "Platform/Store/PropertyValue.h"

#include <filesystem>
#include <optional>
#include <string>

namespace bundletool {

// The server's base URL without trailing "/"; a usage error unless http or https.
std::string updateServerBase(const std::string& text);
// The key file's text; a usage error unless it is a public key from keygen.
std::string publicKeyText(const std::filesystem::path& file);

// Automatic updates on, the server's three endpoints, and the key and the
// direct-update mode when given; the section's other settings stay.
void pointUpdaterAt(platform::PropertyDictionary& updater, const std::string& base,
                    const std::optional<std::string>& publicKey, const std::optional<std::string>& directUpdate);

} // namespace bundletool
