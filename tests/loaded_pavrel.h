// A Pavrel shared library opened with dlopen and its four natives bound by their JNI names,
// as a JVM would. Each instance is a fresh load: the library's clock is captured anew.
#pragma once

#include <jni.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

class LoadedPavrel {
    void* const handle;  // first: the bindings below are made from it

public:
    explicit LoadedPavrel(const std::string& path)
        : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)),
          timeStampMillis(bind<jlong (*)(JNIEnv*, jclass)>("Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis")),
          sleep(bind<jlong (*)(JNIEnv*, jclass, jlong)>("Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep")),
          initSleep(bind<void (*)(JNIEnv*, jclass)>("Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep")),
          uninitSleep(bind<void (*)(JNIEnv*, jclass)>("Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep")) {}

    ~LoadedPavrel() { dlclose(handle); }
    LoadedPavrel(const LoadedPavrel&) = delete;
    LoadedPavrel& operator=(const LoadedPavrel&) = delete;

    jlong (*const timeStampMillis)(JNIEnv*, jclass);
    jlong (*const sleep)(JNIEnv*, jclass, jlong);
    void (*const initSleep)(JNIEnv*, jclass);
    void (*const uninitSleep)(JNIEnv*, jclass);

private:
    template <typename Function>
    Function bind(const char* name) const {
        if (handle == nullptr) {
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        }
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("no export ") + name);
        }
        return reinterpret_cast<Function>(symbol);
    }
};
