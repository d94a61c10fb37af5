// Properties of the count-to-milliseconds conversion over many generated inputs. The seeds are
// fixed, so a failure names an input that reproduces; UBSan builds watch every conversion.
#include "native/milliseconds.h"
#include "tests/fake_kernel32.h"
#include "tests/loaded_pavrel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

// Checks millisecondsFromCount against the same double arithmetic written out and against exact
// 128-bit integer arithmetic, checks that it never decreases as the count grows, and checks the
// library's GetTickCount fallback. The conversion tests call the header's inline function directly
// on counts from InputGenerator. The tick test instead loads the library built on the fake
// kernel32 and drives the fake's fields.
constexpr std::uint64_t seeds[] = {0x5EED0001, 0x5EED0002, 0x5EED0003};
constexpr int inputsPerSeed = 300'000;
constexpr int tickInputs = 100'000;
// The same threshold the conversion clamps at, so the expected branch is chosen from the identical
// double quotient.
constexpr double twoToThe63 = 9223372036854775808.0;

struct Input {
    std::int64_t frequency;
    std::int64_t count;
};

// Frequencies from 1 Hz to 2^40 Hz, log-uniform; counts anywhere in the 64-bit range, dense
// near 0 and near the ends, where truncation and saturation decide the result.
class InputGenerator {
public:
    explicit InputGenerator(std::uint64_t seed) : random(seed) {}

    Input next() {
        // The exponent is uniform on [0, 40), so each power-of-two band of frequencies is about
        // equally likely; the cast truncates, e.g. exp2(0.5) gives 1.41 and then 1.
        const auto frequency = static_cast<std::int64_t>(std::exp2(std::uniform_real_distribution<>(0, 40)(random)));
        return {std::max<std::int64_t>(frequency, 1), count()};
    }

private:
    std::mt19937_64 random;

    std::int64_t count() {
        const auto any = static_cast<std::int64_t>(random());
        // A fresh draw picks the case, so the choice does not depend on `any`.
        switch (random() % 4) {
        case 0: return any;
        // The arithmetic shift keeps the sign and shrinks the magnitude: a shift by 60 leaves a
        // count in [-8, 7].
        case 1: return any >> (random() % 63);                                          // any magnitude
        case 2: return std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(random() % 4096);
        default: return std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(random() % 4096);
        }
    }
};

TEST(ConversionProperties, TruncatesTheDoubleQuotientOrSaturates) {
    for (const std::uint64_t seed : seeds) {
        InputGenerator inputs(seed);
        for (int i = 0; i < inputsPerSeed; ++i) {
            const auto [frequency, count] = inputs.next();
            const jlong millis = millisecondsFromCount(count, static_cast<double>(frequency));
            const double quotient = static_cast<double>(count) * 1000.0 / static_cast<double>(frequency);
            // |count| * 1000 stays below 2^74, so the 128-bit product cannot overflow; the
            // division truncates toward zero, as the conversion does.
            const __int128 exact = static_cast<__int128>(count) * 1000 / frequency;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", frequency " << frequency << ", count " << count);

            if (quotient >= twoToThe63) {
                ASSERT_EQ(millis, std::numeric_limits<jlong>::max());
            } else if (quotient <= -twoToThe63) {
                ASSERT_EQ(millis, std::numeric_limits<jlong>::min());
            } else {
                ASSERT_EQ(millis, static_cast<jlong>(std::trunc(quotient)));
                // Within double precision of exact arithmetic: three roundings, each 2^-53 relative.
                const double error = std::fabs(static_cast<double>(millis - exact));
                // The 1 covers a rounded quotient that truncates to the neighbouring integer; the
                // relative term covers the roundings.
                ASSERT_LE(error, 1 + std::fabs(static_cast<double>(exact)) * 0x1p-50);
            }
        }
    }
}

TEST(ConversionProperties, ALargerCountNeverGivesASmallerResult) {
    for (const std::uint64_t seed : seeds) {
        InputGenerator inputs(seed);
        for (int i = 0; i < inputsPerSeed; ++i) {
            const auto [frequency, first] = inputs.next();
            const std::int64_t second = inputs.next().count;
            const std::int64_t lower = std::min(first, second);
            const std::int64_t higher = std::max(first, second);
            // lower + 1 cannot overflow, because lower < higher <= INT64_MAX.
            const std::int64_t next = lower < higher ? lower + 1 : lower;  // the adjacent count
            const auto f = static_cast<double>(frequency);
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", frequency " << frequency << ", counts "
                                            << lower << " " << next << " " << higher);
            ASSERT_LE(millisecondsFromCount(lower, f), millisecondsFromCount(next, f));
            ASSERT_LE(millisecondsFromCount(next, f), millisecondsFromCount(higher, f));
        }
    }
}

TEST(ConversionProperties, TheTickCountIsNeverNegative) {
    fakeKernel32 = FakeKernel32{};
    fakeKernel32.frequencyResult = 0;
    // Loaded after the fake is set, since the library captures the frequency query's result while
    // it loads.
    const LoadedPavrel pavrel(PAVREL_ON_FAKE_KERNEL32);
    std::mt19937 random(seeds[0]);
    for (int i = 0; i < tickInputs; ++i) {
        // The first two inputs, 0xFFFFFFFF and 0xFFFFFFFE, would turn negative if the tick count
        // were widened as a signed 32-bit value.
        fakeKernel32.tickCount = i < 2 ? 0xFFFFFFFF - i : static_cast<DWORD>(random());
        ASSERT_EQ(pavrel.timeStampMillis(nullptr, nullptr), jlong{fakeKernel32.tickCount});
    }
}

}  // namespace
