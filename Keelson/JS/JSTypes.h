#pragma once

// Coercion of the loose values that native code and platform services hand over
// into the bridge's value model. Coercion never fails: what has no JS form is
// dropped.

#include "Keelson/JS/JSValue.h"

#include <any>
#include <optional>
#include <utility>
#include <vector>

namespace keelson {

// A value as native code hands it over. The contents that coerce:
//   text        std::string, const char* (not a null pointer)
//   number      JSNumber; the unsigned integer types become a JSNumber too
//   boolean     bool
//   integer     int, long, long long (std::int64_t is one of them)
//   float       float
//   double      double
//   null        JSNull, std::nullptr_t
//   date        JSDate, std::chrono::system_clock::time_point
//   array       NativeArray, JSArray, platform::PropertyArray
//   object      NativeDictionary, JSObject, platform::PropertyDictionary
//   any kind    JSValue, platform::PropertyValue (its bytes do not coerce)
// An empty std::any is an absent value. Anything else does not coerce.
using NativeValue = std::any;
using NativeArray = std::vector<NativeValue>;
// Key-value pairs in order; keys are loose values too, and only text keys are
// kept. Of a key given twice the last value wins.
using NativeDictionary = std::vector<std::pair<NativeValue, NativeValue>>;

class JSTypes {
public:
    JSTypes() = delete;

    // nullopt when the input is absent or does not coerce to an object.
    static std::optional<JSObject> coerceDictionaryToJSObject(const NativeValue& dictionary,
                                                              bool formattingDatesAsStrings);
    // nullopt when the input is absent or does not coerce to an array.
    static std::optional<JSArray> coerceArrayToJSArray(const NativeValue& array, bool formattingDatesAsStrings);

    // The rule for one value. Text, numbers, booleans and null pass unchanged (a
    // JSNumber stays a JSNumber); a date becomes its ISO 8601 text when
    // formattingDatesAsStrings is set (and is dropped when it has none) and stays a
    // date otherwise; arrays and objects are coerced element by element, dropping
    // the elements and members that do not coerce.
    static std::optional<JSValue> coerceToJSValue(const NativeValue& value, bool formattingDatesAsStrings);
};

} // namespace keelson
