// The time stamp and the placeholders, run in the real library code loaded on a fake kernel32.
#include "clock/performance_clock.h"
#include "tests/fake_kernel32.h"
#include "tests/loaded_pavrel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// One case: the fake's state at load (availability, frequency), its state per call (count or a
// failed read, tick count), and the millisecond result expected.
struct TimeStampCase {
    const char* what;
    BOOL counterAvailable;
    std::int64_t frequency;
    std::optional<std::int64_t> count;  // empty: the counter read fails
    DWORD tickCount;
    jlong expected;
};

const TimeStampCase timeStampCases[] = {
    // what                                            available frequency      count                   tick        expected
    {"2/3 s is 666.66 ms: truncated, not rounded",      1, 3,             2,                      0,          666},
    {"999 us is 0 ms",                                  1, 1'000'000,     999,                    0,          0},
    {"a count of one frequency is 1000 ms",             1, 10'000'000,    10'000'000,             0,          1000},
    {"a count of 0 is 0 ms",                            1, 10'000'000,    0,                      0,          0},
    {"count * 1000 beyond 64 bits still converts",      1, 1'000'000'000, std::int64_t{1} << 62,  0,          4611686018427},
    {"the count becomes a double before anything",      1, 1000,          (std::int64_t{1} << 53) + 1, 0,     9007199254740992},
    {"negative quotients truncate toward zero",         1, 3,             -2,                     0,          -666},
    {"any nonzero availability selects the counter",    7, 1000,          5,                      99,         5},
    {"no counter: the tick count",                      0, 1000,          5,                      99,         99},
    {"no counter: the tick count is never negative",    0, 1000,          5,                      0xFFFFFFFF, 4294967295},
    {"a failed counter read gives 0",                   1, 1000,          std::nullopt,           99,         0},
    {"the largest double below 2^63 still converts",    1, 1000,          int64Max - 1023,        0,          int64Max - 1023},
    {"at 2^63 saturates to Long.MAX_VALUE",             1, 1000,          int64Max,               0,          int64Max},
    {"beyond 2^63 saturates to Long.MAX_VALUE",         1, 1,             std::int64_t{1} << 62,  0,          int64Max},
    {"below -2^63 saturates to Long.MIN_VALUE",         1, 1,             int64Min,               0,          int64Min},
};

// gtest finds this overload for the parameter type, so a failing case prints its description
// rather than raw bytes.
void PrintTo(const TimeStampCase& c, std::ostream* out) { *out << c.what; }

class TimeStamp : public testing::TestWithParam<TimeStampCase> {};

TEST_P(TimeStamp, ConvertsTheCountOrTakesTheTickCount) {
    const TimeStampCase& c = GetParam();
    // The fake is one global shared by every test, so it is reset before each case to keep counts
    // from earlier tests out.
    fakeKernel32 = FakeKernel32{};
    fakeKernel32.frequencyResult = c.counterAvailable;
    fakeKernel32.frequency = c.frequency;
    // Availability and frequency must be set before this load, because the library captures them
    // while loading. Count, read failure and tick count are read on each call, so they are set
    // after it.
    LoadedPavrel pavrel(PAVREL_ON_FAKE_KERNEL32);
    fakeKernel32.counterReadFails = !c.count.has_value();
    // When the read fails the count is never written out, so this filler value must not appear in
    // the result: that case expects 0.
    fakeKernel32.count = c.count.value_or(123456789);
    fakeKernel32.tickCount = c.tickCount;

    EXPECT_EQ(pavrel.timeStampMillis(nullptr, nullptr), c.expected) << c.what;
    // Exactly one platform read per call: the counter when the load found it available, the tick
    // count otherwise.
    EXPECT_EQ(fakeKernel32.counterReads, c.counterAvailable != 0 ? 1 : 0) << "one platform read per call";
    EXPECT_EQ(fakeKernel32.tickReads, c.counterAvailable != 0 ? 0 : 1) << "one platform read per call";
}

// Each name is the index, then "_", then the description with every non-alphanumeric character
// turned into '_', e.g. "1_999_us_is_0_ms". The index keeps names unique even where two
// descriptions would map alike.
INSTANTIATE_TEST_SUITE_P(Cases, TimeStamp, testing::ValuesIn(timeStampCases),
                         [](const testing::TestParamInfo<TimeStampCase>& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
                             }
                             return name;
                         });

// Built directly, not through a load: isAvailable returns the BOOL unchanged (7 stays 7), and
// getFrequency returns the frequency as a double.
TEST(PerformanceClock, KeepsTheQueryResultAsItCame) {
    fakeKernel32 = FakeKernel32{};
    fakeKernel32.frequencyResult = 7;
    fakeKernel32.frequency = 10'000'000;
    const PerformanceClock clock;
    EXPECT_EQ(clock.isAvailable(), 7);
    EXPECT_EQ(clock.getFrequency(), 10'000'000.0);

    fakeKernel32.frequencyResult = 0;
    EXPECT_EQ(PerformanceClock().isAvailable(), 0);
}

TEST(PerformanceClock, FrequencyIsCapturedOnceAtLoadAndNeverRefreshed) {
    for (const std::int64_t frequency : {std::int64_t{3}, std::int64_t{1000}, std::int64_t{10'000'000}}) {
        fakeKernel32 = FakeKernel32{};
        fakeKernel32.frequency = frequency;
        LoadedPavrel pavrel(PAVREL_ON_FAKE_KERNEL32);
        EXPECT_EQ(fakeKernel32.frequencyQueries, 1) << "queried while loading";

        // After the load the count equals the captured frequency, while the fake's frequency is
        // doubled and its query fails. For frequency 3, a count of 3 gives 3 * 1000 / 3 = 1000,
        // whereas the doubled 6 would give 500.
        fakeKernel32.count = frequency;
        fakeKernel32.frequency = frequency * 2;
        fakeKernel32.frequencyResult = 0;
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(pavrel.timeStampMillis(nullptr, nullptr), 1000) << "frequency " << frequency;
        }
        EXPECT_EQ(fakeKernel32.frequencyQueries, 1) << "never queried again";
    }
}

TEST(Placeholders, ReturnAtOnceAndTouchNothing) {
    fakeKernel32 = FakeKernel32{};
    fakeKernel32.frequency = 1000;
    fakeKernel32.count = 42;
    LoadedPavrel pavrel(PAVREL_ON_FAKE_KERNEL32);
    const jlong before = pavrel.timeStampMillis(nullptr, nullptr);
    // A copy of the whole fake, whose call counters are compared after the placeholders run.
    const FakeKernel32 platformBefore = fakeKernel32;

    // Zero, both signs and both ends of jlong: every one must return 0.
    for (const jlong millis : {jlong{0}, jlong{-1}, jlong{1}, int64Min, int64Max}) {
        EXPECT_EQ(pavrel.sleep(nullptr, nullptr, millis), 0) << "_sleep(" << millis << ")";
    }
    pavrel.uninitSleep(nullptr, nullptr);  // without an init first
    pavrel.initSleep(nullptr, nullptr);
    pavrel.initSleep(nullptr, nullptr);  // twice
    pavrel.uninitSleep(nullptr, nullptr);
    pavrel.uninitSleep(nullptr, nullptr);

    EXPECT_EQ(fakeKernel32.frequencyQueries, platformBefore.frequencyQueries);
    EXPECT_EQ(fakeKernel32.counterReads, platformBefore.counterReads);
    EXPECT_EQ(fakeKernel32.tickReads, platformBefore.tickReads);
    // Count 42 at frequency 1000 gives 42 both times, so the placeholders changed neither the
    // clock used nor the captured frequency.
    EXPECT_EQ(pavrel.timeStampMillis(nullptr, nullptr), before) << "still the counter, at the same frequency";
}

}  // namespace
