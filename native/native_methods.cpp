// The native methods of com.ulvarn.kethra.mc.impl.Pavrel.
#include <jni.h>

#include "clock/performance_clock.h"
#include "native/milliseconds.h"
#include "platform/kernel32.h"

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis(JNIEnv*, jclass) {
    if (performanceClock.isAvailable() == 0) {
        // DWORD is unsigned, so the widened tick count is never negative.
        return static_cast<jlong>(GetTickCount());
    }
    LARGE_INTEGER count;
    count.QuadPart = 0;  // the read is not checked: a failed one yields 0, not stack garbage
    QueryPerformanceCounter(&count);
    return millisecondsFromCount(count.QuadPart, performanceClock.getFrequency());
}

JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep(JNIEnv*, jclass) {}

JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep(JNIEnv*, jclass) {}

}
