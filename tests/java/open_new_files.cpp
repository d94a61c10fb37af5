// Run as another user: watches FOLDER, and every folder made in it, and tries to open for writing each entry made
// there, as one would to write into a new copy of the library before it is its owner's alone. Prints "watching"
// once ready, then "opened PATH" for each entry it could open, until killed.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::map<int, std::string> watched;

void tryToOpen(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        std::printf("opened %s\n", path.c_str());
        std::fflush(stdout);
        close(fd);
    }
}

// Watches FOLDER, then tries what is in it already: what was made before the watch took.
void watch(int inotify, const std::string& folder) {
    int descriptor = inotify_add_watch(inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (descriptor < 0) {
        return;  // a folder this user may not enter
    }
    watched[descriptor] = folder;
    if (DIR* entries = opendir(folder.c_str())) {
        while (dirent* entry = readdir(entries)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                tryToOpen(folder + "/" + entry->d_name);
            }
        }
        closedir(entries);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_new_files FOLDER\n");
        return 2;
    }
    int inotify = inotify_init1(0);
    watch(inotify, argv[1]);
    std::printf("watching\n");
    std::fflush(stdout);
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t length; (length = read(inotify, buffer, sizeof buffer)) > 0; ) {
        for (char* at = buffer; at < buffer + length; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            std::string path = watched[event->wd] + "/" + event->name;
            if (event->mask & IN_ISDIR) {
                watch(inotify, path);
            } else {
                tryToOpen(path);
            }
        }
    }
    return 1;
}
