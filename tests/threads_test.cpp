// Many threads calling all four natives of the real libPavrel.so at once.
#include "tests/loaded_pavrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned minimumThreads = 8;
constexpr int callsPerThread = 1'000'000;

// Only its own thread fills it, and it is read only after every join, so its fields need no
// atomics.
struct ThreadReport {
    std::int64_t decreases = 0;        // a time stamp smaller than this thread's previous one
    std::int64_t behindPublished = 0;  // a time stamp smaller than one another thread published before
    std::int64_t nonZeroSleeps = 0;
    std::string firstFault;
};

TEST(Threads, AllNativesAtOnceKeepEveryTimeStampInOrder) {
    const LoadedPavrel pavrel(PAVREL_LIBRARY);
    // This is twice the hardware threads, to crowd the cores. hardware_concurrency() may return 0,
    // so minimumThreads keeps the count at 8 or more: 4 hardware threads give max(8, 8) = 8, and
    // 16 give 32.
    const unsigned threadCount = std::max(minimumThreads, 2 * std::thread::hardware_concurrency());
    // Seeded before any thread starts, so each thread's first comparison already has a floor.
    std::atomic<jlong> published{pavrel.timeStampMillis(nullptr, nullptr)};
    std::vector<ThreadReport> reports(threadCount);
    std::vector<std::thread> threads;

    for (unsigned t = 0; t < threadCount; ++t) {
        // Each thread writes only its own report. t shifts which placeholder runs on a given call,
        // so all three run on every call across threads.
        threads.emplace_back([&pavrel, &published, &report = reports[t], t] {
            jlong previous = pavrel.timeStampMillis(nullptr, nullptr);
            for (int call = 0; call < callsPerThread; ++call) {
                // Published before this thread reads, so a correct clock cannot go below it.
                const jlong seen = published.load(std::memory_order_acquire);
                const jlong now = pavrel.timeStampMillis(nullptr, nullptr);
                // One count per faulty call: when a stamp is below both, only the decrease against
                // this thread's own previous stamp is counted.
                if (now < previous || now < seen) {
                    (now < previous ? report.decreases : report.behindPublished) += 1;
                    if (report.firstFault.empty()) {
                        report.firstFault = std::to_string(now) + " after " + std::to_string(previous) +
                                            " (own) and " + std::to_string(seen) + " (published)";
                    }
                }
                // Release pairs with the acquire above, so a thread that loads this value reads
                // the clock after this stamp was taken.
                published.store(now, std::memory_order_release);
                previous = now;
                switch ((call + t) % 3) {  // the placeholders race alongside
                // The call index (0 to 999'999) is passed as the duration, and any nonzero return
                // is counted.
                case 0: report.nonZeroSleeps += pavrel.sleep(nullptr, nullptr, call) != 0; break;
                case 1: pavrel.initSleep(nullptr, nullptr); break;
                default: pavrel.uninitSleep(nullptr, nullptr); break;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    for (unsigned t = 0; t < threadCount; ++t) {
        EXPECT_EQ(reports[t].decreases, 0) << "thread " << t << ": " << reports[t].firstFault;
        EXPECT_EQ(reports[t].behindPublished, 0) << "thread " << t << ": " << reports[t].firstFault;
        EXPECT_EQ(reports[t].nonZeroSleeps, 0) << "thread " << t;
    }
    // Put into the test's report so the workload that ran is on record.
    RecordProperty("calls", std::to_string(threadCount) + " threads x " + std::to_string(callsPerThread));
}

}  // namespace
