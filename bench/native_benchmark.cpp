// What one time stamp costs natively: the export, called through the pointer a JVM binds, against
// the counter read it makes and the clock under that; and what loading the library costs.
#include "native/milliseconds.h"
#include "platform/kernel32.h"
#include "tests/loaded_pavrel.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

void exportedTimeStampMillis(benchmark::State& state) {
    const LoadedPavrel pavrel(PAVREL_LIBRARY);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pavrel.timeStampMillis(nullptr, nullptr));
    }
}
BENCHMARK(exportedTimeStampMillis);

// The same counter read the library makes (platform/posix, linked in here), alone.
void counterRead(benchmark::State& state) {
    LARGE_INTEGER count;
    for (auto _ : state) {
        QueryPerformanceCounter(&count);
        benchmark::DoNotOptimize(count.QuadPart);
    }
}
BENCHMARK(counterRead);

void clockGettimeMonotonic(benchmark::State& state) {
    timespec now{};
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(clockGettimeMonotonic);

// The export's work written out in place: the counter read, then the conversion of its count.
void counterReadThenConversion(benchmark::State& state) {
    double frequency = 1e9;
    benchmark::DoNotOptimize(frequency);
    LARGE_INTEGER count;
    for (auto _ : state) {
        QueryPerformanceCounter(&count);
        benchmark::DoNotOptimize(millisecondsFromCount(count.QuadPart, frequency));
    }
}
BENCHMARK(counterReadThenConversion);

// The conversion alone, each result feeding the next count: its latency (plus an and and an add),
// which is what it adds to a call, since the next ordered clock read waits for it.
void conversionLatency(benchmark::State& state) {
    constexpr std::int64_t count = 1'234'567'890'123'456;
    double frequency = 1e9;
    benchmark::DoNotOptimize(frequency);
    std::int64_t next = count;
    for (auto _ : state) {
        next = count + (millisecondsFromCount(next, frequency) & 1);
    }
    benchmark::DoNotOptimize(next);
}
BENCHMARK(conversionLatency);

// dlopen (which runs the static initialisation that captures the frequency), bind, dlclose.
void loadAndUnload(benchmark::State& state) {
    for (auto _ : state) {
        const LoadedPavrel pavrel(PAVREL_LIBRARY);
        benchmark::DoNotOptimize(pavrel.timeStampMillis);
    }
}
BENCHMARK(loadAndUnload);

}  // namespace

BENCHMARK_MAIN();
