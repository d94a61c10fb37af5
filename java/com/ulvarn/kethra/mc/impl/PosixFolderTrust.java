package com.ulvarn.kethra.mc.impl;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;

/**
 * Trust by POSIX owners and modes. A folder above the loader's own must be owned by root or by the user this process
 * runs as, and writable by nobody else; a root-owned sticky folder such as /tmp may be writable by all, as no one can
 * rename what others put in it. The loader's own folders and the copy must be owned by the user (or root), writable by
 * nobody else, and on the file system of the folder they are made in: a file system mounted there was mounted by
 * someone else, and its owners and modes prove nothing. Nothing on a file system another user mounted, as the kernel
 * records it (FUSE's user_id), is read at all, not even its mount point: it shows whatever owners they choose, and one
 * that never answers would hang the JVM. A link on the way to a base folder must be root's or the user's, as a folder
 * there must.
 *
 * <p>The user is the process's own, as the kernel records it: not user.name, which anyone can set, nor the passwd file,
 * which may not list it. An owner the kernel shows as the overflow uid is no one this process can name, never this
 * user. Where the user namespace leaves the host's root unmapped, as Flatpak, toolbox-style sandboxes and rootless
 * containers do, root's folders show as the overflow uid: above a base folder the loader chose, such a folder stands
 * for root's where the folder above it does and no one else could have made it there; / stands for root's. That proves
 * who made a folder, not who owns it now, so a folder named, and a library and its folder, must show as root's or the
 * user's themselves.
 */
final class PosixFolderTrust extends FolderTrust {
    private static final int FILE_TYPE = 0170000;
    private static final int DIRECTORY = 0040000;
    private static final int REGULAR_FILE = 0100000;
    private static final int SYMBOLIC_LINK = 0120000;
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHERS_WRITE = 0022;
    private static final int ROOT = 0;
    /** The kernel's own default, where /proc/sys does not say. */
    private static final int DEFAULT_OVERFLOW_UID = 65534;
    /** The initial user namespace's map, which maps every uid to itself. */
    private static final String IDENTITY_MAP = "0 0 4294967295";
    private static final String ATTRIBUTES = "unix:mode,uid,dev";
    /** The option FUSE records its mounter's uid in, as mountinfo writes it. */
    private static final byte[] USER_ID = {'u', 's', 'e', 'r', '_', 'i', 'd', '='};
    private static final String INSTALL_ADVICE = "install the library where only root can write and name it with -D"
            + Settings.LIBRARY_PATH + "=FILE, or put its folder on java.library.path";
    /** Where root made what is in the way, as sudo does, and this user cannot change it. */
    private static final String ROOTS_IN_THE_WAY = "remove it as root, or leave it and set XDG_CACHE_HOME to a folder of"
            + " your own, or name one with -D" + Settings.NATIVE_DIR + "=FOLDER";
    private static final String CONTAINER_ADVICE = "name a folder no one else can write with -D"
            + Settings.NATIVE_DIR + "=FOLDER; where there is none, as in a container whose writable folders"
            + " are all emptyDir volumes, put the library in the image, where only root can write, and name it with -D"
            + Settings.LIBRARY_PATH + "=FILE (or put its folder on java.library.path)";

    private int uid = -1;
    private int overflowUid;
    /** /proc/self/uid_map, once read. */
    private String uidMap;
    private Mounts mounts;
    /** /proc/self/mountinfo, read once, at the first entry the walk reads. */
    private byte[] mountinfo;
    /** The mount points of the file systems other users mounted, as mountinfo listed them; null until read. */
    private String[] othersMountPoints;
    /** The file system of the entry the walk read last: the folder above the next. */
    private long deviceAbove;
    /** Whether the entry the walk read last counts as root's, and no one but root can write in it. */
    private boolean rootsAloneAbove;

    private PosixFolderTrust() {}

    static FolderTrust ofThisProcess() {
        return new PosixFolderTrust();
    }

    /**
     * A trust as it would be for UID, with the OVERFLOW_UID, the UID_MAP of its user namespace, and the MOUNTINFO it
     * reads.
     */
    PosixFolderTrust(int uid, int overflowUid, String uidMap, String mountinfo) {
        this.uid = uid;
        this.overflowUid = overflowUid;
        this.uidMap = uidMap;
        this.mountinfo = mountinfo.getBytes(StandardCharsets.UTF_8);
    }

    @Override
    boolean check(Path path, int role) throws IOException {
        refuseUnread(path);
        Map<String, Object> attributes = attributesOf(path);
        long device = (Long) attributes.get("dev");
        int mode = (Integer) attributes.get("mode");
        int owner = (Integer) attributes.get("uid");
        boolean top = path.getParent() == null;  // the walk starts at the root, below no folder
        boolean link = (mode & FILE_TYPE) == SYMBOLIC_LINK && (role == ABOVE || role == NAMED || role == SEARCHED);
        if (role != SEARCHED) {
            // A link is an entry of the folder above, on its file system, whatever device it shows.
            IOException refused = refusal(path, link ? LINK : role, mode, owner, !link && !top && device != deviceAbove,
                    top || rootsAloneAbove);
            if (refused != null) {
                throw refused;
            }
        }
        if (!link) {  // a link leaves the walk in the folder that holds it
            rootsAloneAbove = countsAsRoots(role, owner, top || rootsAloneAbove)
                    && (mode & GROUP_OR_OTHERS_WRITE) == 0;
            deviceAbove = device;
        }
        return link;
    }

    @Override
    Path linkTarget(Path link) throws IOException {
        return Files.readSymbolicLink(link);
    }

    @Override
    boolean mayHang() throws IOException {
        return othersMountPoints().length > 0;
    }

    /**
     * Refuses PATH, unread, where it is the mount point of a file system another user mounted, or below one: one that
     * never answers would hang this JVM at the first read, beyond even SIGKILL.
     */
    private void refuseUnread(Path path) throws IOException {
        String name = path.toString();
        for (String mountPoint : othersMountPoints()) {
            if (Mounts.isAtOrBelow(name, mountPoint)) {
                throw FolderRefused.of(path + " is " + (name.equals(mountPoint) ? "" : "on ") + mounts()
                        .describe(mountPoint) + ", which another user mounted: this loader reads nothing there, as a"
                        + " file system that never answers would hang this JVM", "ask an administrator to unmount it");
            }
        }
    }

    /** The mount points of the file systems another user mounted, as FUSE records its mounter; read once. */
    private String[] othersMountPoints() throws IOException {
        if (othersMountPoints == null) {
            // FUSE names its mounter as the namespace it was mounted in does: this user by the uid outside, whose
            // map is read only where someone but root mounted anything.
            if (!recordsAnotherMounter(mountinfo(), ROOT)
                    || !recordsAnotherMounter(mountinfo(), outsideUid(uidMap(), uid()))) {
                othersMountPoints = new String[0];
            } else {
                List<String> found = new ArrayList<String>();
                for (int i = 0; i < mounts().count(); i++) {
                    if (isAnotherUser(mounts().mounter(i))) {
                        found.add(mounts().mountPoint(i));
                    }
                }
                othersMountPoints = found.toArray(new String[0]);
            }
        }
        return othersMountPoints;
    }

    /**
     * Whether MOUNTINFO records a mounter (FUSE's user_id) other than root and the UID, both as mountinfo writes them:
     * read from the bytes as they are, so that a start that finds none decodes nothing.
     */
    static boolean recordsAnotherMounter(byte[] mountinfo, long uid) {
        byte[] option = USER_ID;
        for (int at = 0; at + option.length < mountinfo.length; at++) {
            int matched = 0;
            while (matched < option.length && mountinfo[at + matched] == option[matched]) {
                matched++;
            }
            if (matched == option.length) {
                int mounter = leadingNumber(mountinfo, at + matched);
                if (mounter != ROOT && mounter != uid) {
                    return true;
                }
            }
        }
        return false;
    }

    /**
     * Why the entry at PATH cannot be trusted in its ROLE, from what the walk read of it: its MODE (with the file type),
     * its OWNER, whether it is ON_ANOTHER_FILE_SYSTEM than the folder above it, and whether that folder is ROOTS_ALONE
     * (counts as root's, and no one else can write in it); null where it can be.
     */
    IOException refusal(Path path, int role, int mode, int owner, boolean onAnotherFileSystem, boolean rootsAlone)
            throws IOException {
        boolean runsAsOverflowUid = uid() == overflowUid;  // uid() reads both, once
        int type = mode & FILE_TYPE;
        boolean file = role == COPY || role == INSTALLED;
        boolean above = role == ABOVE || role == NAMED;
        // Root's entry where the loader's own should be, as sudo leaves it: root, or another folder, can help.
        boolean rootsInTheWay = owner == ROOT && owner != uid && (role == OWN || role == COPY);
        if (type != (file ? REGULAR_FILE : role == LINK ? SYMBOLIC_LINK : DIRECTORY)) {
            return FolderRefused.of(path + " is " + typeOf(type) + " owned by " + ownerOf(path, owner)
                    + (above ? ", not a folder" : role == OWN ? ", where this loader's folder should be"
                    : role == COPY ? ", where the library should be" : ", not a library file"),
                    owner == uid ? "remove it" : rootsInTheWay ? ROOTS_IN_THE_WAY : ASK_AN_ADMINISTRATOR,
                    rootsInTheWay);
        }
        if (onAnotherFileSystem && (role == OWN || role == COPY)) {
            return FolderRefused.of(path + " is on " + mounts().describe(path.toString()) + ", which this loader did"
                    + " not mount: the owners and modes it shows prove nothing", "ask an administrator to unmount it");
        }
        if (owner == overflowUid && runsAsOverflowUid) {
            return FolderRefused.of(path + " (" + modeString(mode) + ") belongs to uid " + owner + ", which this JVM"
                    + " runs as: the overflow uid, " + (hostRootMapped() ? "nobody, which other programs run as nobody"
                    + " share, and which the kernel shows for owners it cannot map" : "which the kernel shows for every"
                    + " user it cannot map into this user namespace") + ", so what it shows as this user's cannot be"
                    + " told from another user's", INSTALL_ADVICE, true);
        }
        boolean root = countsAsRoots(role, owner, rootsAlone);
        if (!root && owner != uid) {
            return FolderRefused.of(path + " (" + (role == LINK ? "a symbolic link" : modeString(mode))
                    + ") belongs to " + ownerOf(path, owner) + ", not to uid " + uid + ", the user this JVM runs as: "
                    + (above ? "its owner could replace the library in it" : role == LINK ? "its owner chose where it"
                    + " leads, and could change that" : role == INSTALLED ? "its owner could replace it" : "another user"
                    + " made it where this loader's " + (role == OWN ? "folder" : "copy") + " should be"),
                    above || role == LINK ? null : ASK_AN_ADMINISTRATOR);
        }
        boolean shared = role != LINK && (mode & GROUP_OR_OTHERS_WRITE) != 0;  // a link's own mode means nothing
        if (shared && !(root && above && (mode & STICKY) != 0)) {
            String problem = path + " (" + modeString(mode) + ", owner " + ownerOf(path, owner)
                    + ") can be written by other users, who could replace the library in it";
            if (owner != uid) {
                return above ? FolderRefused.of(problem, CONTAINER_ADVICE, true) : rootsInTheWay
                        ? FolderRefused.of(problem, ROOTS_IN_THE_WAY, true) : FolderRefused.of(problem,
                        ASK_AN_ADMINISTRATOR);
            }
            if (root && above) {  // still shared, and safe: what others put in it, only they can rename
                return FolderRefused.of(problem, "make it sticky, as /tmp is (chmod +t " + path + ")");
            }
            return mounts().keepsModes(path.toString()) ? FolderRefused.of(problem, "make it writable by its owner only"
                    + " (chmod go-w " + path + ")") : FolderRefused.of(problem + ": " + mounts().describe(path.toString())
                    + " keeps no modes of its own, so no folder on it can be the user's alone");
        }
        return null;
    }

    /**
     * Whether an entry of the OWNER counts as root's in its ROLE: root's own, or, where the host's root is unmapped, the
     * overflow uid's where the folder above is ROOTS_ALONE, as no one but root could have made it there: a folder above
     * a base folder the loader chose, or a link on the way to it. Descent proves only who made a folder, not who owns it
     * now, so a folder a setting names, a library, and the folder a library is found in must show as root's or this
     * user's themselves. (Asked only once a JVM running as the overflow uid has refused such an entry.)
     */
    private boolean countsAsRoots(int role, int owner, boolean rootsAlone) {
        return owner == ROOT || owner == overflowUid && rootsAlone && (role == ABOVE || role == LINK)
                && !hostRootMapped();
    }

    /** Whether the MOUNTER, a uid as FUSE records it (-1 where none is), is a user other than root and this one. */
    private boolean isAnotherUser(long mounter) throws IOException {
        return mounter > ROOT && insideUid(uidMap(), mounter) != uid();
    }

    @Override
    void createPrivateFolder(Path folder) throws IOException {
        Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(ownerOnly(true)));
    }

    @Override
    void makePrivate(Path file) throws IOException {
        Files.setPosixFilePermissions(file, ownerOnly(false));
    }

    @Override
    String userId() throws IOException {
        // The uid outside a user namespace: namespaced roots, and the host's, must not share one folder.
        return Long.toString(outsideUid(uidMap(), uid()));
    }

    @Override
    IOException someoneElsesEntry(Path copy) {
        // The folder alone decides who may replace what is in it; the walk let no other user's folder through but root's.
        Path folder = copy.getParent();
        try {
            if ((Integer) Files.getAttribute(folder, "unix:uid", LinkOption.NOFOLLOW_LINKS) == ROOT && uid() != ROOT) {
                return FolderRefused.of(folder + " belongs to root, who made it (as a program run with sudo does), and"
                        + " this user may not change it", ROOTS_IN_THE_WAY, true);
            }
        } catch (IOException gone) {
            // not made yet: nothing of anyone's is in the way
        }
        return null;
    }

    /** rwx------ or rw-------, as a HashSet: the first EnumSet costs milliseconds of reflection on newer JDKs. */
    private static HashSet<PosixFilePermission> ownerOnly(boolean folder) {
        HashSet<PosixFilePermission> permissions = new HashSet<PosixFilePermission>(
                Arrays.asList(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE));
        if (folder) {
            permissions.add(PosixFilePermission.OWNER_EXECUTE);
        }
        return permissions;
    }

    /** The mode, owner and file system of PATH, not following a link; an entry this JVM may not read says so. */
    private Map<String, Object> attributesOf(Path path) throws IOException {
        try {
            return Files.readAttributes(path, ATTRIBUTES, LinkOption.NOFOLLOW_LINKS);
        } catch (IOException unread) {
            if (!(unread instanceof AccessDeniedException)) {
                throw unread;  // such as NoSuchFileException, for the walk to make the folder
            }
            if (mounts().isMountPoint(path.toString())) {
                throw FolderRefused.of(path + " is " + mounts().describe(path.toString()) + ", which this JVM may not"
                        + " read", "ask an administrator to unmount it");
            }
            throw FolderRefused.of(path + " cannot be read by this JVM: permission denied", ASK_AN_ADMINISTRATOR);
        }
    }

    /** /proc/self/mountinfo, read once; where it cannot be read, nothing can be told of another user's file systems. */
    private byte[] mountinfo() throws IOException {
        if (mountinfo == null) {
            try {
                mountinfo = procFile("/proc/self/mountinfo");
            } catch (IOException unreadable) {
                throw FolderRefused.of("this JVM cannot tell which file systems other users mounted, as it could not"
                        + " read them: " + unreadable.getMessage());
            }
        }
        return mountinfo;
    }

    /** The effective uid, as the kernel records it for this process; the overflow uid beside it. */
    private int uid() throws IOException {
        if (uid < 0) {
            uid = effectiveUid(procFile("/proc/self/status"));
            try {
                overflowUid = overflowUid(procFile("/proc/sys/kernel/overflowuid"));
            } catch (IOException unsaid) {
                overflowUid = DEFAULT_OVERFLOW_UID;
            }
        }
        return uid;
    }

    /** The overflow uid as SYSCTL, the kernel's overflowuid setting, holds it; the kernel's default where it holds none. */
    static int overflowUid(byte[] sysctl) {
        int said = leadingNumber(sysctl, 0);
        return said < 0 ? DEFAULT_OVERFLOW_UID : said;
    }

    /**
     * The second of the four ids on the "Uid:" line of STATUS, after the real uid: the effective, saved set and
     * file-system uid. Read from the bytes as they are: decoding them first would cost more than the rest of the walk.
     */
    static int effectiveUid(byte[] status) throws IOException {
        byte[] line = {'\n', 'U', 'i', 'd', ':', '\t'};
        for (int at = 0; at + line.length < status.length; at++) {
            int matched = 0;
            while (matched < line.length && status[at + matched] == line[matched]) {
                matched++;
            }
            if (matched == line.length) {
                int tab = at + matched;
                while (tab < status.length && status[tab] != '\t') {
                    tab++;
                }
                int effective = leadingNumber(status, tab + 1);
                if (effective >= 0) {
                    return effective;
                }
                break;
            }
        }
        throw new IOException("/proc/self/status names no effective uid");
    }

    /** The number written in decimal digits at START in TEXT, or -1 where there are none. */
    private static int leadingNumber(byte[] text, int start) {
        int number = -1;
        for (int i = start; i < text.length && text[i] >= '0' && text[i] <= '9'; i++) {
            number = Math.max(number, 0) * 10 + text[i] - '0';
        }
        return number;
    }

    /** Whether this user namespace maps the host's root, as the initial one does; where uid_map is unread, it does. */
    private boolean hostRootMapped() {
        return mapsHostRoot(uidMap());
    }

    /** /proc/self/uid_map, read once; the initial namespace's where it cannot be read. */
    private String uidMap() {
        if (uidMap == null) {
            try {
                uidMap = new String(procFile("/proc/self/uid_map"), StandardCharsets.US_ASCII);
            } catch (IOException unreadable) {
                uidMap = IDENTITY_MAP;
            }
        }
        return uidMap;
    }

    /** Whether UID_MAP maps the uid 0 outside, the host's root, into this namespace, as whatever uid inside. */
    static boolean mapsHostRoot(String uidMap) {
        return insideUid(uidMap, ROOT) >= 0;
    }

    /** The uid inside this namespace that UID_MAP maps the uid OUTSIDE to, or -1 where it maps none. */
    static long insideUid(String uidMap, long outside) {
        return mapped(uidMap, outside, 1, 0);
    }

    /** The uid outside this namespace that UID_MAP maps the uid INSIDE from; INSIDE itself where it maps none. */
    static long outsideUid(String uidMap, long inside) {
        long outside = mapped(uidMap, inside, 0, 1);
        return outside < 0 ? inside : outside;
    }

    /**
     * The UID as UID_MAP maps it from its column FROM to its column TO (0: inside this namespace, 1: outside), or -1
     * where it maps none. Each line maps a range: inside, outside, and its length.
     */
    private static long mapped(String uidMap, long uid, int from, int to) {
        for (String line : uidMap.split("\n")) {
            String[] fields = line.trim().split("\\s+");
            if (fields.length == 3) {
                long start = Long.parseLong(fields[from]);
                if (uid >= start && uid < start + Long.parseLong(fields[2])) {
                    return Long.parseLong(fields[to]) + uid - start;
                }
            }
        }
        return -1;
    }

    private Mounts mounts() throws IOException {
        if (mounts == null) {
            mounts = Mounts.of(mountinfo());
        }
        return mounts;
    }

    /** A file of the kernel's, whole. */
    private static byte[] procFile(String name) throws IOException {
        byte[] bytes = new byte[4096];
        int length = 0;
        try (InputStream in = new FileInputStream(name)) {
            for (int read; (read = in.read(bytes, length, bytes.length - length)) > 0; ) {
                length += read;
                if (length == bytes.length) {
                    bytes = Arrays.copyOf(bytes, 2 * length);
                }
            }
        }
        return Arrays.copyOf(bytes, length);
    }

    private String ownerOf(Path path, int owner) {
        if (owner == overflowUid && !hostRootMapped()) {
            return "uid " + owner + " (the overflow uid, which stands for any user this user namespace does not map)";
        }
        try {
            String name = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS).getName();
            return name.equals(Integer.toString(owner)) ? "uid " + owner : name + " (uid " + owner + ")";
        } catch (IOException gone) {
            return "uid " + owner;
        }
    }

    private static String typeOf(int type) {
        return type == DIRECTORY ? "a folder" : type == REGULAR_FILE ? "a file" : type == SYMBOLIC_LINK
                ? "a symbolic link" : "a special file";
    }

    /** The permissions as ls shows them, such as rwxrwxrwt. */
    static String modeString(int mode) {
        char[] text = "rwxrwxrwx".toCharArray();
        for (int bit = 0; bit < text.length; bit++) {
            if ((mode & 0400 >> bit) == 0) {
                text[bit] = '-';
            }
        }
        if ((mode & STICKY) != 0) {
            text[8] = text[8] == 'x' ? 't' : 'T';
        }
        return new String(text);
    }
}
