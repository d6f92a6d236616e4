/*
 * Decides which of the page's stored delay conditions still hold an update back. checkCancelDelay
 * reads the JSON list from user defaults, asks one keeps function about each entry and writes the
 * survivors back through setMultiDelay, so storedConditionCount then counts what is still pending.
 * Background conditions also need the stored background timestamp: it has to be saved on leaving
 * the foreground and must still be there when the foreground check runs. What changes lives in the
 * store; the object itself holds only a fixed version, logger and clock.
 */
#include "TidewellKeelsonUpdater/Plugin/DelayUpdateUtils.h"

#include "Keelson/JS/JSONText.h"
#include "Platform/Store/UserDefaults.h"
#include "Platform/Text/Iso8601.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace tidewell {

namespace {

using keelson::JSObject;
using keelson::JSValue;

// The stored objects; none when the text is not a JSON array of objects.
std::vector<JSObject> storedObjects(const platform::UserDefaults& defaults)
{
    auto parsed = keelson::parseJSON(defaults.string(DelayUpdateUtils::delayConditionsKey).value_or("[]"));
    const auto* array = parsed ? parsed->as<keelson::JSArray>() : nullptr;
    // One element of another type discards the whole list: [{"kind":"kill"}, 3] counts as no
    // conditions, not as one. A null array, from text that did not parse or is not an array, is
    // caught first.
    if (!array || !std::all_of(array->begin(), array->end(), [](const JSValue& v) { return v.is<JSObject>(); }))
        return {};
    std::vector<JSObject> objects;
    for (const auto& element : *array)
        objects.push_back(*element.as<JSObject>());
    return objects;
}

std::optional<std::string> textMember(const JSObject& object, std::string_view key)
{
    const auto* member = object.find(key);
    if (member && member->is<std::string>())
        return *member->as<std::string>();
    return std::nullopt;
}

// An optional "+" or "-" then decimal digits; 0 for anything else, or too large.
std::int64_t signedDecimal(std::string_view text)
{
    // from_chars reads a "-" but not a "+".
    const bool plus = text.starts_with('+');
    const std::string_view number = plus ? text.substr(1) : text;
    const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
    // The digits are checked here because from_chars stops quietly at the first character it
    // cannot use and would read "12ab" as 12. A second sign fails too: for "+-5" the minus is not
    // stripped after a plus, so it is not a digit and the result is 0.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::int64_t value = 0;
    auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), value);
    return failure == std::errc{} && end == number.data() + number.size() ? value : 0;
}

} // namespace

DelayUpdateUtils::Time DelayUpdateUtils::systemNow()
{
    // The system clock may tick finer than a millisecond, and such a time does not convert to Time
    // implicitly; floor rounds it down.
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// Only a reference to the store is kept, so the store must outlive this object.
DelayUpdateUtils::DelayUpdateUtils(platform::UserDefaults& defaults, platform::SemanticVersion currentVersionNative,
                                   std::shared_ptr<Logger> logger, Clock clock)
    : defaults_(defaults), currentVersionNative_(std::move(currentVersionNative)), logger_(std::move(logger)),
      clock_(std::move(clock))
{
}

// The text is not checked: malformed text is stored too and later reads as no conditions.
// checkCancelDelay saves its result through here as well, so the log line also follows each check.
bool DelayUpdateUtils::setMultiDelay(std::string_view delayConditions)
{
    defaults_.set(delayConditionsKey, std::string(delayConditions));
    defaults_.synchronize();
    logger_->info("Delay update saved");
    return true;
}

bool DelayUpdateUtils::cancelDelay(std::string_view source)
{
    defaults_.remove(delayConditionsKey);
    defaults_.synchronize();
    logger_->info("All delays canceled from " + std::string(source));
    return true;
}

void DelayUpdateUtils::setBackgroundTimestamp(std::int64_t milliseconds)
{
    defaults_.set(backgroundTimestampKey, milliseconds);
    defaults_.synchronize();
    logger_->info("Background timestamp saved");
}

void DelayUpdateUtils::unsetBackgroundTimestamp()
{
    defaults_.remove(backgroundTimestampKey);
    defaults_.synchronize();
    logger_->info("Background timestamp removed");
}

std::int64_t DelayUpdateUtils::getBackgroundTimestamp() const
{
    return defaults_.integer(backgroundTimestampKey).value_or(0);
}

std::size_t DelayUpdateUtils::storedConditionCount() const { return storedObjects(defaults_).size(); }

// Rebuilds the list from the entries that are kept and writes it back even when nothing was
// dropped. Log lines give an entry's position in the list as it was read, not its position after
// earlier removals.
void DelayUpdateUtils::checkCancelDelay(CancelDelaySource source)
{
    keelson::JSArray kept;
    auto objects = storedObjects(defaults_);
    for (std::size_t position = 0; position < objects.size(); ++position) {
        const std::string index = std::to_string(position);
        auto kindText = textMember(objects[position], "kind");
        if (!kindText) {
            // Only the page can store such an object; it names nothing to wait for.
            logger_->error("Delay condition without a kind removed at index " + index);
            continue;
        }
        // The kind is normalised on the way through: {"kind":"soon","value":"5"} reads as a
        // background condition and, if kept, is stored again with the kind "background".
        const DelayCondition condition{delayUntilNextFrom(*kindText), textMember(objects[position], "value")};
        // A value that is missing or not text becomes an empty string here, which a background
        // condition later reads as 0. Date and version conditions get the optional itself and drop
        // such an entry.
        const std::string value = condition.value.value_or("");

        bool keep = false;
        switch (condition.kind) {
        case DelayUntilNext::background:
            keep = keepsBackgroundDelay(value, index, source);
            break;
        case DelayUntilNext::kill:
            keep = keepsKillDelay(value, index, source);
            break;
        case DelayUntilNext::date:
            keep = keepsDateDelay(condition.value, index);
            break;
        case DelayUntilNext::nativeVersion:
            keep = keepsNativeVersionDelay(condition.value, index);
            break;
        }
        // Only kind and value are written back; other members of a stored object are lost at the
        // first check.
        if (keep)
            kept.push_back(JSObject{{"kind", std::string(delayUntilNextText(condition.kind))}, {"value", value}});
    }
    auto written = keelson::writeJSON(JSValue(std::move(kept)));
    setMultiDelay(written ? *written : "");
}

// Judged only on return to the foreground, when the time away is known; the other sources keep the
// condition. The value is the number of milliseconds to have been away.
bool DelayUpdateUtils::keepsBackgroundDelay(const std::string& value, const std::string& index,
                                            CancelDelaySource source)
{
    const std::string kept = "Background delay (value: " + value + ") condition kept at index " + index + " (source: ";
    if (source != CancelDelaySource::foreground) {
        logger_->info(kept + std::string(cancelDelaySourceText(source)) + ")");
        return true;
    }
    const std::int64_t now = clock_().time_since_epoch().count();
    // The lower bound of 0 covers a clock that was set back while away. With no stored timestamp
    // the subtraction uses 0, so delta becomes the whole time since 1970 and exceeds any ordinary
    // value.
    const std::int64_t delta = std::max<std::int64_t>(now - getBackgroundTimestamp(), 0);
    const std::int64_t longValue = signedDecimal(value);
    // The comparison is strict. With "5000", 7000 ms away drops the condition, while exactly 5000
    // ms keeps it.
    if (longValue < delta) {
        logger_->info("Background condition (value: " + value + ") deleted at index " + index +
                      ". Delta: " + std::to_string(delta) + ", longValue: " + std::to_string(longValue));
        return false;
    }
    logger_->info(kept + "FOREGROUND)");
    return true;
}

// The value plays no part in the decision and appears only in the log.
bool DelayUpdateUtils::keepsKillDelay(const std::string& value, const std::string& index, CancelDelaySource source)
{
    if (source == CancelDelaySource::killed) {
        logger_->info("Kill delay (value: " + value + ") condition removed at index " + index + " after app kill");
        return false;
    }
    logger_->info("Kill delay (value: " + value + ") condition kept at index " + index +
                  " (source: " + std::string(cancelDelaySourceText(source)) + ")");
    return true;
}

bool DelayUpdateUtils::keepsDateDelay(const std::optional<std::string>& value, const std::string& index)
{
    const std::string prefix = "Date delay (value: " + value.value_or("") + ") condition ";
    if (!value || value->empty()) {
        logger_->error(prefix + "removed due to empty value at index " + index);
        return false;
    }
    // Written with fractional seconds, and read only so.
    auto date = platform::Iso8601::parse(*value, platform::Iso8601::FractionalSeconds::required);
    if (!date) {
        logger_->error(prefix + "removed due to parsing issue at index " + index);
        return false;
    }
    // Strictly later only: at the exact moment of the date the condition is still kept.
    if (clock_() > *date) {
        logger_->info(prefix + "removed due to expired date at index " + index);
        return false;
    }
    logger_->info(prefix + "kept at index " + index);
    return true;
}

bool DelayUpdateUtils::keepsNativeVersionDelay(const std::optional<std::string>& value, const std::string& index)
{
    const std::string prefix = "Native version delay (value: " + value.value_or("") + ") condition ";
    if (!value || value->empty()) {
        logger_->error(prefix + "removed due to empty value at index " + index);
        return false;
    }
    auto version = platform::SemanticVersion::parse(*value);
    if (!version) {
        logger_->error(prefix + "removed due to parsing issue at index " + index + ": " + version.error());
        return false;
    }
    // Kept while the running native version is lower than the value. With "1.3.0" stored, native
    // 1.2.0 keeps the condition, while 1.3.0 or anything higher drops it.
    if (currentVersionNative_ < *version) {
        logger_->info(prefix + "kept at index " + index);
        return true;
    }
    logger_->info(prefix + "removed due to above limit at index " + index);
    return false;
}

} // namespace tidewell
