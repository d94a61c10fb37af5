package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.FolderTrust.ABOVE;
import static com.ulvarn.kethra.mc.impl.FolderTrust.COPY;
import static com.ulvarn.kethra.mc.impl.FolderTrust.INSTALLED;
import static com.ulvarn.kethra.mc.impl.FolderTrust.LINK;
import static com.ulvarn.kethra.mc.impl.FolderTrust.NAMED;
import static com.ulvarn.kethra.mc.impl.FolderTrust.OWN;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.ADMINISTRATORS;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.CREATE;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.CREATOR_OWNER;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.EVERYONE;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.MODIFY;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.READ_AND_EXECUTE;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.SYSTEM;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.TRUSTED_INSTALLER;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.USERS;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.entry;
import static java.nio.file.attribute.AclEntryFlag.DIRECTORY_INHERIT;
import static java.nio.file.attribute.AclEntryFlag.FILE_INHERIT;
import static java.nio.file.attribute.AclEntryFlag.INHERIT_ONLY;
import static java.nio.file.attribute.AclEntryType.ALLOW;
import static java.nio.file.attribute.AclEntryType.DENY;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.ulvarn.kethra.mc.impl.WindowsAcls.Principal;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Whether each platform trusts an entry in its role, and what it says when it does not: tables of cases. */
class FolderTrustTest {
    private static final String USUAL = "USUAL WAYS AROUND";
    private static final int DIRECTORY = 0040000;
    private static final int FILE = 0100000;
    private static final int SYMBOLIC_LINK = 0120000;
    private static final int USER = 1001;
    private static final int OTHER = 1002;
    private static final int NOBODY = 65534;
    private static final String MOUNTS = String.join("\n",
            "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw",
            "30 22 0:26 / /tmp/pavrel-1001 rw,nosuid shared:2 - tmpfs pavrel rw,size=8k",
            "31 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw,uid=1001,umask=0",
            "32 22 0:28 / /home/u/fuse rw,nosuid,nodev - fuse.sshfs host:/x rw,user_id=1002,group_id=1002",
            "33 22 0:29 / /home/u/mine rw,nosuid,nodev - fuse.sshfs me:/x rw,user_id=1001,group_id=1001",
            "34 22 0:30 / /var/lib/lxcfs rw,nosuid,nodev - fuse.lxcfs lxcfs rw,user_id=0,group_id=0",
            "35 22 8:33 / /media/windows rw,nosuid,nodev - fuseblk /dev/sdc1 rw,user_id=0,group_id=0,allow_other", "");
    // /proc/self/uid_map: the initial namespace; a sandbox mapping the user alone, and one mapping the user as root.
    private static final String INITIAL = "0 0 4294967295";
    private static final String SANDBOX = "1001 1001 1";
    private static final String AS_ROOT = "0 1001 1";
    private static final String ROOTLESS = "0 1001 1\n1 100000 65536";
    private static final String CONTAINER = "name a folder no one else can write with -Dpavrel.native.dir=FOLDER; where"
            + " there is none, as in a container whose writable folders are all emptyDir volumes, put the library in the"
            + " image, where only root can write, and name it with -Dpavrel.library.path=FILE (or put its folder on"
            + " java.library.path).";
    private static final String ASK = "ask an administrator to remove it, or " + USUAL;
    private static final String ROOTS = "remove it as root, or leave it and set XDG_CACHE_HOME to a folder of your own,"
            + " or name one with -Dpavrel.native.dir=FOLDER.";
    private static final String WRITABLE = " can be written by other users, who could replace the library in it";
    private static final String UNMAPPED = "uid 65534 (the overflow uid, which stands for any user this user namespace"
            + " does not map)";
    private static final String OVERFLOW_ADVICE = "install the library where only root can write and name it with"
            + " -Dpavrel.library.path=FILE, or put its folder on java.library.path.";

    /**
     * An entry as the POSIX walk reads it: whether it is on the SAME_FILE_SYSTEM as the folder above it, and whether
     * that folder is ROOTS_ALONE; for the user THIS_UID in a namespace of the UID_MAP.
     */
    record Posix(String path, int role, int mode, int owner, boolean sameFileSystem, int thisUid, String uidMap,
                 boolean rootsAlone, String refused) {
        Posix(String path, int role, int mode, int owner, boolean sameFileSystem, String refused) {
            this(path, role, mode, owner, sameFileSystem, USER, INITIAL, true, refused);
        }

        Posix(String path, int role, int mode, int owner, boolean sameFileSystem, int thisUid, String uidMap,
              String refused) {
            this(path, role, mode, owner, sameFileSystem, thisUid, uidMap, true, refused);
        }
    }

    @Test
    void posixTrustsOnlyWhatNoOneButTheUserAndRootCanChange() throws Exception {
        Posix[] cases = {
            new Posix("/", ABOVE, DIRECTORY | 0755, 0, true, null),
            new Posix("/home/u", ABOVE, DIRECTORY | 0700, USER, true, null),
            new Posix("/tmp", ABOVE, DIRECTORY | 01777, 0, true, null),  // sticky: no one renames what others put there
            new Posix("/home/o", ABOVE, DIRECTORY | 0755, OTHER, true, "/home/o (rwxr-xr-x) belongs to uid 1002, not to"
                    + " uid 1001, the user this JVM runs as: its owner could replace the library in it: " + USUAL),
            // A service's account is another user too, however low its uid.
            new Posix("/var/www", ABOVE, DIRECTORY | 0755, 33, true, "/var/www (rwxr-xr-x) belongs to uid 33, not to"
                    + " uid 1001, the user this JVM runs as: its owner could replace the library in it: " + USUAL),
            new Posix("/home/u", ABOVE, DIRECTORY | 0775, USER, true, "/home/u (rwxrwxr-x, owner uid 1001)" + WRITABLE
                    + ": make it writable by its owner only (chmod go-w /home/u), or " + USUAL),
            new Posix("/media/usb stick/x", ABOVE, DIRECTORY | 0777, USER, true, "/media/usb stick/x (rwxrwxrwx, owner"
                    + " uid 1001)" + WRITABLE + ": the vfat file system '/dev/sdb1' mounted on /media/usb stick keeps no modes of its"
                    + " own, so no folder on it can be the user's alone: " + USUAL),
            new Posix("/media/windows/x", ABOVE, DIRECTORY | 0777, USER, true, "/media/windows/x (rwxrwxrwx, owner uid"
                    + " 1001)" + WRITABLE + ": the fuseblk file system '/dev/sdc1' mounted on /media/windows by uid 0 keeps"
                    + " no modes of its own, so no folder on it can be the user's alone: " + USUAL),  // ntfs-3g's
            // Only root's sticky folder may be shared: the owner of a sticky folder may rename anything in it.
            new Posix("/home/u/drop", ABOVE, DIRECTORY | 01777, USER, true, "/home/u/drop (rwxrwxrwt, owner uid 1001)"
                    + WRITABLE + ": make it writable by its owner only (chmod go-w /home/u/drop), or " + USUAL),
            new Posix("/srv/shared", ABOVE, DIRECTORY | 0777, 0, true, "/srv/shared (rwxrwxrwx, owner uid 0)" + WRITABLE
                    + ": " + CONTAINER),
            new Posix("/srv/group", ABOVE, DIRECTORY | 0775, 0, true, "/srv/group (rwxrwxr-x, owner uid 0)" + WRITABLE
                    + ": " + CONTAINER),
            new Posix("/home/u/link", ABOVE, SYMBOLIC_LINK | 0777, USER, true, "/home/u/link is a symbolic link owned by uid"
                    + " 1001, not a folder: remove it, or " + USUAL),
            new Posix("/home/u/.cache", ABOVE, FILE | 0644, USER, true, "/home/u/.cache is a file owned by uid 1001, not"
                    + " a folder: remove it, or " + USUAL),
            // A sandbox that maps this user alone shows root's folders as the overflow uid: above, they stand for root's.
            new Posix("/x/usr", ABOVE, DIRECTORY | 0755, NOBODY, true, USER, SANDBOX, null),
            new Posix("/tmp", ABOVE, DIRECTORY | 01777, NOBODY, true, USER, SANDBOX, null),
            new Posix("/srv/shared", ABOVE, DIRECTORY | 0777, NOBODY, true, USER, SANDBOX, "/srv/shared (rwxrwxrwx, owner"
                    + " uid 65534 (the overflow uid, which stands for any user this user namespace does not map))"
                    + WRITABLE + ": " + CONTAINER),
            new Posix("/x/usr", ABOVE, DIRECTORY | 0755, NOBODY, true, "/x/usr (rwxr-xr-x) belongs to uid 65534, not to uid"
                    + " 1001, the user this JVM runs as: its owner could replace the library in it: " + USUAL),
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 0700, USER, true, null),
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 0755, 0, true, null),
            // Root's, as a program run with sudo makes it: root can remove it, or another folder serve.
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 01777, 0, true, "/tmp/pavrel-1001 (rwxrwxrwt, owner uid 0)"
                    + WRITABLE + ": " + ROOTS),
            new Posix("/tmp/pavrel-1001", OWN, FILE | 0644, 0, true, "/tmp/pavrel-1001 is a file owned by uid 0, where"
                    + " this loader's folder should be: " + ROOTS),
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 0770, USER, true, "/tmp/pavrel-1001 (rwxrwx---, owner uid"
                    + " 1001)" + WRITABLE + ": make it writable by its owner only (chmod go-w /tmp/pavrel-1001), or "
                    + USUAL),
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 0700, OTHER, true, "/tmp/pavrel-1001 (rwx------) belongs to"
                    + " uid 1002, not to uid 1001, the user this JVM runs as: another user made it where this loader's"
                    + " folder should be: " + ASK),
            new Posix("/tmp/pavrel-1001", OWN, DIRECTORY | 0755, 0, false, "/tmp/pavrel-1001 is on the tmpfs file system 'pavrel'"
                    + " mounted on /tmp/pavrel-1001, which this loader did not mount: the owners and modes it shows prove"
                    + " nothing: ask an administrator to unmount it, or " + USUAL),
            new Posix("/home/u/fuse/pavrel", OWN, DIRECTORY | 0700, USER, false, "/home/u/fuse/pavrel is on the"
                    + " fuse.sshfs file system 'host:/x' mounted on /home/u/fuse by uid 1002, which this loader did not mount: the"
                    + " owners and modes it shows prove nothing: ask an administrator to unmount it, or " + USUAL),
            new Posix("/home/u/.cache/pavrel", OWN, SYMBOLIC_LINK | 0777, USER, true, "/home/u/.cache/pavrel is a symbolic link"
                    + " owned by uid 1001, where this loader's folder should be: remove it, or " + USUAL),
            new Posix("/home/u/.cache/pavrel", OWN, DIRECTORY | 0700, NOBODY, true, USER, SANDBOX, "/home/u/.cache/pavrel"
                    + " (rwx------) belongs to uid 65534 (the overflow uid, which stands for any user this user namespace"
                    + " does not map), not to uid 1001, the user this JVM runs as: another user made it where this"
                    + " loader's folder should be: " + ASK),
            new Posix("/n/f/libPavrel.so", COPY, FILE | 0600, USER, true, null),
            new Posix("/n/f/libPavrel.so", COPY, FILE | 0644, 0, true, null),
            new Posix("/n/f/libPavrel.so", COPY, DIRECTORY | 0755, 0, true, "/n/f/libPavrel.so is a folder owned by uid 0,"
                    + " where the library should be: " + ROOTS),
            // Root's own, where the JVM runs as root: nothing but removing it is asked of root.
            new Posix("/tmp/pavrel-0", OWN, FILE | 0644, 0, true, 0, INITIAL, "/tmp/pavrel-0 is a file owned by root (uid 0),"
                    + " where this loader's folder should be: remove it, or " + USUAL),
            new Posix("/n/f/libPavrel.so", COPY, FILE | 0600, OTHER, true, "/n/f/libPavrel.so (rw-------) belongs to uid"
                    + " 1002, not to uid 1001, the user this JVM runs as: another user made it where this loader's copy"
                    + " should be: " + ASK),
            new Posix("/n/f/libPavrel.so", COPY, FILE | 0620, USER, true, "/n/f/libPavrel.so (rw--w----, owner uid 1001)"
                    + WRITABLE + ": make it writable by its owner only (chmod go-w /n/f/libPavrel.so), or " + USUAL),
            new Posix("/n/f/libPavrel.so", COPY, SYMBOLIC_LINK | 0777, USER, true, "/n/f/libPavrel.so is a symbolic link owned by"
                    + " uid 1001, where the library should be: remove it, or " + USUAL),
            new Posix("/n/f/libPavrel.so", COPY, FILE | 0600, USER, false, "/n/f/libPavrel.so is on the ext4 file system '/dev/vda'"
                    + " mounted on /, which this loader did not mount: the owners and modes it shows prove nothing: ask"
                    + " an administrator to unmount it, or " + USUAL),
            // A JVM that runs as the overflow uid cannot tell its own folders from anyone's; root's it can.
            new Posix("/", ABOVE, DIRECTORY | 0755, 0, true, NOBODY, INITIAL, null),
            new Posix("/home/nobody", ABOVE, DIRECTORY | 0700, NOBODY, true, NOBODY, SANDBOX, "/home/nobody (rwx------)"
                    + " belongs to uid 65534, which this JVM runs as: the overflow uid, which the kernel shows for every"
                    + " user it cannot map into this user namespace, so what it shows as this user's cannot be told from"
                    + " another user's: " + OVERFLOW_ADVICE),
            new Posix("/var/lib/nobody", ABOVE, DIRECTORY | 0700, NOBODY, true, NOBODY, INITIAL, "/var/lib/nobody"
                    + " (rwx------) belongs to uid 65534, which this JVM runs as: the overflow uid, nobody, which other"
                    + " programs run as nobody share, and which the kernel shows for owners it cannot map, so what it"
                    + " shows as this user's cannot be told from another user's: " + OVERFLOW_ADVICE),
            // Where the host's root is unmapped, an overflow-uid folder is root's where only root could have made it.
            new Posix("/home", ABOVE, DIRECTORY | 0755, NOBODY, true, USER, SANDBOX, true, null),
            new Posix("/tmp/app", ABOVE, DIRECTORY | 01777, NOBODY, true, USER, SANDBOX, false, "/tmp/app (rwxrwxrwt)"
                    + " belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM runs as: its owner could replace"
                    + " the library in it: " + USUAL),
            new Posix("/tmp/app", ABOVE, DIRECTORY | 0755, NOBODY, true, USER, SANDBOX, false, "/tmp/app (rwxr-xr-x)"
                    + " belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM runs as: its owner could replace"
                    + " the library in it: " + USUAL),
            new Posix("/x/usr", ABOVE, DIRECTORY | 0755, OTHER, true, USER, SANDBOX, true, "/x/usr (rwxr-xr-x) belongs to"
                    + " uid 1002, not to uid 1001, the user this JVM runs as: its owner could replace the library in it: "
                    + USUAL),
            // However the user is mapped: as root, the host's root shows as the overflow uid too.
            new Posix("/", ABOVE, DIRECTORY | 0755, NOBODY, true, 0, AS_ROOT, null),
            new Posix("/home/u", ABOVE, DIRECTORY | 0700, 0, true, 0, AS_ROOT, null),
            // Above the base folder, a file system root or the user mounted serves (another user's is never read).
            new Posix("/home/u/mine", ABOVE, DIRECTORY | 0700, USER, false, null),
            new Posix("/var/lib/lxcfs", ABOVE, DIRECTORY | 0755, 0, false, null),
            new Posix("/tmp/pavrel-1001", ABOVE, DIRECTORY | 01777, 0, false, null),
            new Posix("/home/u/mine", ABOVE, DIRECTORY | 0700, 0, false, 0, AS_ROOT, null),
            // A library found on java.library.path: root's or the user's, and no one else's to change.
            new Posix("/usr/lib/jni/libPavrel.so", INSTALLED, FILE | 0644, 0, true, null),
            new Posix("/home/u/lib/libPavrel.so", INSTALLED, FILE | 0755, USER, true, null),
            // Descent says who made a folder, not who owns it now: a library, and the folder it is found in, must show
            // as root's or the user's themselves, as must a folder named.
            new Posix("/usr/lib/jni/libPavrel.so", INSTALLED, FILE | 0644, NOBODY, true, USER, SANDBOX, true,
                    "/usr/lib/jni/libPavrel.so (rw-r--r--) belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM"
                    + " runs as: its owner could replace it: " + ASK),
            new Posix("/home/o/lib", NAMED, DIRECTORY | 0755, NOBODY, true, USER, SANDBOX, true, "/home/o/lib"
                    + " (rwxr-xr-x) belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM runs as: its owner could"
                    + " replace the library in it: " + USUAL),
            new Posix("/home/o", ABOVE, DIRECTORY | 0755, NOBODY, true, USER, SANDBOX, true, null),
            new Posix("/home/u/lib", NAMED, DIRECTORY | 0755, USER, true, USER, SANDBOX, true, null),
            new Posix("/usr/lib/jni", NAMED, DIRECTORY | 0755, 0, true, null),
            new Posix("/tmp", NAMED, DIRECTORY | 01777, 0, true, null),
            new Posix("/srv/shared", NAMED, DIRECTORY | 0777, 0, true, "/srv/shared (rwxrwxrwx, owner uid 0)" + WRITABLE
                    + ": " + CONTAINER),
            new Posix("/home/o/lib", NAMED, DIRECTORY | 0755, OTHER, true, "/home/o/lib (rwxr-xr-x) belongs to uid 1002,"
                    + " not to uid 1001, the user this JVM runs as: its owner could replace the library in it: " + USUAL),
            // A link on the way to a base folder chooses where the walk goes: root's or the user's, as a folder above is.
            new Posix("/lib", LINK, SYMBOLIC_LINK | 0777, 0, true, null),
            new Posix("/home/u/lib", LINK, SYMBOLIC_LINK | 0777, USER, true, null),
            new Posix("/home/u/lib", LINK, SYMBOLIC_LINK | 0777, OTHER, true, "/home/u/lib (a symbolic link) belongs to uid 1002,"
                    + " not to uid 1001, the user this JVM runs as: its owner chose where it leads, and could change that: "
                    + USUAL),
            new Posix("/lib", LINK, SYMBOLIC_LINK | 0777, NOBODY, true, USER, SANDBOX, true, null),
            new Posix("/tmp/lib", LINK, SYMBOLIC_LINK | 0777, NOBODY, true, USER, SANDBOX, false, "/tmp/lib (a symbolic link)"
                    + " belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM runs as: its owner chose where it"
                    + " leads, and could change that: " + USUAL),
            new Posix("/lib", LINK, SYMBOLIC_LINK | 0777, NOBODY, true, NOBODY, INITIAL, "/lib (rwxrwxrwx) belongs to uid 65534,"
                    + " which this JVM runs as: the overflow uid, nobody, which other programs run as nobody share, and"
                    + " which the kernel shows for owners it cannot map, so what it shows as this user's cannot be told"
                    + " from another user's: " + OVERFLOW_ADVICE),
            new Posix("/tmp/lib/libPavrel.so", INSTALLED, FILE | 0644, NOBODY, true, USER, SANDBOX, false,
                    "/tmp/lib/libPavrel.so (rw-r--r--) belongs to " + UNMAPPED + ", not to uid 1001, the user this JVM"
                    + " runs as: its owner could replace it: " + ASK),
            new Posix("/tmp/lib/libPavrel.so", INSTALLED, FILE | 0644, OTHER, true, "/tmp/lib/libPavrel.so (rw-r--r--)"
                    + " belongs to uid 1002, not to uid 1001, the user this JVM runs as: its owner could replace it: "
                    + ASK),
            new Posix("/opt/lib/libPavrel.so", INSTALLED, FILE | 0666, 0, true, "/opt/lib/libPavrel.so (rw-rw-rw-,"
                    + " owner uid 0)" + WRITABLE + ": " + ASK),
            new Posix("/usr/lib/libPavrel.so", INSTALLED, SYMBOLIC_LINK | 0777, 0, true, "/usr/lib/libPavrel.so is a symbolic"
                    + " link owned by uid 0, not a library file: " + ASK),
            new Posix("/usr/lib/libPavrel.so", INSTALLED, FILE | 0644, 0, false, null),
            // Root, as in a container, told what keeps a shared folder shared.
            new Posix("/c/tmp", ABOVE, DIRECTORY | 0777, 0, true, 0, INITIAL, "/c/tmp (rwxrwxrwx, owner uid 0)"
                    + WRITABLE + ": make it sticky, as /tmp is (chmod +t /c/tmp), or " + USUAL),
            new Posix("/c/srv", ABOVE, DIRECTORY | 0775, 0, true, 0, INITIAL, "/c/srv (rwxrwxr-x, owner uid 0)"
                    + WRITABLE + ": make it sticky, as /tmp is (chmod +t /c/srv), or " + USUAL),
            new Posix("/c/tmp/pavrel-0", OWN, DIRECTORY | 0777, 0, true, 0, INITIAL, "/c/tmp/pavrel-0 (rwxrwxrwx, owner"
                    + " uid 0)" + WRITABLE + ": make it writable by its owner only (chmod go-w /c/tmp/pavrel-0), or "
                    + USUAL),
        };
        for (Posix c : cases) {
            PosixFolderTrust trust = new PosixFolderTrust(c.thisUid(), NOBODY, c.uidMap(), MOUNTS);
            FolderRefused refused = (FolderRefused) trust.refusal(Path.of(c.path()), c.role(), c.mode(), c.owner(),
                    !c.sameFileSystem(), c.rootsAlone());
            assertEquals(c.refused(), refused == null ? null : refused.getMessage() + ": " + refused.waysAround(USUAL),
                    c::toString);
        }
    }

    @Test
    void readsWhetherTheUserNamespaceMapsTheHostsRootAndWhichUidsItMaps() {
        Object[][] cases = {  // /proc/self/uid_map, whether it maps the host's root, what 0, 1001 and 1002 are inside,
                              // what 0, 1000 and 1001 inside are outside (themselves where unmapped)
            {"         0          0 4294967295\n", true, List.of(0L, 1001L, 1002L), List.of(0L, 1000L, 1001L)},  // initial
            {"         0       1001          1\n", false, List.of(-1L, 0L, -1L),
                List.of(1001L, 1000L, 1001L)},  // unshare --map-root-user
            {"      1001       1001          1\n", false, List.of(-1L, 1001L, -1L),
                List.of(0L, 1000L, 1001L)},  // Flatpak, toolbox
            {"         0       1001          1\n         1     100000      65536\n", false,
                List.of(-1L, 0L, -1L), List.of(1001L, 100999L, 101000L)},  // a rootless container
            {"         0          0          1\n      1001       1001          1\n", true,
                List.of(0L, 1001L, -1L), List.of(0L, 1000L, 1001L)},  // bubblewrap with --uid 0 as root
            {"      1000          0          1\n", true, List.of(1000L, -1L, -1L),
                List.of(0L, 0L, 1001L)},  // the host's root as uid 1000 inside, as newuidmap can map it
            {"", false, List.of(-1L, -1L, -1L), List.of(0L, 1000L, 1001L)},
        };
        for (Object[] c : cases) {
            String uidMap = (String) c[0];
            assertEquals(List.of(c[1], c[2], c[3]), List.of(PosixFolderTrust.mapsHostRoot(uidMap), List.of(
                    PosixFolderTrust.insideUid(uidMap, 0), PosixFolderTrust.insideUid(uidMap, 1001),
                    PosixFolderTrust.insideUid(uidMap, 1002)), List.of(PosixFolderTrust.outsideUid(uidMap, 0),
                    PosixFolderTrust.outsideUid(uidMap, 1000), PosixFolderTrust.outsideUid(uidMap, 1001))), uidMap);
        }
    }

    /**
     * Nothing on a file system another user mounted is read, not even its mount point: one that never answers would hang
     * the JVM. Who is another user is read from mountinfo, as the mounter's own user namespace names them.
     */
    @Test
    void nothingOnAFileSystemAnotherUserMountedIsRead() throws IOException {
        String rootMounted = "22 1 254:0 / / rw - fuse.sshfs host:/ rw,user_id=1002,group_id=1002\n";
        String unread = " which another user mounted: this loader reads nothing there, as a file system that never"
                + " answers would hang this JVM: ask an administrator to unmount it";
        Object[][] cases = {  // mountinfo, this uid, uid_map, the path, how it is refused unread (null: it is read)
            {MOUNTS, USER, INITIAL, "/home/u/fuse", "/home/u/fuse is the fuse.sshfs file system 'host:/x' mounted on"
                    + " /home/u/fuse by uid 1002," + unread},
            {MOUNTS, USER, INITIAL, "/home/u/fuse/deeper/x", "/home/u/fuse/deeper/x is on the fuse.sshfs file system"
                    + " 'host:/x' mounted on /home/u/fuse by uid 1002," + unread},
            {MOUNTS, USER, INITIAL, "/home/u/fusex", null},
            {MOUNTS, USER, INITIAL, "/home/u", null},
            {MOUNTS, USER, INITIAL, "/home/u/mine/x", null},
            {MOUNTS, USER, INITIAL, "/var/lib/lxcfs/x", null},
            {MOUNTS, OTHER, INITIAL, "/home/u/fuse/x", null},  // the one who mounted it
            {MOUNTS, USER, SANDBOX, "/home/u/fuse", "/home/u/fuse is the fuse.sshfs file system 'host:/x' mounted on"
                    + " /home/u/fuse by uid 1002," + unread},
            {MOUNTS, USER, SANDBOX, "/home/u/mine/x", null},
            {MOUNTS, 0, AS_ROOT, "/home/u/mine/x", null},  // the user, mapped as root here
            {MOUNTS, 0, AS_ROOT, "/home/u/fuse/x", "/home/u/fuse/x is on the fuse.sshfs file system 'host:/x' mounted"
                    + " on /home/u/fuse by uid 1002," + unread},
            {rootMounted, USER, INITIAL, "/", "/ is the fuse.sshfs file system 'host:/' mounted on / by uid 1002,"
                    + unread},
            {rootMounted, USER, INITIAL, "/proc", "/proc is on the fuse.sshfs file system 'host:/' mounted on / by uid"
                    + " 1002," + unread},
            {"22 1 254:0 / / rw - ext4 /dev/vda rw\n", USER, INITIAL, "/x", null},
            // A rootless container, whose uid 1000 is 100999 outside: the mounter is the host's uid 1000, not this user.
            {"33 22 0:29 / /home/u/fuse rw - fuse.sshfs host:/x rw,user_id=1000,group_id=1000\n", 1000, ROOTLESS,
                "/home/u/fuse/x", "/home/u/fuse/x is on the fuse.sshfs file system 'host:/x' mounted on /home/u/fuse"
                    + " by uid 1000," + unread},
            {"33 22 0:29 / /home/u/fuse rw - fuse.sshfs host:/x rw,user_id=100999,group_id=100999\n", 1000,
                ROOTLESS, "/home/u/fuse/x", null},
        };
        for (Object[] c : cases) {
            PosixFolderTrust trust = new PosixFolderTrust((Integer) c[1], NOBODY, (String) c[2], (String) c[0]);
            IOException thrown = assertThrows(IOException.class, () -> trust.check(Path.of((String) c[3]), ABOVE));
            if (c[4] == null) {
                assertTrue(thrown instanceof NoSuchFileException, () -> c[3] + ": " + thrown);  // read: it is not there
            } else {
                FolderRefused refused = assertInstanceOf(FolderRefused.class, thrown, () -> c[3] + ": " + thrown);
                assertEquals(c[4], refused.withFirstWayAround(), c[3] + " with " + c[0]);
            }
        }
    }

    /** Whether a start need look further than the raw bytes of mountinfo: only where it records another mounter. */
    @Test
    void tellsFromTheRawMountinfoWhetherAnotherUserMayHaveMountedAnything() {
        Object[][] cases = {  // mountinfo, this uid, whether it records another mounter
            {"22 1 254:0 / / rw - ext4 /dev/vda rw\n", USER, false},
            {MOUNTS, USER, true},
            {"34 22 0:30 / /x rw - fuse.lxcfs lxcfs rw,user_id=0,group_id=0\n", USER, false},
            {"33 22 0:29 / /x rw - fuse.sshfs me:/x rw,user_id=1001,group_id=1001\n", USER, false},
            {"33 22 0:29 / /x rw - fuse.sshfs me:/x rw,user_id=1001,group_id=1001\n", OTHER, true},
            {"33 22 0:29 / /x rw - fuse.sshfs me:/x rw,user_id=10010\n", USER, true},
            {"33 22 0:29 / /x rw - fuse.odd x rw,user_id=\n", USER, true},  // a mounter unread: unknown, so looked at
            {"33 22 0:29 / /x rw - fuse.sshfs me:/x rw,user_id=1001", USER, false},  // its last bytes
            {"", USER, false},
        };
        for (Object[] c : cases) {
            assertEquals(c[2], PosixFolderTrust.recordsAnotherMounter(((String) c[0]).getBytes(StandardCharsets.UTF_8),
                    (Integer) c[1]), (String) c[0]);
        }
    }

    /**
     * Where root is unmapped, a folder of the overflow uid's counts as root's by descent: below root's alone, not below
     * the user's own, though no one else may write in either; and only on the way, where a relative link in it leads on,
     * not where a link to "." names it. A relative link leaves the walk in the folder that holds it, whatever its own
     * mode.
     */
    @Test
    void inASandboxTheOverflowUidCountsAsRootsOnlyBelowRoots(@TempDir Path temp) throws IOException {
        Path users = Files.createDirectory(temp.resolve("users"));
        Path belowTheUsers = Files.createDirectory(users.resolve("overflow"));
        Path belowRoots = Files.createDirectory(temp.resolve("overflow"));
        Path rootsLink = Files.createSymbolicLink(temp.resolve("link"), Path.of("overflow"));
        Path inner = Files.createDirectory(belowRoots.resolve("inner"));
        for (Path folder : List.of(temp, users, belowTheUsers, belowRoots, inner)) {
            Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwxr-xr-x"));
        }
        Files.setAttribute(users, "unix:uid", 1001);
        Files.setAttribute(belowTheUsers, "unix:uid", NOBODY);
        Files.setAttribute(belowRoots, "unix:uid", NOBODY);
        Path toInner = Files.createSymbolicLink(belowRoots.resolve("toInner"), Path.of("inner"));
        Path toItself = Files.createSymbolicLink(belowRoots.resolve("toItself"), Path.of("."));
        PosixFolderTrust trust = new PosixFolderTrust(1001, NOBODY, SANDBOX, "");
        assertEquals(belowRoots, trust.trustedFolder(belowRoots, ABOVE, true));
        assertEquals(belowRoots, trust.trustedFolder(rootsLink, ABOVE, true));
        assertEquals(inner, trust.trustedFolder(toInner, NAMED, true));
        for (IOException refused : List.of(assertThrows(IOException.class, () -> trust.trustedFolder(belowTheUsers, ABOVE,
                true)), assertThrows(IOException.class, () -> trust.trustedFolder(belowRoots, NAMED, true)),
                assertThrows(IOException.class, () -> trust.trustedFolder(toItself, NAMED, true)))) {
            assertTrue(refused.getMessage().matches(".* \\(rwxr-xr-x\\) belongs to uid 65534 \\(the overflow uid.*"),
                    refused::getMessage);
        }
    }

    /**
     * The path a setting names is walked as the system resolves it, link by link: each link root's or the user's, as a
     * folder is, then followed to where it leads, a relative one from the folder that holds it and .. from where a link
     * led; another user's link is refused, however it is reached.
     */
    @Test
    void theWalkFollowsTheLinksRootAndTheUserMadeAndNoOneElses(@TempDir Path temp) throws IOException {
        Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path real = Files.createDirectories(temp.resolve("real/inner"));
        Path links = Files.createDirectory(temp.resolve("links"));
        for (Path folder : List.of(real.getParent(), real, links)) {
            Files.setAttribute(folder, "unix:uid", USER);
            Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString("rwx------"));
        }
        Object[][] linksMade = {  // the link, whose it is, where it leads
            {"own", USER, real.toString()}, {"roots", 0, real.toString()}, {"theirs", OTHER, real.toString()},
            {"relative", USER, "../real/inner"}, {"toTheirs", USER, "theirs"}, {"loop", USER, "loop2"},
            {"loop2", USER, "loop"}, {"dangling", USER, "../real/made"},
        };
        for (Object[] link : linksMade) {
            Path made = Files.createSymbolicLink(links.resolve((String) link[0]), Path.of((String) link[2]));
            Files.setAttribute(made, "unix:uid", link[1], LinkOption.NOFOLLOW_LINKS);
        }
        for (int i = 0; i <= 40; i++) {  // chain0 to chain40, then the real folder: from chain1, the 40 the system follows
            Path made = Files.createSymbolicLink(links.resolve("chain" + i), i == 40 ? real : Path.of("chain" + (i + 1)));
            Files.setAttribute(made, "unix:uid", USER, LinkOption.NOFOLLOW_LINKS);
        }
        String theirs = links.resolve("theirs") + " (a symbolic link) belongs to uid 1002, not to uid 1001, the user"
                + " this JVM runs as: its owner chose where it leads, and could change that";
        Object[][] cases = {  // the folder named, below the links' folder; its real path, or why it is refused
            {"own", real},
            {"roots/x", real.resolve("x")},
            {"relative", real},
            {"relative/../x", real.getParent().resolve("x")},  // .. from where the link led, as the system takes it
            {"own/./x", real.resolve("x")},
            {"own/..", real.getParent()},
            {"own/.", real},
            {"dangling", real.getParent().resolve("made")},  // made where it leads
            {"theirs", theirs},
            {"toTheirs/x", theirs},
            {"loop", links.resolve("loop") + " leads through more than 40 links, as a loop of links does"},
            {"chain1", real},
            {"chain0", links.resolve("chain0") + " leads through more than 40 links, as a loop of links does"},
        };
        for (Object[] c : cases) {
            PosixFolderTrust trust = new PosixFolderTrust(USER, NOBODY, INITIAL, "");
            Path named = links.resolve((String) c[0]);
            if (c[1] instanceof Path) {
                assertEquals(c[1], trust.trustedFolder(named, NAMED, true), named::toString);
            } else {
                IOException refused = assertThrows(IOException.class, () -> trust.trustedFolder(named, NAMED, true));
                assertEquals(c[1], refused.getMessage(), named::toString);
            }
        }
        // The folder a library was found in, walked as a named one: removed since it was found, it is said so.
        IOException gone = assertThrows(IOException.class, () -> new PosixFolderTrust(USER, NOBODY, INITIAL, "")
                .trustedLibrary(links.resolve("gone/libPavrel.so")));
        assertEquals(links.resolve("gone") + " was removed meanwhile", gone.getMessage());
    }

    /**
     * Another JVM may make a missing folder between the look and the make: it is then taken as found, and checked; one
     * removed between the make and the look again is named, for the caller to try again, not made over and over.
     */
    @Test
    void aFolderMadeOrRemovedMeanwhileIsCheckedAsItIsThen(@TempDir Path temp) throws IOException {
        Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rwxr-xr-x"));
        PosixFolderTrust posix = new PosixFolderTrust(0, NOBODY, INITIAL, "");
        for (boolean removed : new boolean[] {false, true}) {
            List<Path> made = new ArrayList<>();
            FolderTrust trust = new FolderTrust() {
                @Override
                boolean check(Path path, int role) throws IOException {
                    return posix.check(path, role);
                }

                @Override
                boolean mayHang() {
                    return false;
                }

                @Override
                Path linkTarget(Path link) throws IOException {
                    return posix.linkTarget(link);
                }

                @Override
                void createPrivateFolder(Path folder) throws IOException {
                    made.add(folder);
                    assertEquals(1, made.size(), "made again");
                    if (!removed) {  // by another JVM, a moment before this one
                        Files.createDirectory(folder);
                        throw new FileAlreadyExistsException(folder.toString());
                    }
                }

                @Override
                void makePrivate(Path file) {}

                @Override
                String userId() {
                    return "0";
                }

                @Override
                IOException someoneElsesEntry(Path copy) {
                    return null;
                }
            };
            Path named = temp.resolve(removed ? "removed" : "made");
            if (removed) {
                assertThrows(NoSuchFileException.class, () -> trust.trustedFolder(named, ABOVE, true));
            } else {
                assertEquals(named, trust.trustedFolder(named, ABOVE, true));
            }
        }
    }

    @Test
    void namesTheMountAPathIsOn() {
        Mounts mounts = new Mounts(MOUNTS);
        Object[][] cases = {  // path, description, keeps modes, is a mount point
            {"/", "the ext4 file system '/dev/vda' mounted on /", true, true},
            {"/home/u", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/tmp/pavrel-1001", "the tmpfs file system 'pavrel' mounted on /tmp/pavrel-1001", true, true},
            {"/tmp/pavrel-1001/abc", "the tmpfs file system 'pavrel' mounted on /tmp/pavrel-1001", true, false},
            {"/tmp/pavrel-10011", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/media/usb stick/x", "the vfat file system '/dev/sdb1' mounted on /media/usb stick", false, false},
            {"/home/u/fuse", "the fuse.sshfs file system 'host:/x' mounted on /home/u/fuse by uid 1002", true, true},
            {"/media/windows/x", "the fuseblk file system '/dev/sdc1' mounted on /media/windows by uid 0", false, false},
        };
        for (Object[] c : cases) {
            String path = (String) c[0];
            assertEquals(List.of(c[1], c[2], c[3]), List.of(mounts.describe(path), mounts.keepsModes(path),
                    mounts.isMountPoint(path)), path);
        }
        assertEquals("a file system this JVM cannot name", new Mounts("").describe("/x"));
        assertFalse(new Mounts("31 22 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n").keepsModes("/media/usb/x"));  // the first
        assertEquals("the tmpfs file system 'ab' mounted on /a/b", new Mounts("1 0 0:1 / /a/b rw - tmpfs ab rw\n"
                + "2 0 0:2 / /a rw - tmpfs a rw\n").describe("/a/b/x"));  // the deepest, though listed first
    }

    /**
     * mountinfo's own ways: octal escapes anywhere in a field, several file systems mounted on one point (the last
     * listed is the one seen), and the deepest mount point above a path.
     */
    @Test
    void readsMountinfoAsTheKernelWritesIt() {
        Mounts mounts = new Mounts(String.join("\n", MOUNTS,
                "40 22 0:40 / /srv/two rw - tmpfs first rw",
                "41 40 0:41 / /srv/two rw - fuse.sshfs second: rw,user_id=1003,group_id=1003",
                "42 32 0:42 / /home/u/fuse/inner rw - tmpfs inner rw",
                "43 22 0:43 / /media/stick\\040 rw - vfat /dev/sdc1\\011x rw",
                "44 22 0:44 / /opt/a/b rw - tmpfs ab rw",
                "45 22 0:45 / /opt/a rw - tmpfs a rw",
                "46 22 0:46 / /srv/odd rw master:1",  // no separator: not a mount this reads
                "47 22 - /",  // cut short
                "48 22 0:48 / /srv/end rw - tmpfs",  // cut short after the separator
                "57 22 0:57 / /srv/short rw - tmpfs short",  // cut short before the options
                "49 22 0:49 / /media/Cl\ufffd rw - vfat /dev/sdd1 rw",  // a name this JVM could not decode
                "50 22 0:50 / /srv/odd\\9x rw - fuse.odd odd rw,user_id=x",  // no escape; a mounter no kernel writes
                "51 22 0:51 / /srv/cut\\04 rw - tmpfs cut rw",  // an escape cut short by the field's end
                "58 22 0:58 / /srv/d\\811\\181\\118 rw - tmpfs d rw",  // no escapes: a digit in each that is not octal
                "52 22 8:49 / /media/floppy rw - msdos /dev/sdd1 rw",
                "53 22 8:50 / /media/card rw - exfat /dev/sdd2 rw",
                "54 22 8:51 / /media/old rw - ntfs /dev/sdd3 rw",
                "55 22 8:52 / /media/new rw - ntfs3 /dev/sdd4 rw",
                "56 22 0:56 / /media/sf_host rw - vboxsf host rw",
                ""));
        Object[][] cases = {  // path, description, keeps modes, is a mount point
            {"/srv/two", "the fuse.sshfs file system 'second:' mounted on /srv/two by uid 1003", true, true},
            {"/home/u/fuse/inner/x", "the tmpfs file system 'inner' mounted on /home/u/fuse/inner", true, false},
            {"/home/u/fuse/x", "the fuse.sshfs file system 'host:/x' mounted on /home/u/fuse by uid 1002", true,
                false},
            {"/media/stick ", "the vfat file system '/dev/sdc1\tx' mounted on /media/stick ", false, true},
            {"/media/stick", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/var/lib/lxcfs", "the fuse.lxcfs file system 'lxcfs' mounted on /var/lib/lxcfs by uid 0", true, true},
            {"/opt/a/b/x", "the tmpfs file system 'ab' mounted on /opt/a/b", true, false},
            {"/srv/odd", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/srv/end", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/srv/d\\811\\181\\118", "the tmpfs file system 'd' mounted on /srv/d\\811\\181\\118", true, true},
            {"/srv/short", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/media/Cl", "the ext4 file system '/dev/vda' mounted on /", true, false},
            {"/srv/odd\\9x", "the fuse.odd file system 'odd' mounted on /srv/odd\\9x by uid " + Long.MAX_VALUE, true, true},
            {"/srv/cut\\04", "the tmpfs file system 'cut' mounted on /srv/cut\\04", true, true},
            {"/media/floppy/x", "the msdos file system '/dev/sdd1' mounted on /media/floppy", false, false},
            {"/media/card/x", "the exfat file system '/dev/sdd2' mounted on /media/card", false, false},
            {"/media/old/x", "the ntfs file system '/dev/sdd3' mounted on /media/old", false, false},
            {"/media/new/x", "the ntfs3 file system '/dev/sdd4' mounted on /media/new", false, false},
            {"/media/sf_host/x", "the vboxsf file system 'host' mounted on /media/sf_host", false, false},
        };
        for (Object[] c : cases) {
            String path = (String) c[0];
            assertEquals(List.of(c[1], c[2], c[3]), List.of(mounts.describe(path), mounts.keepsModes(path),
                    mounts.isMountPoint(path)), path);
        }
        String[][] below = {{"/tmp", "/"}, {"/tmp", "/tmp"}, {"/tmp/x", "/tmp"}, {"/tmpx", "/tmp"}, {"/tm", "/tmp"},
            {"/", "/tmp"}};
        boolean[] isBelow = {true, true, true, false, false, false};
        for (int i = 0; i < below.length; i++) {
            assertEquals(isBelow[i], Mounts.isAtOrBelow(below[i][0], below[i][1]), String.join(" below ", below[i]));
        }
    }

    private static final String IVAN = "PC\\ivan";
    private static final String OLGA = "PC\\olga";
    private static final Set<AclEntryPermission> FULL = WindowsAcls.FULL_CONTROL;
    private static final String AUTHENTICATED = WindowsAcls.AUTHENTICATED_USERS;

    /**
     * What a Windows JVM reads of an entry: a folder, a file, or a reparse point, which LINKS_ELSEWHERE where it is a
     * junction, and not where it is a cloud placeholder, which JDK 17 to 25 show as a folder and JDK 26 as neither, or
     * a volume mounted in a folder; and whether it is a VOLUME_ROOT, as its file store shows it.
     */
    record Kind(boolean isDirectory, boolean isRegularFile, boolean isOther, boolean linksElsewhere, boolean volumeRoot)
            implements BasicFileAttributes {
        static final Kind FOLDER = new Kind(true, false, false, false, false);
        static final Kind VOLUME_ROOT = new Kind(true, false, false, false, true);
        static final Kind DLL = new Kind(false, true, false, false, false);
        static final Kind JUNCTION = new Kind(true, false, true, true, false);
        static final Kind SYMBOLIC_LINK = new Kind(false, false, false, true, false);
        static final Kind PLACEHOLDER = new Kind(true, false, true, false, false);
        static final Kind PLACEHOLDER_ON_JDK_26 = new Kind(false, false, true, false, false);
        static final Kind MOUNTED_VOLUME = new Kind(true, false, true, false, true);

        @Override
        public boolean isSymbolicLink() {
            return !isDirectory && !isRegularFile && !isOther;
        }

        @Override
        public FileTime lastModifiedTime() {
            return FileTime.fromMillis(0);
        }

        @Override
        public FileTime lastAccessTime() {
            return lastModifiedTime();
        }

        @Override
        public FileTime creationTime() {
            return lastModifiedTime();
        }

        @Override
        public long size() {
            return 0;
        }

        @Override
        public Object fileKey() {
            return null;
        }
    }

    record Windows(String path, int role, Kind kind, String owner, List<AclEntry> acl, String refused) {}

    private static final String NEITHER_LINK_NOR_JUNCTION = " is a reparse point that is neither a link nor a junction (a"
            + " cloud placeholder, a volume mounted in a folder, ...), whose permissions here may not show all who could"
            + " replace the library: ";

    private static final WindowsFolderTrust TRUST = new WindowsFolderTrust(new Principal(IVAN), Set.of(
            new Principal(SYSTEM), new Principal(ADMINISTRATORS), new Principal(TRUSTED_INSTALLER)));

    @Test
    void windowsTrustsOnlyWhatNoOneButTheUserAndTheAdministratorsCanChange() throws Exception {
        AclEntry system = entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT);
        AclEntry administrators = entry(ALLOW, ADMINISTRATORS, FULL, FILE_INHERIT, DIRECTORY_INHERIT);
        AclEntry ivan = entry(ALLOW, IVAN, FULL, FILE_INHERIT, DIRECTORY_INHERIT);
        AclEntry usersRead = entry(ALLOW, USERS, READ_AND_EXECUTE, FILE_INHERIT, DIRECTORY_INHERIT);
        AclEntry creatorOwner = entry(ALLOW, CREATOR_OWNER, FULL, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY);
        Windows[] cases = {
            // C:\ itself: Authenticated Users may make folders in it, and modify what is below, which they do not own.
            new Windows("C:\\", ABOVE, Kind.FOLDER, TRUSTED_INSTALLER, List.of(system, administrators,
                    usersRead, entry(ALLOW, AUTHENTICATED, EnumSet.of(AclEntryPermission.APPEND_DATA)),
                    entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY)), null),
            // A folder a user makes in C:\ inherits that Modify: every other user may rename it.
            new Windows("C:\\Games", ABOVE, Kind.FOLDER, IVAN, List.of(system, administrators, usersRead,
                    entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT), creatorOwner),
                    "C:\\Games lets NT AUTHORITY\\Authenticated Users delete or rename it: they could replace the"
                            + " library: take that right away (the folder's Properties, Security), or " + USUAL),
            // %ProgramData% lets every user make files and folders in it and below, and no more.
            new Windows("C:\\ProgramData", ABOVE, Kind.FOLDER, SYSTEM, List.of(system, administrators, creatorOwner,
                    usersRead, entry(ALLOW, USERS, CREATE, DIRECTORY_INHERIT)), null),
            new Windows("C:\\ProgramData\\pavrel-1a2b3c4d", OWN, Kind.FOLDER, IVAN, List.of(system, administrators, ivan,
                    usersRead, entry(ALLOW, USERS, CREATE, DIRECTORY_INHERIT)), null),
            new Windows("C:\\Users\\ivan\\AppData\\Local", ABOVE, Kind.FOLDER, SYSTEM, List.of(system, administrators,
                    ivan), null),
            new Windows("D:\\shared", ABOVE, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, EVERYONE, FULL)),
                    "D:\\shared lets Everyone delete or rename it: they could replace the library: take that right away"
                            + " (the folder's Properties, Security), or " + USUAL),
            new Windows("D:\\p\\abc", OWN, Kind.FOLDER, IVAN, List.of(entry(DENY, EVERYONE, FULL), ivan), null),
            new Windows("D:\\p\\abc", OWN, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, EVERYONE, FULL,
                    DIRECTORY_INHERIT, INHERIT_ONLY)), null),
            new Windows("D:\\p\\abc", OWN, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.DELETE_CHILD))), "D:\\p\\abc lets PC\\olga delete or rename what is in"
                    + " it: they could replace the library: take that right away (the folder's Properties, Security), or "
                    + USUAL),
            new Windows("D:\\p\\abc", OWN, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, OLGA, EnumSet.noneOf(
                    AclEntryPermission.class))), "D:\\p\\abc grants PC\\olga rights this JVM cannot read, which may let"
                    + " them replace the library: " + USUAL),
            new Windows("C:\\ProgramData\\pavrel-1a2b3c4d", OWN, Kind.SYMBOLIC_LINK, IVAN, List.of(ivan),
                    "C:\\ProgramData\\pavrel-1a2b3c4d is a junction or a link, where this loader's folder should be: the"
                            + " library could be loaded from elsewhere than checked: remove it, or " + USUAL),
            // Above the base folder the walk follows the real path: a junction there was resolved before it was read.
            new Windows("C:\\Users\\ivan\\Games", ABOVE, Kind.JUNCTION, IVAN, List.of(ivan), null),
            // The link itself, read where the walk met it: who may rewrite it, or owns it, could point it elsewhere.
            new Windows("C:\\Users\\ivan\\Games", LINK, Kind.JUNCTION, IVAN, List.of(ivan, usersRead), null),
            new Windows("C:\\Users\\ivan\\Games", LINK, Kind.JUNCTION, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.WRITE_DATA))), "C:\\Users\\ivan\\Games lets PC\\olga write in it:"
                    + " they could replace the library: take that right away (the folder's Properties, Security), or "
                    + USUAL),
            new Windows("C:\\Users\\ivan\\Games", LINK, Kind.SYMBOLIC_LINK, OLGA, List.of(ivan), "C:\\Users\\ivan"
                    + "\\Games belongs to PC\\olga, not to PC\\ivan, the user this JVM runs as: its owner chose where it"
                    + " leads, and could change that: " + USUAL),
            new Windows("C:\\ProgramData\\pavrel-1a2b3c4d", OWN, Kind.JUNCTION, IVAN, List.of(ivan),
                    "C:\\ProgramData\\pavrel-1a2b3c4d is a junction or a link, where this loader's folder should be: the"
                            + " library could be loaded from elsewhere than checked: remove it, or " + USUAL),
            new Windows("C:\\ProgramData\\pavrel-1a2b3c4d", OWN, Kind.FOLDER, OLGA, List.of(system, administrators,
                    entry(ALLOW, OLGA, FULL)), "C:\\ProgramData\\pavrel-1a2b3c4d belongs to PC\\olga, not to PC\\ivan,"
                    + " the user this JVM runs as: another user made it where this loader's folder should be: " + ASK),
            // Its owner may change its ACL, whatever the ACL says.
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, OLGA, List.of(ivan), "D:\\p\\abc\\Pavrel.dll belongs"
                    + " to PC\\olga, not to PC\\ivan, the user this JVM runs as: another user made it where this loader's"
                    + " copy should be: " + ASK),
            new Windows("D:\\theirs", ABOVE, Kind.FOLDER, OLGA, List.of(entry(ALLOW, OLGA, FULL)), "D:\\theirs belongs to"
                    + " PC\\olga, not to PC\\ivan, the user this JVM runs as: its owner could replace the library in it: "
                    + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, usersRead), null),
            // Java shows a null DACL, which lets everyone do anything, as no entries at all.
            new Windows("E:\\stick", ABOVE, Kind.FOLDER, IVAN, List.of(), "E:\\stick shows no permissions, as on a file"
                    + " system that keeps none (such as FAT32 or exFAT), where any user could replace the library: " + USUAL),
            // Made by this user running elevated: Administrators own it, and may.
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, ADMINISTRATORS, List.of(system, administrators,
                    entry(ALLOW, IVAN, READ_AND_EXECUTE)), null),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, entry(ALLOW, USERS,
                    EnumSet.of(AclEntryPermission.WRITE_DATA))), "D:\\p\\abc\\Pavrel.dll lets BUILTIN\\Users write in it:"
                    + " they could replace the library: take that right away (the folder's Properties, Security), or "
                    + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.WRITE_ACL))), "D:\\p\\abc\\Pavrel.dll lets PC\\olga change its"
                    + " permissions: they could replace the library: take that right away (the folder's Properties,"
                    + " Security), or " + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.DELETE))), "D:\\p\\abc\\Pavrel.dll lets PC\\olga delete or rename"
                    + " it: they could replace the library: take that right away (the folder's Properties, Security), or "
                    + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.WRITE_OWNER))), "D:\\p\\abc\\Pavrel.dll lets PC\\olga take"
                    + " ownership of it: they could replace the library: take that right away (the folder's Properties,"
                    + " Security), or " + USUAL),
            // A Pavrel.dll found on PATH: an installer's, or the user's own, and no one else's to change.
            new Windows("C:\\Program Files\\App\\Pavrel.dll", INSTALLED, Kind.DLL, TRUSTED_INSTALLER, List.of(system,
                    administrators, usersRead), null),
            new Windows("C:\\Tools\\Pavrel.dll", INSTALLED, Kind.DLL, ADMINISTRATORS, List.of(system, administrators,
                    entry(ALLOW, AUTHENTICATED, MODIFY)), "C:\\Tools\\Pavrel.dll lets " + AUTHENTICATED + " write in it:"
                    + " they could replace the library: " + USUAL),
            new Windows("C:\\Tools\\Pavrel.dll", INSTALLED, Kind.DLL, OLGA, List.of(system, administrators, usersRead),
                    "C:\\Tools\\Pavrel.dll belongs to PC\\olga, not to PC\\ivan, the user this JVM runs as: its owner"
                    + " could replace it: " + ASK),
            new Windows("C:\\Tools\\Pavrel.dll", INSTALLED, Kind.JUNCTION, ADMINISTRATORS, List.of(system), "C:\\Tools"
                    + "\\Pavrel.dll is a junction or a link, not a library file: the library could be loaded from elsewhere"
                    + " than checked: remove it, or " + USUAL),
            // A drive's root (D:\\, which this Linux JVM can only show as /), as formatting gives it: Modify for
            // Authenticated Users; but no one can delete or rename a root.
            new Windows("/", ABOVE, Kind.VOLUME_ROOT, SYSTEM, List.of(system, administrators, usersRead,
                    entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT)), null),
            new Windows("/", ABOVE, Kind.VOLUME_ROOT, SYSTEM, List.of(system, administrators, entry(ALLOW, AUTHENTICATED,
                    EnumSet.of(AclEntryPermission.DELETE_CHILD))), "/ lets " + AUTHENTICATED + " delete or rename what is"
                    + " in it: they could replace the library: " + USUAL),
            // A drive subst or a share's mapped folder makes: its root is a folder on a volume, which others may rename.
            new Windows("/", ABOVE, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, AUTHENTICATED, MODIFY)), "/ lets "
                    + AUTHENTICATED + " delete or rename it (a drive that subst or a mapped folder of a share makes, not"
                    + " a volume's root, which no one could rename): they could replace the library: take that right"
                    + " away (the folder's Properties, Security), or " + USUAL),
            new Windows("/", ABOVE, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, AUTHENTICATED,
                    EnumSet.of(AclEntryPermission.DELETE_CHILD))), "/ lets " + AUTHENTICATED + " delete or rename what is"
                    + " in it: they could replace the library: take that right away (the folder's Properties, Security),"
                    + " or " + USUAL),
            // Only a root above may let others delete it: one of the loader's own folders may not, whatever it is.
            new Windows("/", OWN, Kind.VOLUME_ROOT, IVAN, List.of(ivan, entry(ALLOW, AUTHENTICATED, MODIFY)), "/ lets "
                    + AUTHENTICATED + " delete or rename it: they could replace the library: take that right away (the"
                    + " folder's Properties, Security), or " + USUAL),
            // A folder a setting names is trusted as one above is: a drive's root, where it is one, too.
            new Windows("/", NAMED, Kind.VOLUME_ROOT, SYSTEM, List.of(system, administrators, usersRead,
                    entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT)), null),
            new Windows("D:\\games", NAMED, Kind.FOLDER, OLGA, List.of(entry(ALLOW, OLGA, FULL)), "D:\\games belongs"
                    + " to PC\\olga, not to PC\\ivan, the user this JVM runs as: its owner could replace the library in"
                    + " it: " + USUAL),
            // A volume mounted in a folder: the root of that volume, reached through no link.
            new Windows("C:\\Games\\vhd", ABOVE, Kind.MOUNTED_VOLUME, SYSTEM, List.of(system, administrators, usersRead,
                    entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT)), null),
            new Windows("C:\\Games\\vhd", ABOVE, Kind.MOUNTED_VOLUME, SYSTEM, List.of(system, administrators,
                    entry(ALLOW, AUTHENTICATED, EnumSet.of(AclEntryPermission.WRITE_ACL))), "C:\\Games\\vhd lets "
                    + AUTHENTICATED + " change its permissions: they could replace the library: " + USUAL),
            new Windows("D:\\games", ABOVE, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, AUTHENTICATED, MODIFY)),
                    "D:\\games lets " + AUTHENTICATED + " delete or rename it: they could replace the library: take that"
                    + " right away (the folder's Properties, Security), or " + USUAL),
            // OneDrive's placeholders: its other editors are in the cloud, not in the ACL.
            new Windows("C:\\Users\\ivan\\OneDrive\\games", ABOVE, Kind.PLACEHOLDER, IVAN, List.of(ivan), "C:\\Users"
                    + "\\ivan\\OneDrive\\games" + NEITHER_LINK_NOR_JUNCTION + USUAL),
            new Windows("C:\\Users\\ivan\\OneDrive\\games\\abc", OWN, Kind.PLACEHOLDER_ON_JDK_26, IVAN,
                    List.of(ivan), "C:\\Users\\ivan\\OneDrive\\games\\abc" + NEITHER_LINK_NOR_JUNCTION + USUAL),
            // Another principal may take the folder over, or append to the copy.
            new Windows("D:\\games", ABOVE, Kind.FOLDER, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.WRITE_OWNER))), "D:\\games lets PC\\olga take ownership of it: they"
                    + " could replace the library: take that right away (the folder's Properties, Security), or " + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.DLL, IVAN, List.of(ivan, entry(ALLOW, OLGA,
                    EnumSet.of(AclEntryPermission.APPEND_DATA))), "D:\\p\\abc\\Pavrel.dll lets PC\\olga append to it:"
                    + " they could replace the library: take that right away (the folder's Properties, Security), or "
                    + USUAL),
            new Windows("D:\\p\\abc\\Pavrel.dll", COPY, Kind.FOLDER, IVAN, List.of(ivan), "D:\\p\\abc\\Pavrel.dll is a"
                    + " folder owned by PC\\ivan, where the library should be: remove it, or " + USUAL),
        };
        for (Windows c : cases) {
            FolderRefused refused = (FolderRefused) TRUST.refusal(Path.of(c.path()), c.role(), c.kind(),
                    c.kind().linksElsewhere(), c.kind().volumeRoot(), new Principal(c.owner()), c.acl());
            assertEquals(c.refused(), refused == null ? null : refused.getMessage() + ": " + refused.waysAround(USUAL),
                    c::toString);
        }
    }

    /**
     * What a parent passes on to a folder made in it, which holds it from its first instant: entries that apply to
     * folders made below, inherit-only or not; CREATOR OWNER, with generic rights alone (which Java shows as none),
     * stands for the folder's maker.
     */
    @Test
    void windowsMakesNoFolderWhereItsParentPassesOnARightToReplaceIt() throws Exception {
        Object[][] cases = {  // the parent, its ACL, what refusing to make a folder in it says
            {"C:\\", List.of(entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT),
                entry(ALLOW, CREATOR_OWNER, Set.of(), FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY),
                entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY)),
                "C:\\ passes on to the folders made in it a right for " + AUTHENTICATED + " to delete or rename it, which"
                + " a handle opened at once keeps after this loader has made the folder its own: make the folder"
                + " yourself, take that right away from it (its Properties, Security), and name it, or " + USUAL},
            {"C:\\ProgramData", List.of(entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT),
                entry(ALLOW, CREATOR_OWNER, Set.of(), FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY),
                entry(ALLOW, USERS, READ_AND_EXECUTE, FILE_INHERIT, DIRECTORY_INHERIT),
                entry(ALLOW, USERS, CREATE, DIRECTORY_INHERIT)), null},
            {"C:\\Users\\ivan\\AppData\\Local", List.of(entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT),
                entry(ALLOW, IVAN, FULL, FILE_INHERIT, DIRECTORY_INHERIT)), null},
            {"D:\\shared", List.of(entry(ALLOW, IVAN, FULL), entry(ALLOW, OLGA, EnumSet.of(AclEntryPermission.WRITE_ACL),
                DIRECTORY_INHERIT)), "D:\\shared passes on to the folders made in it a right for PC\\olga to change its"
                + " permissions, which a handle opened at once keeps after this loader has made the folder its own: make"
                + " the folder yourself, take that right away from it (its Properties, Security), and name it, or "
                + USUAL},
            {"D:\\files", List.of(entry(ALLOW, IVAN, FULL), entry(ALLOW, OLGA, FULL, FILE_INHERIT)), null},
            // Generic rights, which Java shows as none, may be full control.
            {"D:\\generic", List.of(entry(ALLOW, IVAN, FULL), entry(ALLOW, OLGA, Set.of(), DIRECTORY_INHERIT,
                INHERIT_ONLY)), "D:\\generic passes on to the folders made in it rights for PC\\olga this JVM cannot"
                + " read, which may let them replace the folder, and which a handle opened at once keeps after this"
                + " loader has made the folder its own: make the folder yourself, take those rights away from it (its"
                + " Properties, Security), and name it, or " + USUAL},
            // CREATOR OWNER's entry becomes the folder's maker's: this user's, whatever rights it carries.
            {"D:\\creator", List.of(entry(ALLOW, IVAN, FULL), entry(ALLOW, CREATOR_OWNER, MODIFY, FILE_INHERIT,
                DIRECTORY_INHERIT, INHERIT_ONLY)), null},
            {"D:\\denied", List.of(entry(ALLOW, IVAN, FULL), entry(DENY, OLGA, FULL, DIRECTORY_INHERIT)), null},
            {"D:\\mine", List.of(entry(ALLOW, IVAN, FULL), entry(ALLOW, OLGA, FULL)), null},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            FolderRefused refused = (FolderRefused) TRUST.passedOnRefusal(Path.of((String) c[0]), (List<AclEntry>) c[1]);
            assertEquals(c[2], refused == null ? null : refused.getMessage() + ": " + refused.waysAround(USUAL),
                    (String) c[0]);
        }
    }

    /**
     * Who administers Windows: the owner of System32 and whoever may add files to it, not whoever may only read it; and
     * the user: the token's, where the JDK shows it, and the owner the files it makes get, where that differs (as
     * Administrators, running elevated); the first names the user.
     */
    @Test
    void windowsFindsTheAdministratorsAndTheUser() {
        List<AclEntry> system32 = List.of(entry(ALLOW, TRUSTED_INSTALLER, FULL, DIRECTORY_INHERIT),
                entry(ALLOW, SYSTEM, MODIFY), entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY),
                entry(ALLOW, ADMINISTRATORS, MODIFY), entry(ALLOW, USERS, READ_AND_EXECUTE, FILE_INHERIT,
                DIRECTORY_INHERIT), entry(ALLOW, CREATOR_OWNER, FULL, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY),
                entry(DENY, OLGA, FULL));
        assertEquals(Set.of(new Principal(TRUSTED_INSTALLER), new Principal(SYSTEM), new Principal(ADMINISTRATORS)),
                WindowsFolderTrust.administratorsOf(new Principal(TRUSTED_INSTALLER), system32));
        assertEquals(Set.of(new Principal(TRUSTED_INSTALLER), new Principal(SYSTEM), new Principal(ADMINISTRATORS)),
                WindowsFolderTrust.administratorsOf(new Principal(TRUSTED_INSTALLER), system32.subList(1,
                        system32.size())), "its owner, whatever its ACL");
        Principal ivan = new Principal(IVAN);
        Principal administrators = new Principal(ADMINISTRATORS);
        Object[][] cases = {  // the token's user, the owner of the files made, the user as found
            {ivan, ivan, List.of(ivan)},
            {ivan, administrators, List.of(ivan, administrators)},
            {null, ivan, List.of(ivan)},
            {null, administrators, List.of(administrators)},
        };
        for (Object[] c : cases) {
            assertEquals(c[2], WindowsFolderTrust.usersOf((Principal) c[0], (Principal) c[1]), Arrays.toString(c));
        }
    }

    /**
     * A reparse point links elsewhere where its real path is another, as a junction's or a link's is, and does not where
     * it is the path itself, as a cloud placeholder's is; what is no reparse point links nowhere.
     */
    @Test
    void windowsTellsLinksFromPlaceholdersByTheirRealPath(@TempDir Path temp) throws Exception {
        Path folder = Files.createDirectory(temp.resolve("folder"));
        Path link = Files.createSymbolicLink(temp.resolve("link"), folder);
        Path dangling = Files.createSymbolicLink(temp.resolve("dangling"), temp.resolve("nowhere"));
        Object[][] cases = {  // the path, what the JVM reads of it, whether it links elsewhere
            {folder, Kind.FOLDER, false},
            {folder, Kind.PLACEHOLDER, false},
            {folder, Kind.PLACEHOLDER_ON_JDK_26, false},
            {link, Kind.JUNCTION, true},
            {link, Kind.SYMBOLIC_LINK, true},
            {dangling, Kind.SYMBOLIC_LINK, true},
            {link, Kind.FOLDER, false},  // not read as a reparse point: its real path is not asked for
        };
        for (Object[] c : cases) {
            assertEquals(c[2], WindowsFolderTrust.linksElsewhere((Path) c[0], (Kind) c[1]), Arrays.toString(c));
        }
    }

    /**
     * A link leads to its target as written; what the JDK shows as no link, as it shows a junction, leads where Windows
     * resolves it: to its real path.
     */
    @Test
    void windowsFollowsALinkAsWrittenAndAJunctionToItsRealPath(@TempDir Path temp) throws Exception {
        Path inside = Files.createDirectories(temp.resolve("folder").resolve("inside"));
        Path link = Files.createSymbolicLink(temp.resolve("link"), Path.of("folder"));
        Object[][] cases = {  // the entry followed, where it leads
            {link, Path.of("folder")},
            {link.resolve("inside"), inside.toRealPath()},  // a folder, here reached through a link above it
        };
        for (Object[] c : cases) {
            assertEquals(c[1], TRUST.linkTarget((Path) c[0]), Arrays.toString(c));
        }
    }
    /**
     * A volume's root is where its file store, as the JDK shows it (its label, then its root without the last
     * separator), has its root: not a folder on it, nor a drive that stands for a folder of another volume. A reparse
     * point whose volume cannot be read is no volume's root.
     */
    @Test
    void windowsTellsAVolumesRootByItsFileStore(@TempDir Path temp) throws Exception {
        Object[][] cases = {  // the path, its file store as the JDK shows it, whether the path is the volume's root
            {"/", "Local Disk ()", true},
            {"/mnt/vhd", "Games (/mnt/vhd)", true},
            {"/mnt/vhd", "(/mnt/vhd)", true},  // a volume without a label
            {"/mnt/vhd/x", "Games (/mnt/vhd)", false},
            {"/", "Local Disk (/mnt)", false},  // as subst shows its drive: the root of the volume that holds it
            {"/mnt/vhd", "Games (/mnt/vhd) (/mnt)", false},
            {"/mnt/vhd", "(/mnt/vhd", false},
            {"/mnt/vhd", "(/mnt/vhd/", false},
            {"/mnt/vhd", "/mnt/vhd)", false},
            {"/", "", false},
        };
        for (Object[] c : cases) {
            assertEquals(c[2], WindowsFolderTrust.isRootOf(Path.of((String) c[0]), (String) c[1]), Arrays.toString(c));
        }
        // Asked of a drive's root and of a reparse point that stands where it is; here /proc is a volume of its own.
        WindowsAcls model = new WindowsAcls(temp.getFileSystem().provider());
        Object[][] entries = {  // the path, what the JVM reads of it, whether it is a volume's root
            {"/", Kind.FOLDER, true},
            {"/proc", Kind.MOUNTED_VOLUME, true},
            {"/proc", Kind.JUNCTION, false},  // a junction to a volume's root is no root itself
            {"/proc", Kind.FOLDER, false},  // what is neither is not asked: on Windows it is never a volume's root
            {temp.toString(), Kind.PLACEHOLDER, false},
        };
        for (Object[] c : entries) {
            Kind kind = (Kind) c[1];
            assertEquals(c[2], WindowsFolderTrust.isVolumeRoot(model.getPath(Path.of((String) c[0]).toUri()), kind,
                    kind.linksElsewhere()), Arrays.toString(c));
        }
        // A socket stands for a placeholder: a reparse point that leads nowhere else, here on a drive not ready.
        Path notReady = Files.createDirectory(temp.toRealPath().resolve("not-ready"));
        WindowsAcls.give(notReady, IVAN, List.of(entry(ALLOW, IVAN, FULL, FILE_INHERIT, DIRECTORY_INHERIT)));
        WindowsAcls.volumeNotReadyIn(notReady);
        try (ServerSocketChannel socket = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            socket.bind(UnixDomainSocketAddress.of(notReady.resolve("placeholder")));
        }
        Path placeholder = new WindowsAcls(temp.getFileSystem().provider()).getPath(notReady.resolve("placeholder")
                .toUri());
        FolderRefused refused = assertThrows(FolderRefused.class, () -> new WindowsFolderTrust(new Principal(IVAN),
                Set.of(new Principal(SYSTEM))).check(placeholder, ABOVE));
        assertEquals(placeholder + NEITHER_LINK_NOR_JUNCTION + USUAL, refused.getMessage() + ": "
                + refused.waysAround(USUAL));
    }

    /**
     * A folder is made only where its parent's ACL, read then and there, passes on nothing with which another could
     * replace it; where what Windows gave it lets another all the same (the parent's ACL changed since the walk read
     * it), it is removed again, or, where someone holds it open, named as left behind. Played on the Windows model.
     */
    @Test
    void windowsMakesAFolderOnlyWhereWhatItIsGivenKeepsItPrivate(@TempDir Path temp) throws Exception {
        WindowsAcls windows = new WindowsAcls(temp.getFileSystem().provider());
        AclEntry ivan = entry(ALLOW, IVAN, FULL, FILE_INHERIT, DIRECTORY_INHERIT);
        AclEntry olgaMayDelete = entry(ALLOW, OLGA, EnumSet.of(AclEntryPermission.DELETE), DIRECTORY_INHERIT);
        Object[][] cases = {  // the entries walked, the parent's ACL when the folder is made, held open, refusal
            {"parent", List.of(ivan), false, null},
            {"parent", List.of(ivan, olgaMayDelete), false, "parent/made lets PC\\olga delete or rename it: they could"
                    + " replace the library"},
            // Generic rights passed on, which Windows makes specific in what it makes: read back as full control.
            {"parent", List.of(ivan, entry(ALLOW, OLGA, Set.of(), DIRECTORY_INHERIT)), false, "parent/made lets"
                    + " PC\\olga delete or rename it: they could replace the library"},
            {"parent", List.of(ivan, olgaMayDelete), true, "parent/made lets PC\\olga delete or rename it: they could"
                    + " replace the library; this loader made it, and could not remove it again (The process cannot"
                    + " access the file because it is being used by another process)"},
            {"elsewhere", List.of(ivan, olgaMayDelete), false, "parent passes on to the folders made in it a right for"
                    + " PC\\olga to delete or rename it, which a handle opened at once keeps after this loader has made"
                    + " the folder its own"},
            // A link read last, in the parent: the folder is made in the parent, whose ACL the walk read before it.
            {"parent/link", List.of(ivan, olgaMayDelete), false, "parent/made lets PC\\olga delete or rename it: they"
                    + " could replace the library"},
        };
        for (Object[] c : cases) {
            Path unixParent = Files.createDirectories(temp.resolve("case").resolve("parent"));
            Files.createDirectories(temp.resolve("case").resolve("elsewhere"));
            WindowsAcls.give(unixParent, IVAN, List.of(ivan));
            WindowsAcls.give(temp.resolve("case").resolve("elsewhere"), IVAN, List.of(ivan));
            Files.createSymbolicLink(unixParent.resolve("link"), temp.resolve("case").resolve("elsewhere"));
            WindowsFolderTrust trust = new WindowsFolderTrust(new Principal(IVAN), Set.of(new Principal(SYSTEM)));
            Path walked = temp.resolve("case");
            for (Path name : Path.of((String) c[0])) {  // each folder down to it, as the walk reads them
                walked = walked.resolve(name);
                trust.check(windows.getPath(walked.toUri()), ABOVE);
            }
            @SuppressWarnings("unchecked")
            List<AclEntry> parentAcl = (List<AclEntry>) c[1];
            WindowsAcls.give(unixParent, IVAN, parentAcl);
            if ((Boolean) c[2]) {
                WindowsAcls.holdWhatIsMadeIn(unixParent);
            }
            Path made = windows.getPath(unixParent.resolve("made").toUri());
            if (c[3] == null) {
                trust.createPrivateFolder(made);
                assertEquals(Set.of(new Principal(IVAN), new Principal(SYSTEM)), WindowsAcls.aclKept(
                        unixParent.resolve("made")).stream().map(AclEntry::principal).collect(Collectors.toSet()),
                        Arrays.toString(c));
            } else {
                IOException refused = assertThrows(IOException.class, () -> trust.createPrivateFolder(made));
                assertInstanceOf(FolderRefused.class, refused);
                assertEquals(temp.resolve("case") + "/" + c[3], refused.getMessage(), Arrays.toString(c));
            }
            assertEquals(c[3] == null || (Boolean) c[2], Files.exists(unixParent.resolve("made")), Arrays.toString(c));
            deleteTree(temp.resolve("case"));
        }
    }

    private static void deleteTree(Path top) throws IOException {
        try (Stream<Path> entries = Files.walk(top)) {
            for (Path path : entries.sorted(Comparator.reverseOrder()).toList()) {
                Files.delete(path);
            }
        }
    }
}
