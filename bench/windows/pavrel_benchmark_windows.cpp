// Under wine64: what a call to the 64-bit export costs against a bare QueryPerformanceCounter in
// the same program, and what LoadLibrary plus FreeLibrary of the DLL cost.
// usage: pavrel_benchmark_windows Pavrel.dll [--smoke]
// prints: benchmark <TAB> unit <TAB> median <TAB> min <TAB> max <TAB> samples
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using TimeStampMillis = std::int64_t (*)(void* env, void* clazz);

double nanosecondsPerCount() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1e9 / static_cast<double>(frequency.QuadPart);
}

std::int64_t now() {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

// Nanoseconds per call of body, one sample per iteration, sorted.
template <typename Body>
std::vector<double> measure(int iterations, int callsPerIteration, Body body) {
    static const double nanosPerCount = nanosecondsPerCount();
    std::vector<double> samples;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const std::int64_t start = now();
        for (int call = 0; call < callsPerIteration; ++call) {
            body();
        }
        samples.push_back(static_cast<double>(now() - start) * nanosPerCount / callsPerIteration);
    }
    std::sort(samples.begin(), samples.end());
    return samples;
}

void report(const char* name, const std::vector<double>& samples) {
    std::printf("%s\tns/call\t%.4f\t%.4f\t%.4f\t%zu\n", name, samples[samples.size() / 2], samples.front(),
                samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s Pavrel.dll [--smoke]\n", argv[0]);
        return 2;
    }
    const bool smoke = argc > 2 && std::strcmp(argv[2], "--smoke") == 0;
    const int iterations = smoke ? 3 : 21;
    const int calls = smoke ? 10'000 : 2'000'000;
    const int loads = smoke ? 10 : 500;

    HMODULE module = LoadLibraryA(argv[1]);
    const auto timeStampMillis = module == nullptr ? nullptr : reinterpret_cast<TimeStampMillis>(reinterpret_cast<void*>(
        GetProcAddress(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis")));
    if (timeStampMillis == nullptr) {
        std::fprintf(stderr, "cannot load %s and bind its _timeStampMillis\n", argv[1]);
        return 1;
    }
    volatile std::int64_t sink = 0;
    const auto exported = [&] { sink = sink + timeStampMillis(nullptr, nullptr); };
    const auto bare = [&] { sink = sink + now(); };
    measure(1, calls, exported);  // warm-up: pages and caches touched
    report("wine64: exported _timeStampMillis", measure(iterations, calls, exported));
    report("wine64: QueryPerformanceCounter", measure(iterations, calls, bare));
    FreeLibrary(module);
    report("wine64: LoadLibrary + FreeLibrary", measure(iterations, loads, [&] { FreeLibrary(LoadLibraryA(argv[1])); }));
    std::fprintf(stderr, "checksum %lld\n", static_cast<long long>(sink));
    return 0;
}
