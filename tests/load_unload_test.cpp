// Loading and unloading the library again and again: each load captures its clock afresh, and
// nothing is left behind (LeakSanitizer and valgrind watch this test).
#include "tests/fake_kernel32.h"
#include "tests/loaded_pavrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace {

constexpr int loadCycles = 10'000;

std::int64_t monotonicMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

TEST(LoadAndUnload, EveryLoadCapturesTheFrequencyOfItsOwn) {
    fakeKernel32 = FakeKernel32{};
    for (int cycle = 1; cycle <= loadCycles; ++cycle) {
        fakeKernel32.frequency = cycle;
        const LoadedPavrel pavrel(PAVREL_ON_FAKE_KERNEL32);
        fakeKernel32.count = 2 * cycle;
        ASSERT_EQ(pavrel.timeStampMillis(nullptr, nullptr), 2000) << "load " << cycle;
        ASSERT_EQ(fakeKernel32.frequencyQueries, cycle) << "one query per load";
    }
}

TEST(LoadAndUnload, TheRealLibraryAgreesWithTheClockOnEveryLoad) {
    for (int cycle = 0; cycle < loadCycles; ++cycle) {
        const LoadedPavrel pavrel(PAVREL_LIBRARY);
        const std::int64_t before = monotonicMillis();
        const jlong millis = pavrel.timeStampMillis(nullptr, nullptr);
        const std::int64_t after = monotonicMillis();
        // The same clock in 100 ns counts: truncation and double rounding allow 1 ms either side.
        ASSERT_TRUE(before - 1 <= millis && millis <= after + 1)
            << "load " << cycle << ": " << millis << " ms, clock " << before << ".." << after;
    }
}

}  // namespace
