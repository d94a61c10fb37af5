#include "platform/kernel32.h"

#include <time.h>

namespace {

// One count per nanosecond, the clocks' own unit: a counter read divides nothing.
constexpr std::int64_t countsPerSecond = 1'000'000'000;

std::int64_t nanosecondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t{now.tv_sec} * countsPerSecond + now.tv_nsec;
}

}  // namespace

extern "C" {

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = countsPerSecond;
    return 1;
}

// CLOCK_MONOTONIC is the clock System.nanoTime reads, so both agree.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = nanosecondsOf(CLOCK_MONOTONIC);
    return 1;
}

// Like Windows, counts time suspended too, and wraps to 0 every 2^32 ms.
DWORD GetTickCount() {
    return static_cast<DWORD>(nanosecondsOf(CLOCK_BOOTTIME) / 1'000'000);
}

}
