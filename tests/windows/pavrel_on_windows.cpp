// Pavrel.dll on the Windows API: loads it as a JVM would, binds the four natives by name and
// checks what they return against this program's own reading of the performance counter.
// usage: pavrel_on_windows PATH\TO\Pavrel.dll      exits 1 with a message on the first failure
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr int monotonicCalls = 1'000'000;
constexpr int agreementReads = 10'000;
constexpr int reloads = 200;

using TimeStampMillis = std::int64_t(__stdcall*)(void* env, void* clazz);
using Sleep = std::int64_t(__stdcall*)(void* env, void* clazz, std::int64_t millis);
using SleepControl = void(__stdcall*)(void* env, void* clazz);

[[noreturn]] void fail(const char* what, std::int64_t value = 0) {
    std::fprintf(stderr, "FAIL: %s (%lld)\n", what, static_cast<long long>(value));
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
Function bind(HMODULE module, const char* name) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "FAIL: Pavrel.dll does not export %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

Pavrel load(const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        fail("LoadLibrary", GetLastError());
    }
    return {module,
            bind<TimeStampMillis>(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis"),
            bind<Sleep>(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep"),
            bind<SleepControl>(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep"),
            bind<SleepControl>(module, "Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep")};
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
double worstLag = 0;
double worstLead = -1e9;

void checkAgreesWithCounter(const Pavrel& pavrel) {
    const double before = counterMillis();
    const auto millis = static_cast<double>(pavrel.timeStampMillis(nullptr, nullptr));
    const double after = counterMillis();
    worstLag = std::max(worstLag, before - millis);
    worstLead = std::max(worstLead, millis - after);
    if (before - millis >= 1 || millis > after) {
        std::fprintf(stderr, "FAIL: time stamp %.0f ms, counter read %.3f .. %.3f ms\n", millis, before, after);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\\TO\\Pavrel.dll\n", argv[0]);
        return 2;
    }
    const Pavrel pavrel = load(argv[1]);

    for (int read = 0; read < agreementReads; ++read) {
        checkAgreesWithCounter(pavrel);
    }

    std::int64_t previous = pavrel.timeStampMillis(nullptr, nullptr);
    for (int call = 0; call < monotonicCalls; ++call) {
        const std::int64_t next = pavrel.timeStampMillis(nullptr, nullptr);
        if (next < previous) {
            fail("time stamp decreased to", next);
        }
        previous = next;
    }

    for (const std::int64_t millis : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
        if (pavrel.sleep(nullptr, nullptr, millis) != 0) {
            fail("_sleep did not return 0 for", millis);
        }
    }
    for (const SleepControl call : {pavrel.uninitSleep, pavrel.initSleep, pavrel.initSleep, pavrel.uninitSleep}) {
        call(nullptr, nullptr);
        checkAgreesWithCounter(pavrel);
    }
    FreeLibrary(pavrel.module);

    for (int reload = 0; reload < reloads; ++reload) {
        const Pavrel again = load(argv[1]);
        checkAgreesWithCounter(again);
        FreeLibrary(again.module);
        if (GetModuleHandleA("Pavrel.dll") != nullptr) {
            fail("Pavrel.dll still loaded after FreeLibrary, reload", reload);
        }
    }

    std::printf("%d time stamps agreed with QueryPerformanceCounter: at most %.4f ms behind the read before,"
                " at most %.4f ms ahead of the read after\n", agreementReads + 4 + reloads, worstLag, worstLead);
    std::printf("%d consecutive time stamps never decreased; %d reloads\n", monotonicCalls, reloads);
    return 0;
}
