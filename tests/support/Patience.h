#pragma once

// How long a test waits for what it set going before it gives up. Generous: the
// machines that run the tests are shared and often busy, and a wait that ends early
// is a failure nobody can reproduce.

#include <chrono>

namespace testing_support {

// WebKit starts its processes on the first load, and child processes and loopback
// servers start slowly on a busy machine.
inline constexpr std::chrono::seconds patience{30};

// Headless tests wait only for this process's own threads and main loop.
inline constexpr std::chrono::seconds headlessPatience{5};

// The sample game waits this long for each of its many steps, all in one test under
// the suite's time-out.
inline constexpr std::chrono::seconds gameStepPatience{20};

} // namespace testing_support
