#pragma once

// What the page can ask the updater to wait for before it applies a downloaded
// bundle, and the moments at which those wishes are looked at again.

#include <optional>
#include <string>
#include <string_view>

namespace tidewell {

enum class DelayUntilNext { background, kill, nativeVersion, date };

// "background", "kill", "nativeVersion", "date".
std::string_view delayUntilNextText(DelayUntilNext kind);
// One of the four texts exactly gives its kind; any other text reads as background.
DelayUntilNext delayUntilNextFrom(std::string_view text);

enum class CancelDelaySource { killed, background, foreground };

// "KILLED", "BACKGROUND", "FOREGROUND", as log lines write them.
std::string_view cancelDelaySourceText(CancelDelaySource source);

struct DelayCondition {
    DelayUntilNext kind = DelayUntilNext::background;
    std::optional<std::string> value;
};

} // namespace tidewell
