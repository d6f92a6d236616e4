#include "Keelson/Web/KELFileManager.h"

#include "Keelson/Web/WebViewAssetHandler.h"

namespace keelson {

std::optional<std::string> KELFileManager::getPortablePath(std::string_view host,
                                                           const std::optional<platform::Url>& uri)
{
    if (!uri)
        return std::nullopt;
    return std::string(host) + std::string(fileStartIdentifier) + removingEvery(uri->absoluteString(), "file://");
}

} // namespace keelson
