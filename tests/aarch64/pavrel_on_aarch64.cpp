// libPavrel.so on its own instruction set: loads it as a JVM would, binds the four natives by the
// names the JVM looks up, and checks every time stamp against CLOCK_MONOTONIC, the clock the library
// counts, read just before and just after it: on one thread, on many at once, and across reloads.
// usage: pavrel_on_aarch64 PATH/TO/libPavrel.so      exits 1 with a message on the first failure
#include "tests/loaded_pavrel.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int agreementReads = 100'000;
constexpr unsigned threadCount = 16;
constexpr int callsPerThread = 100'000;
constexpr int reloads = 1'000;
constexpr std::int64_t nanosPerMilli = 1'000'000;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    std::exit(1);
}

std::int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A time stamp truncates a reading taken between BEFORE and AFTER to whole milliseconds, so it lies
// from before's millisecond to after's; one below before's where the double division rounds a
// whole millisecond down.
struct Agreement {
    std::int64_t mostBehind = std::numeric_limits<std::int64_t>::min();  // ms below the read before's millisecond
    std::int64_t mostAhead = std::numeric_limits<std::int64_t>::min();   // ms above the read after's

    // The fault, or "" when the stamp agrees.
    std::string check(std::int64_t before, jlong millis, std::int64_t after) {
        const std::int64_t behind = before / nanosPerMilli - millis;
        const std::int64_t ahead = millis - after / nanosPerMilli;
        mostBehind = std::max(mostBehind, behind);
        mostAhead = std::max(mostAhead, ahead);
        if (behind > 1 || ahead > 0) {
            return "time stamp " + std::to_string(millis) + " ms, CLOCK_MONOTONIC read " + std::to_string(before) +
                   " .. " + std::to_string(after) + " ns";
        }
        return "";
    }

    void include(const Agreement& other) {
        mostBehind = std::max(mostBehind, other.mostBehind);
        mostAhead = std::max(mostAhead, other.mostAhead);
    }
};

std::string stampAgainstClock(const LoadedPavrel& pavrel, Agreement& agreement) {
    const std::int64_t before = monotonicNanos();
    const jlong millis = pavrel.timeStampMillis(nullptr, nullptr);
    const std::int64_t after = monotonicNanos();
    return agreement.check(before, millis, after);
}

void printAgreement(const std::string& what, long long stamps, const Agreement& agreement) {
    std::printf("%s: %lld time stamps, none more than %lld ms below the millisecond of CLOCK_MONOTONIC read before it"
                " (1 allowed), nor %lld ms above that of the read after it (0 allowed)\n",
                what.c_str(), stamps, static_cast<long long>(agreement.mostBehind),
                static_cast<long long>(agreement.mostAhead));
}

void checkAgreement(const LoadedPavrel& pavrel) {
    Agreement agreement;
    for (int read = 0; read < agreementReads; ++read) {
        const std::string fault = stampAgainstClock(pavrel, agreement);
        if (!fault.empty()) {
            fail(fault);
        }
    }
    printAgreement("one thread", agreementReads, agreement);
}

void checkPlaceholders(const LoadedPavrel& pavrel) {
    constexpr jlong longMin = std::numeric_limits<jlong>::min();
    constexpr jlong longMax = std::numeric_limits<jlong>::max();
    for (const jlong millis : {jlong{0}, jlong{-1}, longMin, longMax}) {
        if (const jlong result = pavrel.sleep(nullptr, nullptr, millis); result != 0) {
            fail("_sleep(" + std::to_string(millis) + ") returned " + std::to_string(result) + ", not 0");
        }
    }
    pavrel.uninitSleep(nullptr, nullptr);
    pavrel.initSleep(nullptr, nullptr);
    pavrel.initSleep(nullptr, nullptr);
    pavrel.uninitSleep(nullptr, nullptr);
    std::printf("_sleep returned 0 for 0, -1, Long.MIN_VALUE and Long.MAX_VALUE; init_sleep and uninit_sleep"
                " returned, in any order\n");
}

struct ThreadReport {
    Agreement agreement;
    std::string firstFault;
};

// Every thread checks each stamp against the clock, against its own previous stamp, and against the
// latest another thread published before it called, while the placeholders are called alongside.
void checkThreadsAtOnce(const LoadedPavrel& pavrel) {
    std::promise<void> start;
    const std::shared_future<void> started = start.get_future().share();
    std::atomic<jlong> published{pavrel.timeStampMillis(nullptr, nullptr)};
    std::vector<ThreadReport> reports(threadCount);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&pavrel, &published, started, &report = reports[t], t] {
            started.wait();
            jlong previous = published.load(std::memory_order_acquire);
            for (int call = 0; call < callsPerThread && report.firstFault.empty(); ++call) {
                const jlong seen = published.load(std::memory_order_acquire);
                const std::int64_t before = monotonicNanos();
                const jlong now = pavrel.timeStampMillis(nullptr, nullptr);
                const std::int64_t after = monotonicNanos();
                report.firstFault = report.agreement.check(before, now, after);
                if (report.firstFault.empty() && (now < previous || now < seen)) {
                    report.firstFault = std::to_string(now) + " ms after " + std::to_string(previous) +
                                        " ms (its own) and " + std::to_string(seen) + " ms (published)";
                }
                published.store(now, std::memory_order_release);
                previous = now;
                switch ((call + t) % 3) {
                case 0:
                    if (const jlong slept = pavrel.sleep(nullptr, nullptr, call); slept != 0) {
                        report.firstFault += "_sleep(" + std::to_string(call) + ") returned " + std::to_string(slept);
                    }
                    break;
                case 1: pavrel.initSleep(nullptr, nullptr); break;
                default: pavrel.uninitSleep(nullptr, nullptr); break;
                }
            }
        });
    }
    start.set_value();  // all at once
    for (std::thread& thread : threads) {
        thread.join();
    }
    Agreement all;
    for (unsigned t = 0; t < threadCount; ++t) {
        if (!reports[t].firstFault.empty()) {
            fail("thread " + std::to_string(t) + ": " + reports[t].firstFault);
        }
        all.include(reports[t].agreement);
    }
    printAgreement(std::to_string(threadCount) + " threads at once, none ever behind another's earlier stamp",
                   static_cast<long long>(threadCount) * callsPerThread, all);
}

bool isLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

// Every load agrees with the clock, and every unload leaves the library unmapped.
void checkReloads(const char* path) {
    Agreement agreement;
    for (int reload = 0; reload < reloads; ++reload) {
        {
            const LoadedPavrel pavrel(path);
            const std::string fault = stampAgainstClock(pavrel, agreement);
            if (!fault.empty()) {
                fail("reload " + std::to_string(reload) + ": " + fault);
            }
        }
        if (isLoaded(path)) {
            fail("still loaded after dlclose, reload " + std::to_string(reload));
        }
    }
    printAgreement(std::to_string(reloads) + " loads and unloads", reloads, agreement);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH/TO/libPavrel.so\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    utsname machine{};
    uname(&machine);
    std::printf("on %s: %s\n", machine.machine, path);
    try {
        {
            const LoadedPavrel pavrel(path);
            std::printf("the four natives bound by the names the JVM looks up\n");
            checkAgreement(pavrel);
            checkPlaceholders(pavrel);
            checkThreadsAtOnce(pavrel);
        }
        checkReloads(path);
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}
