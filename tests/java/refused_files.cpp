// Preloaded into a JVM: rename() onto libPavrel.so or Pavrel.dll, and unlink(), rmdir() or remove() (java.io's) of
// what a temporary copy is written in, or of a probe file (a path with ".tmp" in it), fail as a file another program holds open makes them fail (EBUSY), or as
// a file system gone read-only or failing does: with the errno PAVREL_TEST_RENAME_ERROR or PAVREL_TEST_REMOVAL_ERROR
// names (EBUSY where unset), the first PAVREL_TEST_RENAME_REFUSALS and PAVREL_TEST_REMOVAL_REFUSALS times (-1:
// always). mkdir() of such a path fails likewise, with PAVREL_TEST_MAKE_ERROR, the first PAVREL_TEST_MAKE_REFUSALS
// times: EEXIST there plays another JVM that took the name first. A mkdir() of the path PAVREL_TEST_LINK_AT finds a
// link to PAVREL_TEST_LINK_TO put there a moment before, as another program racing the loader would put it, and fails
// with EEXIST. Each refusal is counted on stderr.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const char* text, const char* end) {
    std::size_t length = std::strlen(text);
    std::size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

int errorNamed(const char* variable) {
    const char* name = std::getenv(variable);
    const struct { const char* name; int error; } errors[] = {
        {"EBUSY", EBUSY}, {"EROFS", EROFS}, {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
        {"EEXIST", EEXIST}};
    for (const auto& known : errors) {
        if (name != nullptr && std::strcmp(name, known.name) == 0) {
            return known.error;
        }
    }
    return EBUSY;
}

// Whether this call is refused, counting it against the limit the environment variable LIMIT sets.
bool refuse(const char* limit, const char* error, std::atomic<long>& refused) {
    const char* most = std::getenv(limit);
    if (most == nullptr) {
        return false;
    }
    long allowed = std::strtol(most, nullptr, 10);
    if (allowed >= 0 && refused.load() >= allowed) {
        return false;
    }
    std::fprintf(stderr, "refused_files: refused %s call %ld\n", limit, refused.fetch_add(1) + 1);
    errno = errorNamed(error);
    return true;
}

std::atomic<long> renamesRefused{0};
std::atomic<long> removalsRefused{0};
std::atomic<long> makesRefused{0};

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if ((endsWith(to, "/libPavrel.so") || endsWith(to, "/Pavrel.dll"))
            && refuse("PAVREL_TEST_RENAME_REFUSALS", "PAVREL_TEST_RENAME_ERROR", renamesRefused)) {
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int mkdir(const char* path, mode_t mode) {
    if (std::strstr(path, ".tmp") != nullptr
            && refuse("PAVREL_TEST_MAKE_REFUSALS", "PAVREL_TEST_MAKE_ERROR", makesRefused)) {
        return -1;
    }
    const char* linkAt = std::getenv("PAVREL_TEST_LINK_AT");
    const char* linkTo = std::getenv("PAVREL_TEST_LINK_TO");
    if (linkAt != nullptr && linkTo != nullptr && std::strcmp(path, linkAt) == 0 && symlink(linkTo, path) == 0) {
        std::fprintf(stderr, "refused_files: put a link to %s at %s\n", linkTo, path);
        errno = EEXIST;
        return -1;
    }
    return mkdirat(AT_FDCWD, path, mode);
}

extern "C" int unlink(const char* path) {
    if (std::strstr(path, ".tmp") != nullptr
            && refuse("PAVREL_TEST_REMOVAL_REFUSALS", "PAVREL_TEST_REMOVAL_ERROR", removalsRefused)) {
        return -1;
    }
    return unlinkat(AT_FDCWD, path, 0);
}

extern "C" int rmdir(const char* path) {
    if (std::strstr(path, ".tmp") != nullptr
            && refuse("PAVREL_TEST_REMOVAL_REFUSALS", "PAVREL_TEST_REMOVAL_ERROR", removalsRefused)) {
        return -1;
    }
    return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

extern "C" int remove(const char* path) {
    if (std::strstr(path, ".tmp") != nullptr
            && refuse("PAVREL_TEST_REMOVAL_REFUSALS", "PAVREL_TEST_REMOVAL_ERROR", removalsRefused)) {
        return -1;
    }
    int removed = unlinkat(AT_FDCWD, path, 0);
    return removed == 0 || errno != EISDIR ? removed : unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}
