// Mounts a FUSE file system that never answers, as a hung or hostile daemon's: every request to it waits, from the
// first stat of its mount point on. The user it is recorded as mounted by is given, as FUSE records a mounter.
//
// usage: silent_fuse MOUNT_POINT UID folder|file
//   returns once mounted, printing the pid of the process that holds the connection until killed: killing it ends every
//   request waiting on the file system. (Waiting for the mount with mountpoint(1) would itself wait forever.)
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: silent_fuse MOUNT_POINT UID folder|file\n", stderr);
        return 2;
    }
    int device = open("/dev/fuse", O_RDWR);
    if (device < 0) {
        std::perror("/dev/fuse");
        return 1;
    }
    const std::string uid = argv[2];
    const std::string options = "fd=" + std::to_string(device) + ",rootmode="
            + (std::strcmp(argv[3], "file") == 0 ? "100000" : "40000") + ",user_id=" + uid + ",group_id=" + uid
            + ",allow_other";
    if (mount("silent", argv[1], "fuse.silent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    pid_t holder = fork();
    if (holder != 0) {
        std::printf("%d\n", static_cast<int>(holder));
        return holder < 0 ? 1 : 0;
    }
    std::fclose(stdout);
    pause();  // /dev/fuse is never read: nothing is ever answered
}
