// Preloaded into a JVM: rename() onto a file named libPavrel.so does what MoveFileEx does on Windows when another
// JVM has just put the same library there and loaded it. That JVM's copy appears (a hard link to the same bytes),
// and the rename fails with access denied, as replacing a loaded DLL does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
    const char* slash = std::strrchr(to, '/');
    if (std::strcmp(slash == nullptr ? to : slash + 1, "libPavrel.so") != 0) {
        return renameat(AT_FDCWD, from, AT_FDCWD, to);
    }
    unlink(to);
    if (link(from, to) != 0) {
        return -1;
    }
    errno = EACCES;
    return -1;
}
