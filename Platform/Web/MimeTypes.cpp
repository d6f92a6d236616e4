#include "Platform/Web/MimeTypes.h"

#include <gio/gio.h>

#include <memory>

namespace platform {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

} // namespace

std::optional<std::string> mimeTypeForExtension(std::string_view extension)
{
    if (extension.empty() || extension.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::nullopt;
    std::string fileName = "x." + std::string(extension);
    gboolean uncertain = TRUE;
    GText contentType(g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain));
    if (!contentType || uncertain)
        return std::nullopt;
    GText mimeType(g_content_type_get_mime_type(contentType.get()));
    if (!mimeType || std::string_view(mimeType.get()) == "application/octet-stream")
        return std::nullopt;
    return std::string(mimeType.get());
}

} // namespace platform
