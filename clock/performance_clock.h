// Whether the machine has a high-resolution performance counter, and its rate, captured once at load.
#pragma once

#include "platform/kernel32.h"

class PerformanceClock {
public:
    PerformanceClock() { available = QueryPerformanceFrequency(&frequency); }

    // Nonzero when a counter exists: the query's own result, not normalised to 1.
    BOOL isAvailable() const { return available; }

    // Counts per second; meaningful only when isAvailable().
    double getFrequency() const { return static_cast<double>(frequency.QuadPart); }

private:
    BOOL available;
    LARGE_INTEGER frequency;
};

extern const PerformanceClock performanceClock;
