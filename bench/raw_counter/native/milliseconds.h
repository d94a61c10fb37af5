// Stands in for native/milliseconds.h in the benchmark-only PavrelRawCounter: the library's own
// natives, built against this, return the counter's count unconverted, the floor the real one is
// held against.
#pragma once

#include <jni.h>

#include <cstdint>

inline jlong millisecondsFromCount(std::int64_t count, double) {
    return count;
}
