// Run as another user: exchanges the two paths given, atomically and as fast as it can, until killed, as an
// attacker would to slip a folder of theirs into another user's path between a check and a load.
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: swap_paths PATH OTHER_PATH\n");
        return 2;
    }
    for (;;) {
        if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            std::perror("renameat2");
            return 1;
        }
    }
}
