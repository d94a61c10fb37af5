// The conversion chain for the Java harness, whose arguments the compiler cannot see.
#include "bench/conversion_chain.h"

#include <jni.h>

extern "C" JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_bench_ConversionChain_run(
        JNIEnv*, jclass, jlong count, jdouble frequency, jlong expected, jint length) {
    return static_cast<jlong>(runConversionChain(count, frequency, expected, length));
}
