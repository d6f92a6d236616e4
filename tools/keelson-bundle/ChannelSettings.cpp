/*
 * Turns the channel command's options into a set of changes, applies them to one channel's
 * dictionary and prints such a dictionary as a line of text. channelChange does the checking of
 * option values, so applyChange can store what it gets without looking again. Changes are
 * optionals, which keeps "not mentioned" apart from "set to false". Settings equal to the default,
 * such as a full rollout, are stored by removing their key, and the reading helpers supply the
 * default for a missing key.
 */
#include "tools/keelson-bundle/ChannelSettings.h"

#include "tools/keelson-bundle/ToolError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace bundletool {

namespace {

// The flag of "--on" or "--off", nothing without either.
std::optional<bool> flagPair(const Arguments& arguments, const std::string& on, const std::string& off)
{
    // The parser accepts both flags of a pair, so the contradiction has to be caught here.
    if (arguments.flag(on) && arguments.flag(off))
        usageError("channel: --" + on + " and --" + off + " contradict each other");
    // One of the two is set at this point, so the value of "on" alone tells which: true for
    // --public, false for --private.
    if (arguments.flag(on) || arguments.flag(off))
        return arguments.flag(on);
    return std::nullopt;
}

// Digits with at most one decimal point between them: no sign, exponent or "nan".
std::optional<double> percentage(const std::string& text)
{
    const auto point = text.find('.');
    // A point needs a digit on each side: "0.5" passes, while ".5" and "5." are refused. Text
    // without a point passes this test.
    const bool digitsAround = point == std::string::npos || (point > 0 && point + 1 < text.size());
    const bool digitsOnly =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
    if (text.empty() || !digitsAround || !digitsOnly || std::count(text.begin(), text.end(), '.') > 1)
        return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. The end must be
    // the end of the text, or a partly read number would count.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 100)
        return std::nullopt;
    return value;
}

// A missing key and a value that is not a boolean both read as false.
bool flagOf(const platform::PropertyDictionary& channel, const char* key)
{
    auto found = channel.find(key);
    return found != channel.end() && found->second.boolean().value_or(false);
}

// A missing key and a value that is not a string both give the fallback.
std::string textOf(const platform::PropertyDictionary& channel, const char* key, const std::string& otherwise)
{
    auto found = channel.find(key);
    return found != channel.end() && found->second.string() ? *found->second.string() : otherwise;
}

// "10" or "0.5", as the percentage was given.
std::optional<std::string> rolloutText(const platform::PropertyDictionary& channel)
{
    auto found = channel.find("rollout");
    if (found == channel.end())
        return std::nullopt;
    // Whole percentages are stored as integers, so 10 prints as "10" here, while 12.5 goes through
    // the stream below and prints as "12.5".
    if (auto whole = found->second.integer())
        return std::to_string(*whole);
    std::ostringstream text;
    // A "rollout" that is no number prints as 100.
    text << found->second.real().value_or(100);
    return text.str();
}

} // namespace

ChannelChange channelChange(const Arguments& arguments)
{
    ChannelChange change;
    change.rule = arguments.value("version");
    change.isPublic = flagPair(arguments, "public", "private");
    change.selfAssign = flagPair(arguments, "self-assign", "no-self-assign");
    change.noAutoMajor = flagPair(arguments, "no-auto-major", "auto-major");
    // percentage gives nothing for unusable text, which must become an error here, as an empty
    // rollout would otherwise mean "leave it as it is".
    if (auto text = arguments.value("rollout")) {
        change.rollout = percentage(*text);
        if (!change.rollout)
            usageError("channel: --rollout needs a percentage from 0 to 100, not \"" + *text + "\"");
    }
    return change;
}

// The id and the name start out equal. There is no "version" key, so the caller has to apply a
// change with a rule.
platform::PropertyDictionary newChannel(const std::string& name)
{
    return {{"id", name}, {"name", name}, {"public", false}, {"allow_self_set", false}};
}

// Edits the dictionary in place and touches only the keys of options that were given, so other
// keys in the entry survive. A rollout of 25 is stored as the integer 25, 12.5 as a real number,
// and 100 removes the key.
void applyChange(platform::PropertyDictionary& channel, const ChannelChange& change)
{
    if (change.rule)
        channel.insert_or_assign("version", *change.rule);
    if (change.isPublic)
        channel.insert_or_assign("public", *change.isPublic);
    if (change.selfAssign)
        channel.insert_or_assign("allow_self_set", *change.selfAssign);
    // Written only when set: a channels.json without it offers every release as before.
    if (change.noAutoMajor && *change.noAutoMajor)
        channel.insert_or_assign("disable_auto_update_to_major", true);
    else if (change.noAutoMajor)
        channel.erase("disable_auto_update_to_major");
    // Written only below 100, a whole number as one.
    if (change.rollout && *change.rollout >= 100)
        channel.erase("rollout");
    else if (change.rollout && *change.rollout == std::floor(*change.rollout))
        channel.insert_or_assign("rollout", static_cast<std::int64_t>(*change.rollout));
    else if (change.rollout)
        channel.insert_or_assign("rollout", *change.rollout);
}

// The first match wins when an id occurs twice. Elements that are not dictionaries are skipped but
// still counted, so the index fits the list as it is.
std::optional<std::size_t> channelIndex(const platform::PropertyArray& list, const std::string& id)
{
    for (std::size_t index = 0; index < list.size(); ++index) {
        const auto* fields = list[index].dictionary();
        if (fields && textOf(*fields, "id", "") == id)
            return index;
    }
    return std::nullopt;
}

std::string channelLine(const platform::PropertyDictionary& channels, const platform::PropertyDictionary& channel)
{
    const std::string id = textOf(channel, "id", "");
    // An entry without a "version" is shown as being on "latest".
    std::string line = id + ": version " + textOf(channel, "version", "latest");
    if (flagOf(channel, "public"))
        line += ", public";
    if (flagOf(channel, "allow_self_set"))
        line += ", self-assign";
    if (flagOf(channel, "disable_auto_update_to_major"))
        line += ", no auto major";
    if (auto rollout = rolloutText(channel))
        line += ", rollout " + *rollout + "%";
    if (textOf(channels, "default", "") == id)
        line += " (default)";
    return line;
}

} // namespace bundletool
