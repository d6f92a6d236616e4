#pragma once

// The main() of the engine benchmarks. Their figures move with whatever else the
// machine runs (WebKit's processes share it), so the repetitions of a benchmark and
// of its reference are run in random interleaved order unless the command line
// says otherwise: a busy spell then falls on both alike.

#include "tests/bench/BenchMain.h"

#include <cstring>
#include <vector>

namespace bench_support {

inline int runInterleavedBenchmarks(int argc, char** argv)
{
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> arguments(argv, argv + argc);
    bool chosen = false;
    for (char* argument : arguments)
        chosen = chosen || std::strncmp(argument, "--benchmark_enable_random_interleaving", 38) == 0;
    if (!chosen)
        arguments.insert(arguments.begin() + 1, interleaved);
    arguments.push_back(nullptr);
    return runRegisteredBenchmarks(static_cast<int>(arguments.size()) - 1, arguments.data());
}

} // namespace bench_support
