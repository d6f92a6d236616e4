#pragma once

// A user activity handed to the application to continue: on a desktop, an https
// link opened with the app counts as a web-browsing activity.

#include "Platform/Net/Url.h"

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

struct KELUserActivity {
    // The type of an activity that continues browsing a web page.
    static inline const std::string browsingWebType = "BrowsingWeb";

    std::string activityType;
    std::optional<platform::Url> webpageURL;
};

// Receives the objects that restore the activity (nullopt: none).
using KELRestorationHandler = std::function<void(const std::optional<std::vector<std::any>>&)>;

} // namespace keelson
