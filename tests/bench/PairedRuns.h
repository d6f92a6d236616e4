#pragma once

// Timed runs that report their own milliseconds (manual timing), alone or paired
// with the run of their reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

// One timed run: its milliseconds, or nothing with the reason in `failure`.
using TimedRun = std::function<std::optional<double>(std::string& failure)>;

// One run per iteration, its milliseconds the iteration's time.
inline void runTimed(benchmark::State& state, const TimedRun& run)
{
    for (auto _ : state) {
        std::string failure;
        auto milliseconds = run(failure);
        if (!milliseconds) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(*milliseconds / 1000.0);
    }
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The reference and the measured run in turn, one pair per iteration (who goes first
// alternates), for the figure a shared, busy machine leaves standing: the ratio of
// each pair, whose two halves ran moments apart, and the median of those. Counters:
// "ratio" (that median), "reference_ms" and "measured_ms" (the medians of each).
// Enough pairs make one run: such benchmarks are registered with one repetition.
inline void runPaired(benchmark::State& state, const TimedRun& reference, const TimedRun& measured)
{
    std::vector<double> references, measureds, ratios;
    bool referenceFirst = true;
    for (auto _ : state) {
        std::string failure;
        std::optional<double> first = (referenceFirst ? reference : measured)(failure);
        std::optional<double> second = first ? (referenceFirst ? measured : reference)(failure) : std::nullopt;
        if (!second) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const double referenceTime = referenceFirst ? *first : *second;
        const double measuredTime = referenceFirst ? *second : *first;
        references.push_back(referenceTime);
        measureds.push_back(measuredTime);
        ratios.push_back(measuredTime / referenceTime);
        state.SetIterationTime((referenceTime + measuredTime) / 1000.0);
        referenceFirst = !referenceFirst;
    }
    state.counters["ratio"] = median(ratios);
    state.counters["reference_ms"] = median(references);
    state.counters["measured_ms"] = median(measureds);
}

} // namespace bench_support
