// Pavrel.dll on the Windows API: loads it as a JVM would, binds the four natives by the names the
// JVM of this architecture looks up, and checks what they return against this program's own
// reading of the performance counter. The 32-bit build repeats every check under each x87 precision.
// usage: pavrel_on_windows PATH\TO\Pavrel.dll      exits 1 with a message on the first failure
#include <float.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>

namespace {

constexpr int monotonicCalls = 1'000'000;
constexpr int agreementReads = 10'000;
constexpr int reloads = 200;
constexpr int threadCount = 8;
constexpr int callsPerThread = 100'000;

using TimeStampMillis = std::int64_t(__stdcall*)(void* env, void* clazz);
using Sleep = std::int64_t(__stdcall*)(void* env, void* clazz, std::int64_t millis);
using SleepControl = void(__stdcall*)(void* env, void* clazz);

struct Native {
    const char* name;
    int argumentBytes;
};
constexpr Native timeStampMillisNative{"Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis", 8};
constexpr Native sleepNative{"Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep", 16};
constexpr Native initSleepNative{"Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep", 8};
constexpr Native uninitSleepNative{"Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep", 8};

struct Precision {
    unsigned control;
    const char* name;
};

#ifdef _WIN64
// A 64-bit JVM binds a native by its plain name.
std::string jvmSpelling(const Native& native) {
    return native.name;
}

// x64 has no x87 precision control: one pass, as the program started.
constexpr Precision precisions[] = {{0, "x64"}};
unsigned currentPrecision() {
    return 0;
}
void setPrecision(unsigned) {}
double loadRounding(double) {
    return 0;
}
#else
// A 32-bit JVM binds a stdcall native as _name@argumentBytes.
std::string jvmSpelling(const Native& native) {
    return "_" + std::string(native.name) + "@" + std::to_string(native.argumentBytes);
}

// A JVM's caller may leave any x87 precision set: the time stamp must not depend on it.
constexpr Precision precisions[] = {{_PC_24, "x87 precision 24 bits"},
                                    {_PC_53, "x87 precision 53 bits"},
                                    {_PC_64, "x87 precision 64 bits"}};
unsigned currentPrecision() {
    return _controlfp(0, 0) & _MCW_PC;
}
void setPrecision(unsigned control) {
    _controlfp(control, _MCW_PC);
}

// Hardware loads a double into the x87 exactly, but QEMU's emulation rounds it to the precision
// control: there the DLL truncates its double rounded to 24 bits, up to half a unit away.
double loadRounding(double millis) {
    volatile double probe = 1 + 0x1p-30;
    volatile long double loaded = probe;
    return loaded == 1 ? std::ldexp(1.0, std::ilogb(millis) - 24) : 0;
}
#endif

const unsigned startingPrecision = currentPrecision();
const char* passName = "first load";

[[noreturn]] void fail(const std::string& what, std::int64_t value = 0) {
    setPrecision(startingPrecision);  // printf formats with x87 arithmetic
    std::fprintf(stderr, "FAIL (%s): %s (%lld)\n", passName, what.c_str(), static_cast<long long>(value));
    std::exit(1);
}

struct Pavrel {
    HMODULE module;
    TimeStampMillis timeStampMillis;
    Sleep sleep;
    SleepControl initSleep;
    SleepControl uninitSleep;
};

template <typename Function>
Function bind(HMODULE module, const Native& native) {
    const std::string name = jvmSpelling(native);
    FARPROC address = GetProcAddress(module, name.c_str());
    if (address == nullptr) {
        fail("Pavrel.dll does not export " + name);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

Pavrel load(const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        fail("LoadLibrary", GetLastError());
    }
    return {module, bind<TimeStampMillis>(module, timeStampMillisNative), bind<Sleep>(module, sleepNative),
            bind<SleepControl>(module, initSleepNative), bind<SleepControl>(module, uninitSleepNative)};
}

// A JVM looks up one spelling; any other would be a second, unchecked entry point.
void checkNoOtherSpellings(HMODULE module) {
    for (const Native& native : {timeStampMillisNative, sleepNative, initSleepNative, uninitSleepNative}) {
        const std::string plain = native.name;
        const std::string bytes = "@" + std::to_string(native.argumentBytes);
        for (const std::string& spelling : {plain, "_" + plain + bytes, plain + bytes}) {
            if (spelling != jvmSpelling(native) && GetProcAddress(module, spelling.c_str()) != nullptr) {
                fail("Pavrel.dll also exports " + spelling);
            }
        }
    }
}

// Where the caller's stack is: the frame of a call made from there.
[[gnu::noipa]] std::uintptr_t stackPointer() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// A stdcall callee removes its own arguments, so the caller's stack is where it was.
void checkStackKept(const char* native, std::uintptr_t before, std::uintptr_t after) {
    if (after != before) {
        fail(std::string(native) + " did not remove its arguments: the caller's stack moved by",
             static_cast<std::intptr_t>(after - before));
    }
}

// This program's own reading of the counter, in milliseconds.
double counterMillis() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// A time stamp truncates a count read between the two readings around it, so it must lie in
// (before - 1, after]. The worst lag behind the first and lead over the second are reported.
struct Agreement {
    double worstLag = 0;
    double worstLead = -1e9;
    double worstLoadRounding = 0;
};
Agreement agreement;

void checkAgreesWithCounter(const Pavrel& pavrel) {
    const double before = counterMillis();
    const std::uintptr_t stackBefore = stackPointer();
    const auto millis = static_cast<double>(pavrel.timeStampMillis(nullptr, nullptr));
    const std::uintptr_t stackAfter = stackPointer();
    const double after = counterMillis();
    checkStackKept("_timeStampMillis", stackBefore, stackAfter);
    const double rounding = loadRounding(after);
    agreement.worstLag = std::max(agreement.worstLag, before - millis);
    agreement.worstLead = std::max(agreement.worstLead, millis - after);
    agreement.worstLoadRounding = std::max(agreement.worstLoadRounding, rounding);
    if (before - millis >= 1 + rounding || millis > after + rounding) {
        setPrecision(startingPrecision);
        std::fprintf(stderr, "FAIL (%s): time stamp %.0f ms, counter read %.3f .. %.3f ms\n", passName, millis,
                     before, after);
        std::exit(1);
    }
}

void checkNeverDecreases(const Pavrel& pavrel) {
    std::int64_t previous = pavrel.timeStampMillis(nullptr, nullptr);
    for (int call = 0; call < monotonicCalls; ++call) {
        const std::int64_t next = pavrel.timeStampMillis(nullptr, nullptr);
        if (next < previous) {
            fail("time stamp decreased to", next);
        }
        previous = next;
    }
}

struct ThreadCalls {
    TimeStampMillis timeStampMillis;
    unsigned precision;
    HANDLE start;
    std::int64_t decreasedTo;
};

DWORD WINAPI callFromThread(void* argument) {
    ThreadCalls& calls = *static_cast<ThreadCalls*>(argument);
    setPrecision(calls.precision);  // the x87 control word is per thread
    WaitForSingleObject(calls.start, INFINITE);
    std::int64_t previous = calls.timeStampMillis(nullptr, nullptr);
    for (int call = 0; call < callsPerThread; ++call) {
        const std::int64_t next = calls.timeStampMillis(nullptr, nullptr);
        if (next < previous) {
            calls.decreasedTo = next;
            return 1;
        }
        previous = next;
    }
    return 0;
}

void checkThreadsNeverSeeDecrease(const Pavrel& pavrel, unsigned precision) {
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ThreadCalls calls[threadCount];
    HANDLE threads[threadCount];
    for (int thread = 0; thread < threadCount; ++thread) {
        calls[thread] = {pavrel.timeStampMillis, precision, start, 0};
        threads[thread] = CreateThread(nullptr, 0, callFromThread, &calls[thread], 0, nullptr);
        if (threads[thread] == nullptr) {
            fail("CreateThread", GetLastError());
        }
    }
    SetEvent(start);  // all at once
    WaitForMultipleObjects(threadCount, threads, TRUE, INFINITE);
    for (int thread = 0; thread < threadCount; ++thread) {
        DWORD exitCode = 1;
        GetExitCodeThread(threads[thread], &exitCode);
        CloseHandle(threads[thread]);
        if (exitCode != 0) {
            fail("a thread's time stamp decreased to", calls[thread].decreasedTo);
        }
    }
    CloseHandle(start);
}

void checkPlaceholders(const Pavrel& pavrel) {
    for (const std::int64_t millis : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
        const std::uintptr_t stackBefore = stackPointer();
        const std::int64_t result = pavrel.sleep(nullptr, nullptr, millis);
        const std::uintptr_t stackAfter = stackPointer();
        checkStackKept("_sleep", stackBefore, stackAfter);
        if (result != 0) {
            fail("_sleep did not return 0 for", millis);
        }
    }
    for (const SleepControl call : {pavrel.uninitSleep, pavrel.initSleep, pavrel.initSleep, pavrel.uninitSleep}) {
        const std::uintptr_t stackBefore = stackPointer();
        call(nullptr, nullptr);
        const std::uintptr_t stackAfter = stackPointer();
        checkStackKept("init_sleep or uninit_sleep", stackBefore, stackAfter);
        checkAgreesWithCounter(pavrel);
    }
}

// Each reload under the next precision: the DLL's start-up runs under the caller's.
void checkReloads(const char* path) {
    for (int reload = 0; reload < reloads; ++reload) {
        const Precision& precision = precisions[reload % std::size(precisions)];
        passName = precision.name;
        setPrecision(precision.control);
        const Pavrel again = load(path);
        checkAgreesWithCounter(again);
        FreeLibrary(again.module);
        if (GetModuleHandleA("Pavrel.dll") != nullptr) {
            fail("Pavrel.dll still loaded after FreeLibrary, reload", reload);
        }
    }
    setPrecision(startingPrecision);
}

void printAgreement(const char* what, int reads) {
    std::printf("%s: %d time stamps agreed with QueryPerformanceCounter: at most %.4f ms behind the read before,"
                " at most %.4f ms ahead of the read after", what, reads, agreement.worstLag, agreement.worstLead);
    if (agreement.worstLoadRounding > 0) {
        std::printf(" (%.4f ms allowed: this CPU rounds a loaded double to the x87 precision)",
                    agreement.worstLoadRounding);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\\TO\\Pavrel.dll\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const Pavrel pavrel = load(path);
    checkNoOtherSpellings(pavrel.module);
    FreeLibrary(pavrel.module);
    std::printf("Pavrel.dll exports the four natives only under the names the JVM binds, as %s\n",
                jvmSpelling(timeStampMillisNative).c_str());

    for (const Precision& precision : precisions) {
        passName = precision.name;
        agreement = {};
        setPrecision(precision.control);
        if (currentPrecision() != precision.control) {
            fail("the precision did not change", currentPrecision());
        }
        const Pavrel pavrel = load(path);
        for (int read = 0; read < agreementReads; ++read) {
            checkAgreesWithCounter(pavrel);
        }
        checkNeverDecreases(pavrel);
        checkThreadsNeverSeeDecrease(pavrel, precision.control);
        checkPlaceholders(pavrel);
        FreeLibrary(pavrel.module);
        setPrecision(startingPrecision);
        printAgreement(passName, agreementReads + 4);
        std::printf("%s: %d consecutive time stamps never decreased, nor %d in each of %d threads at once;"
                    " _sleep returned 0 for 0, -1, Long.MIN_VALUE, Long.MAX_VALUE\n",
                    passName, monotonicCalls, callsPerThread, threadCount);
    }
    agreement = {};
    checkReloads(path);
    printAgreement("reloads", reloads);
    return 0;
}
