#pragma once

// Enumerations written as fixed texts: one table of (value, text) pairs read both ways.

#include <optional>
#include <string_view>
#include <utility>

namespace tidewell {

template <typename Enum, typename Table>
std::string_view textOf(const Table& table, Enum value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return text;
    }
    return {};
}

template <typename Enum, typename Table>
std::optional<Enum> valueNamed(const Table& table, std::string_view text)
{
    for (const auto& [value, candidate] : table) {
        if (candidate == text)
            return value;
    }
    return std::nullopt;
}

} // namespace tidewell
