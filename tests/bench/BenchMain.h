#pragma once

// The main() of a benchmark program whose benchmarks register themselves: the
// calling thread becomes the dispatch main thread, then every benchmark runs.

#include "Platform/Dispatch.h"

#include <benchmark/benchmark.h>

namespace bench_support {

inline int runRegisteredBenchmarks(int argc, char** argv)
{
    platform::Dispatch::adoptCurrentThreadAsMain();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
