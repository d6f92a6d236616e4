#pragma once

// The page's delay conditions, kept as JSON text in the user-defaults store and
// looked at again at launch, on going to the background and on returning to the
// foreground; each condition that has been met is dropped. While any is stored the
// update cycle holds found bundles back. No copy is kept here: every operation
// reads and writes the store.

#include "Platform/Text/SemanticVersion.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"
#include "TidewellKeelsonUpdater/Plugin/DelayCondition.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace tidewell {

class DelayUpdateUtils {
public:
    using Time = std::chrono::sys_time<std::chrono::milliseconds>;
    // The current moment; tests set their own.
    using Clock = std::function<Time()>;

    // A JSON array of {"kind": text, "value": text} objects.
    static constexpr const char* delayConditionsKey = "DELAY_CONDITION_PREFERENCES_TIDEWELL";
    // Milliseconds since 1970 at which the application last went to the background.
    static constexpr const char* backgroundTimestampKey = "BACKGROUND_TIMESTAMP_KEY_TIDEWELL";

    static Time systemNow();

    DelayUpdateUtils(platform::UserDefaults& defaults, platform::SemanticVersion currentVersionNative,
                     std::shared_ptr<Logger> logger, Clock clock = systemNow);

    // Stores the text as it is. Always true.
    bool setMultiDelay(std::string_view delayConditions);
    // Drops every condition; `source` names who asked, for the log. Always true.
    bool cancelDelay(std::string_view source);
    void setBackgroundTimestamp(std::int64_t milliseconds);
    void unsetBackgroundTimestamp();
    // 0 when none is stored.
    std::int64_t getBackgroundTimestamp() const;
    // Keeps the conditions not yet met, in their order, and logs one line for each.
    void checkCancelDelay(CancelDelaySource source);
    // How many conditions are stored (0 for text that is not an array of objects).
    std::size_t storedConditionCount() const;

    const platform::SemanticVersion& currentVersionNative() const { return currentVersionNative_; }

private:
    bool keepsBackgroundDelay(const std::string& value, const std::string& index, CancelDelaySource source);
    bool keepsKillDelay(const std::string& value, const std::string& index, CancelDelaySource source);
    bool keepsDateDelay(const std::optional<std::string>& value, const std::string& index);
    bool keepsNativeVersionDelay(const std::optional<std::string>& value, const std::string& index);

    platform::UserDefaults& defaults_;
    const platform::SemanticVersion currentVersionNative_;
    const std::shared_ptr<Logger> logger_;
    const Clock clock_;
};

} // namespace tidewell
