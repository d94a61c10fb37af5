// What one time stamp costs natively: the export, called through the pointer a JVM binds, against
// the same export with the conversion left out plus the conversion's own latency; the counter read
// under them; and what loading the library costs. Every benchmark checks its results after its
// loop; the program exits 1 if any was wrong.
#include "bench/conversion_chain.h"
#include "bench/result_checks.h"
#include "clock/performance_clock.h"
#include "platform/kernel32.h"
#include "tests/loaded_pavrel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

bool anyResultWrong = false;

// CLOCK_MONOTONIC's nanoseconds (libstdc++'s steady_clock), which the stand-in's counter counts.
std::int64_t monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fails the benchmark, loudly, unless its `calls` results adding up to `sum` each lay within [low, high].
void expectEachWithin(benchmark::State& state, const char* benchmark, std::uint64_t sum, std::uint64_t calls,
                      std::int64_t low, std::int64_t high) {
    if (sumWithin(sum, calls, low, high)) {
        return;
    }
    const std::string message = std::string(benchmark) + ": " + std::to_string(calls) + " results add up to "
        + std::to_string(sum) + " (modulo 2^64); each must lie within [" + std::to_string(low) + ", "
        + std::to_string(high) + "]";
    std::fprintf(stderr, "wrong result: %s\n", message.c_str());
    state.SkipWithError(message.c_str());
    anyResultWrong = true;
}

// Time stamps taken between two clock reads (the stand-in counts CLOCK_MONOTONIC's nanoseconds), with
// a millisecond's slack each side: the double arithmetic may round a count at a millisecond's edge across it.
void expectTimeStampsWithin(benchmark::State& state, const char* benchmark, std::uint64_t sum, std::uint64_t calls,
                            std::int64_t before, std::int64_t after) {
    expectEachWithin(state, benchmark, sum, calls, before / 1'000'000 - 1, after / 1'000'000 + 1);
}

// The frequency the library captures, through a volatile so the compiler cannot fold it into the
// arithmetic (benchmark::DoNotOptimize on a double can leave it 0 with GCC 12 at -O3).
double opaqueFrequency() {
    const PerformanceClock clock;
    const volatile double frequency = clock.getFrequency();
    return frequency;
}

// A library's _timeStampMillis called through the pointer a JVM binds, once per iteration; the sum of the results.
std::uint64_t sumOfExportCalls(benchmark::State& state, const char* library) {
    const LoadedPavrel pavrel(library);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        sum += static_cast<std::uint64_t>(pavrel.timeStampMillis(nullptr, nullptr));
    }
    return sum;
}

void exportedTimeStampMillis(benchmark::State& state) {
    const std::int64_t before = monotonicNanoseconds();
    const std::uint64_t sum = sumOfExportCalls(state, PAVREL_LIBRARY);
    expectTimeStampsWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(exportedTimeStampMillis);

// The same export built with the conversion left out (PavrelRawCounter): the raw count.
void rawCounterExport(benchmark::State& state) {
    const std::int64_t before = monotonicNanoseconds();
    const std::uint64_t sum = sumOfExportCalls(state, PAVREL_RAW_COUNTER_LIBRARY);
    expectEachWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(rawCounterExport);

// The conversion alone, each count waiting on the result before it, with the library's frequency and a
// count half-way through a millisecond (so rounding cannot move it across one) of known result.
void conversionChain(benchmark::State& state) {
    const double frequency = opaqueFrequency();
    const auto countsPerMillisecond = static_cast<std::int64_t>(frequency) / 1000;
    const std::int64_t now = monotonicNanoseconds();
    const volatile std::int64_t count = now - now % countsPerMillisecond + countsPerMillisecond / 2;
    const jlong expected = exactMilliseconds(count, static_cast<std::int64_t>(frequency));
    constexpr std::int64_t batch = 1000;
    std::uint64_t sum = 0;
    std::uint64_t conversions = 0;
    while (state.KeepRunningBatch(batch)) {
        sum += runConversionChain(count, frequency, expected, batch);
        conversions += batch;
    }
    expectEachWithin(state, __func__, sum, conversions, expected, expected);
}
BENCHMARK(conversionChain);

// The counter read the library makes (platform/posix, linked in here), alone and inlined.
void counterRead(benchmark::State& state) {
    std::uint64_t sum = 0;
    const std::int64_t before = monotonicNanoseconds();
    for (auto _ : state) {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        sum += static_cast<std::uint64_t>(count.QuadPart);
    }
    expectEachWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(counterRead);

void clockGettimeMonotonic(benchmark::State& state) {
    std::uint64_t sum = 0;
    const std::int64_t before = monotonicNanoseconds();
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        sum += static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
    }
    expectEachWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(clockGettimeMonotonic);

// The export's work written out in place: the counter read, then the conversion of its count.
void counterReadThenConversion(benchmark::State& state) {
    const double frequency = opaqueFrequency();
    std::uint64_t sum = 0;
    const std::int64_t before = monotonicNanoseconds();
    for (auto _ : state) {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        sum += static_cast<std::uint64_t>(millisecondsFromCount(count.QuadPart, frequency));
    }
    expectTimeStampsWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(counterReadThenConversion);

// dlopen (which runs the static initialisation that captures the frequency), bind, one time stamp, dlclose.
void loadAndUnload(benchmark::State& state) {
    std::uint64_t sum = 0;
    const std::int64_t before = monotonicNanoseconds();
    for (auto _ : state) {
        const LoadedPavrel pavrel(PAVREL_LIBRARY);
        sum += static_cast<std::uint64_t>(pavrel.timeStampMillis(nullptr, nullptr));
    }
    expectTimeStampsWithin(state, __func__, sum, state.iterations(), before, monotonicNanoseconds());
}
BENCHMARK(loadAndUnload);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return anyResultWrong ? 1 : 0;
}
