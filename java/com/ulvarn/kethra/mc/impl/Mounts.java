package com.ulvarn.kethra.mc.impl;

import java.nio.charset.Charset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The file systems this process sees mounted, as /proc/self/mountinfo lists them: which one a path is on, and who
 * mounted it where the kernel says. Paths are compared as the JVM names them, never turned into Paths: a mount point
 * this JVM cannot name (a USB stick labelled "Clé" under a C locale) can hold no path it can, and is passed over.
 */
final class Mounts {
    /** File systems that show every file with the same owner and modes, fixed when mounted: chmod changes nothing. */
    private static final Set<String> WITHOUT_MODES = new HashSet<String>(
            Arrays.asList("vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "vboxsf"));
    private static final int MOUNT_POINT = 4;
    /** The fields after the separator: the file system's type, its source and its options. */
    private static final int AFTER_SEPARATOR = 3;
    /** The option FUSE records its mounter's uid in. */
    private static final String USER_ID = "user_id=";

    // One element per mount, in the order listed: the last mounted on a point is the one seen there.
    private final List<String> mountPoints = new ArrayList<String>();
    private final List<String> types = new ArrayList<String>();
    private final List<String> sources = new ArrayList<String>();
    private final List<Long> mounters = new ArrayList<Long>();

    /** The mounts MOUNTINFO lists, in the format of /proc/self/mountinfo; lines not in that format are passed over. */
    Mounts(String mountinfo) {
        for (String line : mountinfo.split("\n")) {
            String[] fields = line.split(" ");
            int separator = Arrays.asList(fields).indexOf("-");
            if (separator <= MOUNT_POINT || separator + AFTER_SEPARATOR >= fields.length) {
                continue;
            }
            mountPoints.add(unescape(fields[MOUNT_POINT]));
            types.add(fields[separator + 1]);
            sources.add(unescape(fields[separator + 2]));
            mounters.add(mounterIn(fields[separator + 3]));
        }
    }

    /** The mounts the bytes of /proc/self/mountinfo list, their paths decoded as this JVM decodes file names. */
    static Mounts of(byte[] mountinfo) {
        Charset names;
        try {
            names = Charset.forName(System.getProperty("sun.jnu.encoding"));
        } catch (RuntimeException unknown) {  // none named, or none this JVM has
            names = Charset.defaultCharset();
        }
        return new Mounts(new String(mountinfo, names));
    }

    int count() {
        return mountPoints.size();
    }

    String mountPoint(int mount) {
        return mountPoints.get(mount);
    }

    /**
     * Who mounted the MOUNT, where the kernel records it, as it does for FUSE: their uid, in the user namespace they
     * mounted it in; -1 where it does not say.
     */
    long mounter(int mount) {
        return mounters.get(mount);
    }

    /**
     * Such as "the tmpfs file system 'pavrel' mounted on /tmp/pavrel-1001", or "the fuse.sshfs file system 'host:'
     * mounted on /x by uid 1002": the one PATH is on.
     */
    String describe(String path) {
        int mount = mountOf(path);
        if (mount < 0) {
            return "a file system this JVM cannot name";
        }
        long mounter = mounter(mount);
        return "the " + types.get(mount) + " file system '" + sources.get(mount) + "' mounted on "
                + mountPoints.get(mount) + (mounter < 0 ? "" : " by uid " + mounter);
    }

    /** Whether the file system PATH is on keeps an owner and modes for each file. */
    boolean keepsModes(String path) {
        int mount = mountOf(path);
        return mount < 0 || !WITHOUT_MODES.contains(types.get(mount));
    }

    boolean isMountPoint(String path) {
        int mount = mountOf(path);
        return mount >= 0 && mountPoints.get(mount).equals(path);
    }

    /** Whether PATH is MOUNT_POINT or lies below it, both absolute and without links, as the JVM names them. */
    static boolean isAtOrBelow(String path, String mountPoint) {
        return path.startsWith(mountPoint) && (path.length() == mountPoint.length() || mountPoint.endsWith("/")
                || path.charAt(mountPoint.length()) == '/');
    }

    /** The mount PATH is on: the last mounted on the longest mount point above it; -1 where none is. */
    private int mountOf(String path) {
        int found = -1;
        for (int mount = 0; mount < mountPoints.size(); mount++) {
            String mountPoint = mountPoints.get(mount);
            if (isAtOrBelow(path, mountPoint)
                    && (found < 0 || mountPoint.length() >= mountPoints.get(found).length())) {
                found = mount;
            }
        }
        return found;
    }

    /** The uid FUSE recorded in the mount's OPTIONS as its mounter's, or -1 where there is none. */
    private static long mounterIn(String options) {
        for (String option : options.split(",")) {
            if (option.startsWith(USER_ID)) {
                try {
                    return Long.parseLong(option.substring(USER_ID.length()));
                } catch (NumberFormatException unreadable) {  // no kernel writes one: a mounter unknown, not no one
                    return Long.MAX_VALUE;
                }
            }
        }
        return -1;
    }

    /** Undoes the kernel's octal escapes, such as \040 for a space. */
    private static String unescape(String field) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < field.length(); i++) {
            if (field.charAt(i) == '\\' && i + 3 < field.length() && isOctal(field.charAt(i + 1))
                    && isOctal(field.charAt(i + 2)) && isOctal(field.charAt(i + 3))) {
                text.append((char) Integer.parseInt(field.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                text.append(field.charAt(i));
            }
        }
        return text.toString();
    }

    private static boolean isOctal(char digit) {
        return digit >= '0' && digit <= '7';
    }
}
