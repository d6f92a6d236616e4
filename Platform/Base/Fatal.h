#pragma once

// Stopping the program on a state it cannot go on from: a programming error of the
// app or a broken installation, never a run-time condition to recover from.

#include <string_view>

namespace platform {

// Writes the message and a newline to stderr, flushed, then aborts.
[[noreturn]] void fatal(std::string_view message);

} // namespace platform
