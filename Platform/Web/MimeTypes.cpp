#include "Platform/Web/MimeTypes.h"

#include "Platform/Base/GObjectPtr.h"

#include <gio/gio.h>

namespace platform {

std::optional<std::string> mimeTypeForExtension(std::string_view extension)
{
    if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::nullopt;
    std::string fileName = "x." + std::string(extension);
    gboolean uncertain = TRUE;
    GlibText contentType(g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain));
    if (!contentType || uncertain)
        return std::nullopt;
    GlibText mimeType(g_content_type_get_mime_type(contentType.get()));
    if (!mimeType || std::string_view(mimeType.get()) == "application/octet-stream")
        return std::nullopt;
    return std::string(mimeType.get());
}

} // namespace platform
