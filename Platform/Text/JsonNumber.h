#pragma once

// The value of a JSON number literal (text RapidJSON has checked against JSON's
// grammar). std::from_chars rounds to the nearest double, which RapidJSON 1.1's own
// conversion does not always do.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace platform {

// Integral literals keep their exact value when 64 bits hold it; everything else is
// the nearest double, and a literal too small for a double reads as (signed) zero.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;

// nullopt when the literal is too large for a double.
std::optional<JsonNumber> readJsonNumber(std::string_view literal);

} // namespace platform
