// The conversion's latency: what it adds to a call when the next counter read cannot start before it ends.
#pragma once

#include "native/milliseconds.h"

#include <cstdint>

// `length` conversions, each count waiting on the result before it; returns the sum of the results
// (modulo 2^64). Each must be `expected`; a wrong one also moves every later count.
inline std::uint64_t runConversionChain(std::int64_t count, double frequency, jlong expected, std::int64_t length) {
    const auto offset = static_cast<std::uint64_t>(count - expected);  // plus the right result: the count again
    std::int64_t next = count;
    std::uint64_t sum = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        const jlong milliseconds = millisecondsFromCount(next, frequency);
        sum += static_cast<std::uint64_t>(milliseconds);
        next = static_cast<std::int64_t>(offset + static_cast<std::uint64_t>(milliseconds));
    }
    return sum;
}
