// Under wine64: what a call to the 64-bit export costs against a bare QueryPerformanceCounter in
// the same program, and what LoadLibrary, a first call and FreeLibrary of the DLL cost. Every
// iteration checks its results against the counter read before and after it; a wrong one exits 1.
// usage: pavrel_benchmark_windows Pavrel.dll [--smoke]
// prints: benchmark <TAB> unit <TAB> median <TAB> min <TAB> max <TAB> samples
#include "bench/result_checks.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using TimeStampMillis = std::int64_t (*)(void* env, void* clazz);

std::int64_t countsPerSecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

std::int64_t now() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

struct Range {
    std::int64_t low;
    std::int64_t high;
};

// The counts themselves.
Range countsBetween(std::int64_t start, std::int64_t end) {
    return {start, end};
}

// Their milliseconds, with one's slack each side: the DLL's double arithmetic may round a count at a
// millisecond's edge across it.
Range timeStampsBetween(std::int64_t start, std::int64_t end) {
    static const std::int64_t frequency = countsPerSecond();
    return {exactMilliseconds(start, frequency) - 1, exactMilliseconds(end, frequency) + 1};
}

// Nanoseconds per call of body, one sample per iteration, sorted; exits 1 unless each result lay
// within what `expected` gives for the counter read before and after the iteration.
template <typename Body>
std::vector<double> measure(const char* benchmark, int iterations, int callsPerIteration, Body body,
                            Range (*expected)(std::int64_t, std::int64_t)) {
    static const double nanosPerCount = 1e9 / static_cast<double>(countsPerSecond());
    std::vector<double> samples;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        std::uint64_t sum = 0;
        const std::int64_t start = now();
        for (int call = 0; call < callsPerIteration; ++call) {
            sum += static_cast<std::uint64_t>(body());
        }
        const std::int64_t end = now();
        const Range each = expected(start, end);
        if (!sumWithin(sum, callsPerIteration, each.low, each.high)) {
            std::fprintf(stderr, "wrong result: %s: %d results add up to %llu (modulo 2^64); each must lie within [%lld, %lld]\n",
                         benchmark, callsPerIteration, static_cast<unsigned long long>(sum),
                         static_cast<long long>(each.low), static_cast<long long>(each.high));
            std::exit(1);
        }
        samples.push_back(static_cast<double>(end - start) * nanosPerCount / callsPerIteration);
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

void report(const char* name, const std::vector<double>& samples) {
    std::printf("%s\tns/call\t%.4f\t%.4f\t%.4f\t%zu\n", name, samples[samples.size() / 2], samples.front(),
                samples.back(), samples.size());
}

TimeStampMillis bindTimeStampMillis(HMODULE module, const char* path) {
    const auto timeStampMillis = module == nullptr ? nullptr : reinterpret_cast<TimeStampMillis>(reinterpret_cast<void*>(
        GetProcAddress(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis")));
    if (timeStampMillis == nullptr) {
        std::fprintf(stderr, "cannot load %s and bind its _timeStampMillis\n", path);
        std::exit(1);
    }
    return timeStampMillis;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s Pavrel.dll [--smoke]\n", argv[0]);
        return 2;
    }
    const char* const path = argv[1];
    const bool smoke = argc > 2 && std::strcmp(argv[2], "--smoke") == 0;
    const int iterations = smoke ? 3 : 21;
    const int calls = smoke ? 10'000 : 2'000'000;
    const int loads = smoke ? 10 : 500;

    HMODULE module = LoadLibraryA(path);
    const TimeStampMillis timeStampMillis = bindTimeStampMillis(module, path);
    const auto exported = [&] { return timeStampMillis(nullptr, nullptr); };
    measure("exported _timeStampMillis", 1, calls, exported, timeStampsBetween);  // warm-up: pages and caches touched
    report("wine64: exported _timeStampMillis",
           measure("exported _timeStampMillis", iterations, calls, exported, timeStampsBetween));
    report("wine64: QueryPerformanceCounter", measure("QueryPerformanceCounter", iterations, calls, now, countsBetween));
    FreeLibrary(module);
    // Each load's first time stamp is checked like the others.
    const auto loadCallUnload = [&] {
        HMODULE loaded = LoadLibraryA(path);
        const std::int64_t timeStamp = bindTimeStampMillis(loaded, path)(nullptr, nullptr);
        FreeLibrary(loaded);
        return timeStamp;
    };
    report("wine64: LoadLibrary + call + FreeLibrary",
           measure("LoadLibrary + call + FreeLibrary", iterations, loads, loadCallUnload, timeStampsBetween));
    return 0;
}
