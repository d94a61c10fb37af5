// The three kernel32 calls the library makes. Windows builds get the real ones; elsewhere
// platform/posix provides them over the POSIX monotonic clock, and tests link a fake.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
union LARGE_INTEGER {
    std::int64_t QuadPart;
};

extern "C" {
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
DWORD GetTickCount();
}
#endif
