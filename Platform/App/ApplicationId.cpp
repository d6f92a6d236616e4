/*
 * Leaves the check of an application id to GLib's own rule.
 */
#include "Platform/App/ApplicationId.h"

#include <gio/gio.h>

namespace platform {

bool isValidApplicationId(const std::string& text) { return g_application_id_is_valid(text.c_str()); }

} // namespace platform
