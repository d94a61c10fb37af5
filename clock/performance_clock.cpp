#include "clock/performance_clock.h"

// Constructed while the library loads, before the JVM can call any native method.
const PerformanceClock performanceClock;
