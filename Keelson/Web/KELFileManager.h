#pragma once

// Web-visible addresses of device files.

#include "Platform/Net/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace keelson {

class KELFileManager {
public:
    // The host text, "/_keelson_file_", then the file URL's text with every
    // "file://" removed; nullopt without a URL.
    static std::optional<std::string> getPortablePath(std::string_view host, const std::optional<platform::Url>& uri);
};

} // namespace keelson
