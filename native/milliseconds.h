// Counter readings to milliseconds: the one place the time stamp's arithmetic lives.
#pragma once

#include <jni.h>

#include <cstdint>
#include <limits>

// count * 1000 / frequency, truncated toward zero, saturating outside the jlong range.
inline jlong millisecondsFromCount(std::int64_t count, double frequency) {
    // Multiplied in double, so a count whose count * 1000 would overflow 64 bits still converts.
    const double milliseconds = static_cast<double>(count) * 1000.0 / frequency;
    // Converting a double outside the jlong range is undefined, so those clamp to the ends.
    constexpr double twoToThe63 = 9223372036854775808.0;
    if (milliseconds >= twoToThe63) {
        return std::numeric_limits<jlong>::max();
    }
    if (milliseconds <= -twoToThe63) {
        return std::numeric_limits<jlong>::min();
    }
    return static_cast<jlong>(milliseconds);
}
