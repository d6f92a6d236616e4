/*
 * Holds the one notification centre of the process, built on first use.
 */
#include "Keelson/KELUserNotifications.h"

namespace keelson {

KELUserNotificationCenter& KELUserNotificationCenter::current()
{
    static KELUserNotificationCenter center;
    return center;
}

} // namespace keelson
