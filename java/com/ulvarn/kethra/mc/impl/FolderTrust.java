package com.ulvarn.kethra.mc.impl;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.UserPrincipal;
import java.util.Map;
import java.util.zip.CRC32;

/**
 * Whether a folder may hold the library this JVM loads: only when no other user can put a library in it, or swap it for
 * a folder of theirs, before the JVM loads from it.
 *
 * <p>Off Windows, as OpenSSH and tmux check their sockets' folders: every folder from the root down, in the real path
 * with no symbolic link left, must be owned by root or by the user this process runs as, and writable by nobody else;
 * a root-owned sticky folder such as /tmp may be writable by all, as no one can rename what others put in it. The user
 * is the process's own, as the kernel records it: not user.name, which anyone can set, nor the passwd file, which may
 * not list it. On Windows, where folders have no such modes, the folder and the one above it must be owned by the
 * user that owns the files this process creates.
 */
final class FolderTrust {
    private static final int FILE_TYPE = 0170000;
    private static final int DIRECTORY = 0040000;
    private static final int REGULAR_FILE = 0100000;
    private static final int SYMBOLIC_LINK = 0120000;
    private static final int STICKY = 01000;
    private static final int GROUP_OR_OTHERS_WRITE = 0022;
    private static final int ROOT = 0;

    private final boolean windows;
    private final Path windowsTemporaryFolder;
    private int uid = -1;
    private UserPrincipal windowsUser;

    /** WINDOWS_TEMPORARY_FOLDER: the user's own, where a file made tells the user on Windows; null off Windows. */
    FolderTrust(boolean windows, Path windowsTemporaryFolder) {
        this.windows = windows;
        this.windowsTemporaryFolder = windowsTemporaryFolder;
    }

    /** The real path of FOLDER, which is to hold the copy: made for its owner alone where missing, and checked. */
    Path trustedFolder(Path folder) throws IOException, FolderRefused {
        if (!Files.isDirectory(folder)) {
            Path existing = folder.getParent();
            while (!Files.isDirectory(existing)) {
                existing = existing.getParent();
            }
            // Nothing is made where another user could swap it.
            if (!windows) {
                checkFolders(existing.toRealPath(), false);
            } else if (existing.equals(folder.getParent())) {
                checkWindowsOwner(existing.toRealPath());
            }
            CopyWriter.createPrivateFolders(folder);
        }
        Path real = folder.toRealPath();
        if (windows) {
            checkWindowsOwner(real.getParent());
            checkWindowsOwner(real);
        } else {
            checkFolders(real, true);
        }
        return real;
    }

    /** Whether the existing FILE in a checked folder is one no other user could have changed. */
    boolean isSafeFile(Path file) throws IOException {
        if (windows) {
            return Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)
                    && Files.getOwner(file, LinkOption.NOFOLLOW_LINKS).equals(windowsUser());
        }
        Map<String, Object> attributes = Files.readAttributes(file, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) attributes.get("mode");
        int owner = (Integer) attributes.get("uid");
        return (mode & FILE_TYPE) == REGULAR_FILE && (owner == ROOT || owner == uid())
                && (mode & GROUP_OR_OTHERS_WRITE) == 0;
    }

    /** A name for this user in ASCII letters and digits, for a folder of its own among other users' folders. */
    String userId() throws IOException {
        if (windows) {
            CRC32 crc = new CRC32();
            crc.update(windowsUser().getName().getBytes(StandardCharsets.UTF_8));
            return Long.toHexString(crc.getValue());
        }
        return Integer.toString(uid());
    }

    /** Every folder from the root down to the real path FOLDER, which must not be shared if it HOLDS_THE_COPY. */
    private void checkFolders(Path folder, boolean holdsTheCopy) throws IOException, FolderRefused {
        Path path = folder.getRoot();
        checkFolder(path, holdsTheCopy && folder.getNameCount() == 0);
        for (Path name : folder) {
            path = path.resolve(name);
            checkFolder(path, holdsTheCopy && path.equals(folder));
        }
    }

    private void checkFolder(Path folder, boolean holdsTheCopy) throws IOException, FolderRefused {
        Map<String, Object> attributes = Files.readAttributes(folder, "unix:mode,uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) attributes.get("mode");
        int owner = (Integer) attributes.get("uid");
        if ((mode & FILE_TYPE) != DIRECTORY) {
            throw new FolderRefused(folder + ((mode & FILE_TYPE) == SYMBOLIC_LINK
                    ? " was replaced by a symbolic link while it was checked" : " is not a folder"));
        }
        if (owner != ROOT && owner != uid()) {
            throw new FolderRefused(folder + " (" + modeString(mode) + ") belongs to " + ownerOf(folder, owner)
                    + ", not to uid " + uid() + ", the user this JVM runs as: its owner could replace the library in it");
        }
        boolean stickyRootFolder = owner == ROOT && (mode & STICKY) != 0;
        if ((mode & GROUP_OR_OTHERS_WRITE) != 0 && (holdsTheCopy || !stickyRootFolder)) {
            throw new FolderRefused(folder + " (" + modeString(mode) + ", owner " + ownerOf(folder, owner)
                    + ") can be written by other users, who could replace the library in it",
                    owner == uid() ? "make it writable by its owner only (chmod go-w " + folder + ")" : null);
        }
    }

    private void checkWindowsOwner(Path folder) throws IOException, FolderRefused {
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            throw new FolderRefused(folder + " is not a folder");
        }
        UserPrincipal owner = Files.getOwner(folder, LinkOption.NOFOLLOW_LINKS);
        if (!owner.equals(windowsUser())) {
            throw new FolderRefused(folder + " belongs to " + owner.getName() + ", not to " + windowsUser().getName()
                    + ", the user this JVM runs as: its owner could replace the library in it");
        }
    }

    /** The effective uid, as the kernel records it for this process. */
    private int uid() throws IOException {
        if (uid < 0) {
            byte[] status = new byte[1024];  // the Uid: line comes within the first few hundred bytes
            int length = 0;
            try (InputStream in = new FileInputStream("/proc/self/status")) {
                for (int read; length < status.length && (read = in.read(status, length, status.length - length)) > 0; ) {
                    length += read;
                }
            }
            uid = effectiveUid(new String(status, 0, length, StandardCharsets.ISO_8859_1));
        }
        return uid;
    }

    /** The second of the four ids on the "Uid:" line, after the real uid: the effective, saved set and file-system uid. */
    static int effectiveUid(String status) throws IOException {
        int line = status.indexOf("\nUid:\t");
        if (line >= 0) {
            int effective = status.indexOf('\t', line + "\nUid:\t".length()) + 1;
            int end = effective;
            while (end < status.length() && status.charAt(end) >= '0' && status.charAt(end) <= '9') {
                end++;
            }
            if (effective > 0 && end > effective) {
                return Integer.parseInt(status.substring(effective, end));
            }
        }
        throw new IOException("/proc/self/status names no effective uid");
    }

    /** The owner of the files this process creates, from one it creates in the user's own temporary folder. */
    private UserPrincipal windowsUser() throws IOException {
        if (windowsUser == null) {
            if (windowsTemporaryFolder == null) {
                throw new IOException("java.io.tmpdir names no folder, where a file made would tell which user this"
                        + " JVM runs as");
            }
            Path probe = CopyWriter.createPrivateFile(windowsTemporaryFolder, "pavrel-", ".tmp");
            try {
                windowsUser = Files.getOwner(probe, LinkOption.NOFOLLOW_LINKS);
            } finally {
                Files.delete(probe);
            }
        }
        return windowsUser;
    }

    /** The owner's name and uid, or the uid alone where the passwd file does not list it. */
    private static String ownerOf(Path path, int owner) {
        try {
            String name = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS).getName();
            return name.equals(Integer.toString(owner)) ? "uid " + owner : name + " (uid " + owner + ")";
        } catch (IOException gone) {
            return "uid " + owner;
        }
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
