/*
 * Converts delay kinds to and from their texts through one table, so both directions always agree,
 * and names the sources that can cancel a delay.
 */
#include "TidewellKeelsonUpdater/Plugin/DelayCondition.h"

#include "TidewellKeelsonUpdater/Core/EnumTextTable.h"

#include <array>
#include <utility>

namespace tidewell {

namespace {

constexpr std::array<std::pair<DelayUntilNext, std::string_view>, 4> kindTexts{{
    {DelayUntilNext::background, "background"},
    {DelayUntilNext::kill, "kill"},
    {DelayUntilNext::nativeVersion, "nativeVersion"},
    {DelayUntilNext::date, "date"},
}};

} // namespace

std::string_view delayUntilNextText(DelayUntilNext kind) { return textOf(kindTexts, kind); }

DelayUntilNext delayUntilNextFrom(std::string_view text)
{
    // A text missing from the table is not an error: it counts as background.
    return valueNamed<DelayUntilNext>(kindTexts, text).value_or(DelayUntilNext::background);
}

std::string_view cancelDelaySourceText(CancelDelaySource source)
{
    switch (source) {
    case CancelDelaySource::killed:
        return "KILLED";
    case CancelDelaySource::background:
        return "BACKGROUND";
    case CancelDelaySource::foreground:
        return "FOREGROUND";
    }
    // Reached only by a value outside the three enumerators, which gives an empty text.
    return {};
}

} // namespace tidewell
