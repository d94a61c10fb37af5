package com.ulvarn.kethra.mc.impl;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

/**
 * The file systems this process sees mounted, as /proc/self/mountinfo lists them: which one a path is on, and who
 * mounted it where the kernel says. Read only where the walk crosses into another file system, or to name one.
 */
final class Mounts {
    /** File systems that show every file with the same owner and modes, fixed when mounted: chmod changes nothing. */
    private static final Set<String> WITHOUT_MODES = new HashSet<String>(
            Arrays.asList("vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "vboxsf"));
    private static final int MOUNT_POINT = 4;
    /** The option FUSE records its mounter's uid in. */
    private static final String USER_ID = "user_id=";

    private final String[] lines;

    /** The mounts MOUNTINFO lists, in the format of /proc/self/mountinfo. */
    Mounts(String mountinfo) {
        this.lines = mountinfo.split("\n");
    }

    static Mounts ofThisProcess() {
        try (InputStream in = new FileInputStream("/proc/self/mountinfo")) {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int read; (read = in.read(buffer)) > 0; ) {
                bytes.write(buffer, 0, read);
            }
            return new Mounts(new String(bytes.toByteArray(), StandardCharsets.UTF_8));
        } catch (IOException unreadable) {
            return new Mounts("");
        }
    }

    /**
     * Such as "the tmpfs file system 'pavrel' mounted on /tmp/pavrel-1001", or "the fuse.sshfs file system 'host:'
     * mounted on /x by uid 1002".
     */
    String describe(Path path) {
        String[] mount = mountOf(path);
        if (mount == null) {
            return "a file system this JVM cannot name";
        }
        int separator = Arrays.asList(mount).indexOf("-");
        long mounter = mountedBy(path);
        return "the " + mount[separator + 1] + " file system '" + unescape(mount[separator + 2]) + "' mounted on "
                + unescape(mount[MOUNT_POINT]) + (mounter < 0 ? "" : " by uid " + mounter);
    }

    /**
     * Who mounted the file system PATH is on, where the kernel records it, as it does for FUSE: their uid, in the user
     * namespace they mounted it in; -1 where it does not say.
     */
    long mountedBy(Path path) {
        String[] mount = mountOf(path);
        if (mount == null) {
            return -1;
        }
        for (String option : mount[Arrays.asList(mount).indexOf("-") + 3].split(",")) {
            if (option.startsWith(USER_ID)) {
                return Long.parseLong(option.substring(USER_ID.length()));
            }
        }
        return -1;
    }

    /** Whether the file system PATH is on keeps an owner and modes for each file. */
    boolean keepsModes(Path path) {
        String[] mount = mountOf(path);
        return mount == null || !WITHOUT_MODES.contains(mount[Arrays.asList(mount).indexOf("-") + 1]);
    }

    boolean isMountPoint(Path path) {
        String[] mount = mountOf(path);
        return mount != null && Paths.get(unescape(mount[MOUNT_POINT])).equals(path);
    }

    /** The fields of the mount PATH is on: the last mounted on the longest mount point above it; null where none is. */
    private String[] mountOf(Path path) {
        String[] found = null;
        int foundLength = -1;
        for (String line : lines) {
            String[] fields = line.split(" ");
            if (fields.length <= MOUNT_POINT || Arrays.asList(fields).indexOf("-") < 0) {
                continue;
            }
            Path mountPoint = Paths.get(unescape(fields[MOUNT_POINT]));
            if (path.startsWith(mountPoint) && mountPoint.getNameCount() >= foundLength) {
                found = fields;
                foundLength = mountPoint.getNameCount();
            }
        }
        return found;
    }

    /** Undoes the kernel's octal escapes, such as \040 for a space. */
    private static String unescape(String field) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < field.length(); i++) {
            if (field.charAt(i) == '\\' && i + 3 < field.length()) {
                text.append((char) Integer.parseInt(field.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                text.append(field.charAt(i));
            }
        }
        return text.toString();
    }
}
