// The part of the JNI the four natives use, for the Windows cross builds. Their calling convention
// and export marker are fixed here, so the DLLs are the same whichever JDK the build machine has.
#pragma once

#ifdef _WIN64
#define JNIEXPORT __declspec(dllexport)
#define JNICALL
#else
// A 32-bit JVM calls natives as stdcall and binds them as _name@argumentBytes, a spelling only
// native/Pavrel-x86.def gives: so nothing is exported here.
#define JNIEXPORT
#define JNICALL __stdcall
#endif

using jlong = long long;  // the Java long: signed, 64 bits

// The natives receive the VM's environment and the class, and use neither: both stay opaque.
using JNIEnv = struct JNIEnvironment;
using jclass = struct JavaClassReference*;
