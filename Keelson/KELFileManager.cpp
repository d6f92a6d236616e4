#include "Keelson/KELFileManager.h"

#include "Keelson/WebViewAssetHandler.h"

namespace keelson {

std::optional<std::string> KELFileManager::getPortablePath(std::string_view host, const std::optional<platform::Url>& uri)
{
    if (!uri)
        return std::nullopt;
    return std::string(host) + std::string(fileStartIdentifier) + removingEvery(uri->absoluteString(), "file://");
}

} // namespace keelson
