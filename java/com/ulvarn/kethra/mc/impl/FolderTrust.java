package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Whether a folder may hold the library this JVM loads: only when no one but this user, and whoever administers the
 * system already, can put a library in it or swap it for one of theirs before the JVM loads it. Each platform says what
 * that takes, and makes its folders private as it understands private: POSIX modes ({@link PosixFolderTrust}), Windows
 * ACLs ({@link WindowsFolderTrust}).
 *
 * <p>The walk, as OpenSSH and tmux check their sockets' folders: the real path of the base folder (the user's cache
 * folder, the fallback's, or the one named), every folder from the root down to it, then the loader's own folders below
 * it, which must be real folders of this user's, then the copy. The path checked is the path loaded.
 */
abstract class FolderTrust {
    // What an entry is to the copy (ints, not an enum: a class less to load at every start).
    /** The base folder, or a folder above it. */
    static final int ABOVE = 0;
    /** One of the loader's own folders below the base, down to the one that holds the copy. */
    static final int OWN = 1;
    /** The copy itself. */
    static final int COPY = 2;

    /** Asked for where no administrator's help can be done without. */
    static final String ASK_AN_ADMINISTRATOR = "ask an administrator to remove it";

    /** The platform's trust; through methods of each class, so that a JVM loads the one it uses, not both. */
    static FolderTrust of(NativePlatform platform) {
        return platform.isWindows() ? WindowsFolderTrust.ofThisProcess() : PosixFolderTrust.ofThisProcess();
    }

    /**
     * The real path of BASE/OWN_FOLDERS, to hold the copy: BASE and the folders above it checked, and made for this user
     * alone where missing; then each of the loader's OWN_FOLDERS, made where missing, and checked as the copy's own.
     */
    final Path trustedFolder(Path base, String... ownFolders) throws IOException, FolderRefused {
        List<Path> missing = new ArrayList<Path>();
        Path existing = base;
        for (; !Files.isDirectory(existing); existing = existing.getParent()) {
            missing.add(0, existing.getFileName());
        }
        Path folder = existing.toRealPath();
        Path above = folder.getRoot();
        check(above, ABOVE);
        for (Path name : folder) {
            above = above.resolve(name);
            check(above, ABOVE);
        }
        for (Path name : missing) {
            folder = made(folder.resolve(name), ABOVE);
        }
        boolean aboveMade = !missing.isEmpty();  // then nothing below it is there to check first
        for (String name : ownFolders) {
            folder = folder.resolve(name);
            if (aboveMade || !checkedWhereThere(folder, OWN)) {
                made(folder, OWN);
                aboveMade = true;
            }
        }
        return folder;
    }

    /** Whether PATH is there, then checked in its ROLE. */
    private boolean checkedWhereThere(Path path, int role) throws IOException, FolderRefused {
        // IOException and instanceof: a catch of the one kind would load its class at every start, for the verifier.
        try {
            check(path, role);
            return true;
        } catch (IOException unread) {
            if (!(unread instanceof NoSuchFileException)) {
                throw unread;
            }
            return false;
        }
    }

    /** PATH, which was missing, made for this user alone, and checked in its ROLE. */
    private Path made(Path path, int role) throws IOException, FolderRefused {
        try {
            createPrivateFolder(path);
        } catch (IOException notMade) {
            if (!(notMade instanceof FileAlreadyExistsException)) {
                throw notMade;
            }
            // made meanwhile, by another JVM or another user: the check tells which
        }
        check(path, role);
        return path;
    }

    /**
     * Reads the entry at PATH, not following a link, and refuses it where it cannot be trusted in its ROLE: ABOVE, OWN
     * or COPY.
     */
    abstract void check(Path path, int role) throws IOException, FolderRefused;

    /** Why the existing COPY in a trusted folder cannot be loaded as it is, or null where it can. */
    final String copyRefusal(Path copy) throws IOException {
        try {
            check(copy, COPY);
            return null;
        } catch (FolderRefused refused) {
            return refused.getMessage();
        }
    }

    /** Makes FOLDER, which must not exist, for this user alone from its first instant. */
    abstract void createPrivateFolder(Path folder) throws IOException;

    /** Makes the FILE, written in a private folder, private where it is moved. */
    abstract void makePrivate(Path file) throws IOException;

    /** A name for this user in ASCII letters and digits, for a folder of its own among other users' folders. */
    abstract String userId() throws IOException;

    /**
     * Why this user may not write the COPY where someone else's entry is in the way: the copy, or the folder that holds
     * it, made by another user, or by a program run as root or elevated; null where both are this user's.
     */
    abstract FolderRefused someoneElsesEntry(Path copy);
}
