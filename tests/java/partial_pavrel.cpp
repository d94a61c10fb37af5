// Pavrel's four natives but the one named by WITHOUT (1 to 4): a library of the right name that does not bind them
// all, as an older or another build might be.
#include <jni.h>

extern "C" {

#if WITHOUT != 1
JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis(JNIEnv*, jclass) {
    return 0;
}
#endif

#if WITHOUT != 2
JNIEXPORT jlong JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep(JNIEnv*, jclass, jlong) {
    return 0;
}
#endif

#if WITHOUT != 3
JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep(JNIEnv*, jclass) {}
#endif

#if WITHOUT != 4
JNIEXPORT void JNICALL Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep(JNIEnv*, jclass) {}
#endif
}
