/*
 * Looks in the web's own table first and asks GIO second, by file name alone since no content is
 * passed. An answer from the table keeps the default of certain.
 */
#include "Platform/Web/MimeTypes.h"

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Web/WebMimeTypes.h"

#include <gio/gio.h>

namespace platform {

std::optional<MimeTypeGuess> mimeTypeForExtension(std::string_view extension)
{
    // The explicit length 2 keeps the NUL in the searched set. A NUL let through would cut
    // fileName.c_str() short.
    if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::nullopt;
    if (auto webType = webMimeTypeForExtension(extension))
        return MimeTypeGuess{std::string(*webType)};
    std::string fileName = "x." + std::string(extension);
    gboolean uncertain = TRUE;
    GlibText contentType(g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain));
    if (!contentType)
        return std::nullopt;
    GlibText mimeType(g_content_type_get_mime_type(contentType.get()));
    if (!mimeType || std::string_view(mimeType.get()) == "application/octet-stream")
        return std::nullopt;
    return MimeTypeGuess{mimeType.get(), !uncertain};
}

} // namespace platform
