// The machine-dependent half of jni.h for the MinGW-w64 cross builds.
#pragma once

#ifdef _WIN64
#define JNIEXPORT __declspec(dllexport)
#define JNICALL
#else
// Exported through native/Pavrel-x86.def instead: only it gives the _name@N spelling a 32-bit JVM binds.
#define JNIEXPORT
#define JNICALL __stdcall
#endif
#define JNIIMPORT __declspec(dllimport)

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;
