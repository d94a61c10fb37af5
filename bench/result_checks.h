// What a benchmark checks its results against, after its timed loop.
#pragma once

#include <cstdint>

// Whether `calls` results adding up to `sum` (modulo 2^64, as the loop added them) could each lie
// within [low, high]: a wrong or optimised-away result leaves the sum outside.
inline bool sumWithin(std::uint64_t sum, std::uint64_t calls, std::int64_t low, std::int64_t high) {
    const std::uint64_t excess = sum - calls * static_cast<std::uint64_t>(low);
    return low <= high && excess <= calls * (static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low));
}

// count * 1000 / frequency, truncated, in integers: exact where the library's double arithmetic
// may round (count >= 0, frequency below 2^63 / 1000).
inline std::int64_t exactMilliseconds(std::int64_t count, std::int64_t frequency) {
    return count / frequency * 1000 + count % frequency * 1000 / frequency;
}
