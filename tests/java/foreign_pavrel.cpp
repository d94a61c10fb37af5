// A library that binds all four of Pavrel's natives but is not Pavrel: what another user would plant. Its
// time stamp is a constant no clock gives, so a JVM that loaded it shows it.
#include <jni.h>

extern "C" {

JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis(JNIEnv*, jclass) {
    return 424242;
}

JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep(JNIEnv*, jclass, jlong) {
    return 0;
}

JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep(JNIEnv*, jclass) {}

JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep(JNIEnv*, jclass) {}
}
