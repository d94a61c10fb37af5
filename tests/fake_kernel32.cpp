/*
 * Defines the three kernel32 timing calls with C linkage over one shared fakeKernel32. Each call
 * counts itself, then answers from the fields the test set.
 */
#include "tests/fake_kernel32.h"

FakeKernel32 fakeKernel32;

extern "C" {

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    ++fakeKernel32.frequencyQueries;
    if (fakeKernel32.frequencyResult != 0) {
        frequency->QuadPart = fakeKernel32.frequency;
    }
    return fakeKernel32.frequencyResult;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    ++fakeKernel32.counterReads;
    // A failed read leaves *count as the caller had it.
    if (fakeKernel32.counterReadFails) {
        return 0;
    }
    count->QuadPart = fakeKernel32.count;
    return 1;
}

DWORD GetTickCount() {
    ++fakeKernel32.tickReads;
    return fakeKernel32.tickCount;
}

}
