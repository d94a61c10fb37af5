// kernel32 answering what the test sets, and counting how often it is asked.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>

struct FakeKernel32 {
    BOOL frequencyResult = 1;  // QueryPerformanceFrequency writes the frequency only when this is nonzero
    std::int64_t frequency = 10'000'000;
    bool counterReadFails = false;  // QueryPerformanceCounter then returns 0 and writes nothing
    std::int64_t count = 0;
    DWORD tickCount = 0;

    int frequencyQueries = 0;
    int counterReads = 0;
    int tickReads = 0;
};

extern FakeKernel32 fakeKernel32;
