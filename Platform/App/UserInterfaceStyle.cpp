/*
 * Keeps the current style in one process-wide atomic and announces changes through the default
 * notification centre.
 */
#include "Platform/App/UserInterfaceStyle.h"

#include "Platform/App/NotificationCenter.h"

#include <atomic>

namespace platform {

namespace {
// Plugins read it from their own threads.
std::atomic<UserInterfaceStyle> currentStyle{UserInterfaceStyle::light};
} // namespace

UserInterfaceStyle systemInterfaceStyle() { return currentStyle.load(); }

void setSystemInterfaceStyle(UserInterfaceStyle style)
{
    // The exchange stores and compares in one step, so two threads setting the same new style post
    // once.
    if (currentStyle.exchange(style) != style)
        NotificationCenter::defaultCenter().post(userInterfaceStyleDidChangeNotification, style);
}

} // namespace platform
