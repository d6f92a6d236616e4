/*
 * Translates between raw values, enum cases and posted names through a single table.
 */
#include "Keelson/Events/KELNotifications.h"

#include <array>

namespace keelson {

namespace {

// Indexed by raw value.
const std::array<const std::string*, 6>& namesByRawValue()
{
    // The order must match the enum's values: raw value 2 gives continueActivity. A new case needs
    // its entry here and the array's size raised.
    static const std::array<const std::string*, 6> names{
        &KELNotificationName::openURL,
        &KELNotificationName::openUniversalLink,
        &KELNotificationName::continueActivity,
        &KELNotificationName::didRegisterForRemoteNotifications,
        &KELNotificationName::didFailToRegisterForRemoteNotifications,
        &KELNotificationName::decidePolicyForNavigationAction,
    };
    return names;
}

} // namespace

std::optional<KELNotifications> notificationFromRawValue(int rawValue)
{
    if (rawValue < 0 || rawValue >= static_cast<int>(namesByRawValue().size()))
        return std::nullopt;
    return static_cast<KELNotifications>(rawValue);
}

const std::string& notificationName(KELNotifications notification)
{
    // at() throws std::out_of_range for an enum value cast from a number outside the table.
    return *namesByRawValue().at(static_cast<std::size_t>(notification));
}

} // namespace keelson
