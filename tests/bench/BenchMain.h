#pragma once

// The main() of a benchmark program whose benchmarks register themselves: the
// calling thread becomes the dispatch main thread, then every benchmark runs.

#include "Platform/Threads/Dispatch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace bench_support {

// With BENCH_ITERATIONS set the benchmark runs exactly that many iterations, so that
// `tests/bench/ratio --instructions` can count instructions per iteration.
inline benchmark::internal::Benchmark* withFixedIterations(benchmark::internal::Benchmark* benchmark)
{
    if (const char* fixed = std::getenv("BENCH_ITERATIONS"))
        benchmark->Iterations(std::atoll(fixed));
    return benchmark;
}

inline int runRegisteredBenchmarks(int argc, char** argv)
{
    platform::Dispatch::adoptCurrentThreadAsMain();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
