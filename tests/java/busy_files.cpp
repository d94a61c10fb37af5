// Preloaded into a JVM: rename() onto libPavrel.so or Pavrel.dll, and unlink() of a .tmp file, fail with EBUSY,
// as a file another program holds open does, the first PAVREL_TEST_RENAME_REFUSALS and
// PAVREL_TEST_UNLINK_REFUSALS times (-1: always). Each refusal is counted on stderr.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool endsWith(const char* text, const char* end) {
    std::size_t length = std::strlen(text);
    std::size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// Whether this call is refused, counting it against the limit the environment VARIABLE sets.
bool refuse(const char* variable, std::atomic<long>& refused) {
    const char* limit = std::getenv(variable);
    if (limit == nullptr) {
        return false;
    }
    long most = std::strtol(limit, nullptr, 10);
    if (most >= 0 && refused.load() >= most) {
        return false;
    }
    std::fprintf(stderr, "busy_files: refused %s call %ld\n", variable, refused.fetch_add(1) + 1);
    errno = EBUSY;
    return true;
}

std::atomic<long> renamesRefused{0};
std::atomic<long> unlinksRefused{0};

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if ((endsWith(to, "/libPavrel.so") || endsWith(to, "/Pavrel.dll"))
            && refuse("PAVREL_TEST_RENAME_REFUSALS", renamesRefused)) {
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int unlink(const char* path) {
    if (endsWith(path, ".tmp") && refuse("PAVREL_TEST_UNLINK_REFUSALS", unlinksRefused)) {
        return -1;
    }
    return unlinkat(AT_FDCWD, path, 0);
}
