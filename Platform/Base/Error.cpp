/*
 * Copies GLib errors into the platform's own Error; takeError frees the original after copying.
 */
#include "Platform/Base/Error.h"

#include "Platform/Base/GObjectPtr.h"

namespace platform {

Error errorFrom(const GError& error) { return Error{g_quark_to_string(error.domain), error.code, error.message}; }

Error takeError(GError* error)
{
    GlibError owned(error);
    return errorFrom(*owned);
}

} // namespace platform
