#pragma once

// The bridge's value model: the JSON-like trees that cross between the page and
// native code. A closed set of kinds, each a tree node.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace keelson {

class JSValue;

// A number as it arrives from the page: integral numbers keep their exact value,
// others are doubles.
class JSNumber {
public:
    using Storage = std::variant<std::int64_t, std::uint64_t, double>;

    constexpr JSNumber(std::int64_t value = 0) : storage_(value) {}
    constexpr JSNumber(std::uint64_t value) : storage_(value) {}
    constexpr JSNumber(double value) : storage_(value) {}

    const Storage& storage() const { return storage_; }
    bool isIntegral() const { return !std::holds_alternative<double>(storage_); }
    double doubleValue() const;
    // The value when it is integral and fits, else nullopt.
    std::optional<std::int64_t> int64Value() const;

    // Numbers compare by value: 1 and 1.0 are the same number.
    bool operator==(const JSNumber& other) const;

private:
    Storage storage_;
};

// A point in time, in seconds since 1970 (fractions kept).
struct JSDate {
    std::chrono::duration<double> sinceEpoch{0};

    static JSDate fromTimePoint(std::chrono::system_clock::time_point time);
    // To the millisecond below: millisecond time points reach far past the year 2262,
    // where the system clock's nanosecond count ends.
    std::chrono::sys_time<std::chrono::milliseconds> timePoint() const;
    bool operator==(const JSDate&) const = default;
};

struct JSNull {
    bool operator==(const JSNull&) const = default;
};

using JSArray = std::vector<JSValue>;

// Text keys to values, in insertion order (JSON text order when parsed). A key
// appears once: setting an existing key replaces its value in place.
class JSObject {
public:
    using Member = std::pair<std::string, JSValue>;
    using Members = std::vector<Member>;

    JSObject() = default;
    JSObject(std::initializer_list<Member> members);
    // The members in their order; of a key given twice the first place and the
    // last value stay, as JSON.parse keeps them.
    explicit JSObject(Members members);

    const JSValue* find(std::string_view key) const;
    JSValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, JSValue value);
    bool remove(std::string_view key);

    // Defined below JSValue, which they need complete.
    size_t size() const;
    bool empty() const;
    Members::const_iterator begin() const;
    Members::const_iterator end() const;
    const Members& members() const { return members_; }

    // Objects compare as maps: member order does not matter.
    bool operator==(const JSObject& other) const;

private:
    void removeDuplicateKeys();

    Members members_;
};

class JSValue {
public:
    using Storage =
        std::variant<std::string, bool, std::int64_t, float, double, JSNumber, JSDate, JSNull, JSArray, JSObject>;

    JSValue() : storage_(JSNull{}) {}
    JSValue(std::string text) : storage_(std::move(text)) {}
    JSValue(const char* text) : storage_(std::string(text)) {}
    JSValue(bool flag) : storage_(flag) {}
    JSValue(std::int64_t number) : storage_(number) {}
    JSValue(int number) : storage_(std::int64_t{number}) {}
    JSValue(float number) : storage_(number) {}
    JSValue(double number) : storage_(number) {}
    JSValue(JSNumber number) : storage_(number) {}
    JSValue(JSDate date) : storage_(date) {}
    JSValue(JSNull) : storage_(JSNull{}) {}
    JSValue(JSArray array) : storage_(std::move(array)) {}
    JSValue(JSObject object) : storage_(std::move(object)) {}

    const Storage& storage() const { return storage_; }
    Storage& storage() { return storage_; }

    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(storage_);
    }
    // nullptr unless the value is of that kind.
    template <typename T>
    const T* as() const
    {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    T* as()
    {
        return std::get_if<T>(&storage_);
    }

    bool isNull() const { return is<JSNull>(); }
    // Any of the four numeric kinds, as a double.
    std::optional<double> numericValue() const;

    bool operator==(const JSValue& other) const;

private:
    Storage storage_;
};

inline size_t JSObject::size() const { return members_.size(); }
inline bool JSObject::empty() const { return members_.empty(); }
inline JSObject::Members::const_iterator JSObject::begin() const { return members_.begin(); }
inline JSObject::Members::const_iterator JSObject::end() const { return members_.end(); }

} // namespace keelson
