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

#if defined(_WIN32) && !defined(_WIN64)
#include <type_traits>

// A 32-bit JVM calls each native as stdcall, removing the argument bytes its exported name gives
// (native/Pavrel-x86.def): a build that differs would unbalance the JVM's stack, so it must not compile.
static_assert(std::is_same_v<decltype(&Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis),
                             jlong(__stdcall*)(JNIEnv*, jclass)>,
              "a 32-bit JVM calls _timeStampMillis as __stdcall, removing 8 bytes of arguments");
static_assert(std::is_same_v<decltype(&Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep),
                             jlong(__stdcall*)(JNIEnv*, jclass, jlong)>,
              "a 32-bit JVM calls _sleep as __stdcall, removing 16 bytes of arguments");
static_assert(std::is_same_v<decltype(&Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep),
                             void(__stdcall*)(JNIEnv*, jclass)>,
              "a 32-bit JVM calls init_sleep as __stdcall, removing 8 bytes of arguments");
static_assert(std::is_same_v<decltype(&Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep),
                             void(__stdcall*)(JNIEnv*, jclass)>,
              "a 32-bit JVM calls uninit_sleep as __stdcall, removing 8 bytes of arguments");
#endif
