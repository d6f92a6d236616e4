#pragma once

// The runtime's switchable line printer. Lines go to standard output whole: one
// line is one write, so lines printed from several threads never mix.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace keelson {

class KELLog {
public:
    // Items longer than this many Unicode characters (code points) are cut, between
    // characters, to their first maxItemCharacters.
    static constexpr std::size_t maxItemCharacters = 4068;

    // Process-wide, initially true; readable and settable from any thread.
    static bool enableLogging();
    static void setEnableLogging(bool enabled);

    // Each item, cut, followed by the separator, the last by the terminator. Nothing
    // at all while logging is off.
    static void print(std::initializer_list<std::string_view> items, std::string_view separator = " ",
                      std::string_view terminator = "\n");
    static void print(const std::vector<std::string>& items, std::string_view separator = " ",
                      std::string_view terminator = "\n");

    KELLog() = delete;
};

} // namespace keelson
