#include "Keelson/KELFileManager.h"

#include "Keelson/WebViewAssetHandler.h"

namespace keelson {

std::optional<std::string> KELFileManager::getPortablePath(std::string_view host, const std::optional<platform::Url>& uri)
{
    if (!uri)
        return std::nullopt;
    std::string text = uri->absoluteString();
    static constexpr std::string_view fileScheme = "file://";
    for (auto at = text.find(fileScheme); at != std::string::npos; at = text.find(fileScheme, at))
        text.erase(at, fileScheme.size());
    return std::string(host) + std::string(fileStartIdentifier) + text;
}

} // namespace keelson
