/*
 * Implements number, date, object and value behaviour for the bridge's tree model. Objects are
 * flat vectors searched linearly, and the constructors and set together keep each key unique,
 * which lookup, removal and comparison rely on. Equality recurses from values into arrays and
 * objects and back.
 */
#include "Keelson/JS/JSValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace keelson {

// ---- JSNumber ----

double JSNumber::doubleValue() const
{
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    return std::visit([](auto value) { return static_cast<double>(value); }, storage_);
}

// A double gives nullopt even when it is whole, such as 1.0; an unsigned value passes up to the
// int64 maximum.
std::optional<std::int64_t> JSNumber::int64Value() const
{
    if (auto* value = std::get_if<std::int64_t>(&storage_))
        return *value;
    if (auto* value = std::get_if<std::uint64_t>(&storage_)) {
        if (*value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*value);
    }
    return std::nullopt;
}

bool JSNumber::operator==(const JSNumber& other) const
{
    // Two integers are compared without going through double, which would make 9007199254740992
    // and 9007199254740993 equal. If just one fits int64, they differ.
    if (isIntegral() && other.isIntegral()) {
        auto mine = int64Value(), theirs = other.int64Value();
        if (mine && theirs)
            return *mine == *theirs;
        if (!mine && !theirs) // both above the int64 range, so both unsigned
            return std::get<std::uint64_t>(storage_) == std::get<std::uint64_t>(other.storage_);
        return false;
    }
    return doubleValue() == other.doubleValue();
}

// ---- JSDate ----

JSDate JSDate::fromTimePoint(std::chrono::system_clock::time_point time)
{
    return JSDate{std::chrono::duration<double>(time.time_since_epoch())};
}

std::chrono::sys_time<std::chrono::milliseconds> JSDate::timePoint() const
{
    // floor rounds toward the past on both sides of 1970: -0.0005 s becomes -1 ms, where
    // truncation would give 0.
    return std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::floor<std::chrono::milliseconds>(sinceEpoch));
}

// ---- JSObject ----

JSObject::JSObject(std::initializer_list<Member> members)
{
    for (const auto& member : members)
        set(member.first, member.second);
}

// The pointer leads into the member vector; adding or removing a member can invalidate it.
const JSValue* JSObject::find(std::string_view key) const
{
    for (const auto& member : members_)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

// as_const selects the const overload; without it this function would call itself forever.
JSValue* JSObject::find(std::string_view key) { return const_cast<JSValue*>(std::as_const(*this).find(key)); }

void JSObject::set(std::string key, JSValue value)
{
    if (auto* existing = find(key))
        *existing = std::move(value);
    else
        members_.emplace_back(std::move(key), std::move(value));
}

bool JSObject::remove(std::string_view key)
{
    auto found = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
    if (found == members_.end())
        return false;
    // Keys are unique, so one erase is enough, and later members move up in order.
    members_.erase(found);
    return true;
}

JSObject::JSObject(Members members) : members_(std::move(members)) { removeDuplicateKeys(); }

void JSObject::removeDuplicateKeys()
{
    if (members_.size() < 2)
        return;
    // Small objects, the usual kind, are checked pair by pair without allocating.
    if (members_.size() <= 16) {
        bool duplicated = false;
        // Keys of one object tend to share their length ("setting1", "setting2"), so
        // the last character is compared before the whole text.
        auto same = [](const std::string& a, const std::string& b) {
            return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
        };
        // At 16 members this is at most 120 comparisons. A repeat ends both loops and falls
        // through to the rebuild below.
        for (size_t i = 1; i < members_.size() && !duplicated; ++i)
            for (size_t j = 0; j < i && !duplicated; ++j)
                duplicated = same(members_[i].first, members_[j].first);
        if (!duplicated)
            return;
    }
    // Index of the last member of each key; a key keeps the position where it first
    // appeared and the value it was given last.
    std::unordered_map<std::string_view, size_t> last;
    last.reserve(members_.size());
    // The map's keys are views of the strings in members_, so those strings must stay unmoved
    // until the rebuild is done.
    for (size_t i = 0; i < members_.size(); ++i)
        last[members_[i].first] = i;
    if (last.size() == members_.size())
        return;
    Members unique;
    unique.reserve(last.size());
    std::unordered_map<std::string_view, bool> placed;
    for (size_t i = 0; i < members_.size(); ++i) {
        auto& [key, value] = members_[i];
        if (placed.count(key))
            continue;
        placed[key] = true;
        // The key is copied because the maps still view its text; the value can be moved, since
        // each key is placed once. For a=1, b=2, a=3, last holds a→2 and b→1, giving a=3, b=2.
        unique.emplace_back(key, std::move(members_[last[key]].second));
    }
    members_ = std::move(unique);
}

bool JSObject::operator==(const JSObject& other) const
{
    // With equal sizes and unique keys, finding each member in the other object is enough; no
    // reverse check is needed.
    if (members_.size() != other.members_.size())
        return false;
    for (const auto& [key, value] : members_) {
        const JSValue* theirs = other.find(key);
        if (!theirs || !(*theirs == value))
            return false;
    }
    return true;
}

// ---- JSValue ----

std::optional<double> JSValue::numericValue() const
{
    // Booleans and numeric text are not numbers here and end at nullopt.
    if (auto* value = as<std::int64_t>())
        return static_cast<double>(*value);
    if (auto* value = as<float>())
        return *value;
    if (auto* value = as<double>())
        return *value;
    if (auto* value = as<JSNumber>())
        return value->doubleValue();
    return std::nullopt;
}

// Values of different kinds are unequal even when numerically the same: a std::int64_t 1 differs
// from a double 1.0, though two JSNumbers holding them are equal.
bool JSValue::operator==(const JSValue& other) const { return storage_ == other.storage_; }

} // namespace keelson
