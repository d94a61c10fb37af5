// Preloaded into a JVM: what a cleaner of temporary folders does to a JVM starting meanwhile. With
// PAVREL_TEST_VANISH=folder, the first rename() onto libPavrel.so first removes the folder the copy is written in and
// the one above it, with all in them, and fails as the move then would; with PAVREL_TEST_VANISH=copy, the first
// dlopen() of libPavrel.so first removes it; PAVREL_TEST_VANISH_TIMES=N does the same to the first N. Each removal is
// told on stderr.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> vanishings{0};

bool vanishesNow(const char* what, const char* path) {
    const char* vanish = std::getenv("PAVREL_TEST_VANISH");
    const char* times = std::getenv("PAVREL_TEST_VANISH_TIMES");
    std::size_t length = std::strlen(path);
    return vanish != nullptr && std::strcmp(vanish, what) == 0 && length >= 13
            && std::strcmp(path + length - 13, "/libPavrel.so") == 0
            && vanishings.fetch_add(1) < (times == nullptr ? 1 : std::atoi(times));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if (vanishesNow("folder", to)) {
        std::string copyFolder(to, std::strrchr(to, '/') - to);
        std::string above = copyFolder.substr(0, copyFolder.rfind('/'));
        nftw(above.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        std::fprintf(stderr, "vanishing_copy: removed %s\n", above.c_str());
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" void* dlopen(const char* file, int mode) {
    if (file != nullptr && vanishesNow("copy", file)) {
        unlinkat(AT_FDCWD, file, 0);
        std::fprintf(stderr, "vanishing_copy: removed %s\n", file);
    }
    static auto next = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    return next(file, mode);
}
