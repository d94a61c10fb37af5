package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/**
 * Whether a folder may hold the library this JVM loads: only when no one but this user, and whoever administers the
 * system already, can put a library in it or swap it for one of theirs before the JVM loads it. Each platform says what
 * that takes, and makes its folders private as it understands private: POSIX modes ({@link PosixFolderTrust}), Windows
 * ACLs ({@link WindowsFolderTrust}).
 *
 * <p>The walk, as OpenSSH and tmux check their sockets' folders: the real path of the base folder (the user's cache
 * folder, the fallback's, the one named, or the one a library was found in on java.library.path), every folder from the
 * root down to it, then the loader's own folders below it, which must be real folders of this user's, then the copy or
 * the library found. The path checked is the path loaded.
 */
abstract class FolderTrust {
    // What an entry is to the library loaded (ints, not an enum: a class less to load at every start).
    /** The base folder, or a folder above it. */
    static final int ABOVE = 0;
    /** One of the loader's own folders below the base, down to the one that holds the copy. */
    static final int OWN = 1;
    /** The copy itself. */
    static final int COPY = 2;
    /** A library found on java.library.path, which this loader did not make. */
    static final int INSTALLED = 3;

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
    final Path trustedFolder(Path base, String... ownFolders) throws IOException {
        boolean made = !Files.isDirectory(base);  // then nothing below it is there to check first
        Path folder = made ? madeBelowTrusted(base) : checkedDownTo(base.toRealPath());
        for (String name : ownFolders) {
            folder = folder.resolve(name);
            if (made || !checkedWhereThere(folder, OWN)) {
                made(folder, OWN);
                made = true;
            }
        }
        return folder;
    }

    /** FOLDER, a real path, checked with every folder above it, from the root down. */
    private Path checkedDownTo(Path folder) throws IOException {
        Path above = folder.getParent();
        if (above != null) {
            checkedDownTo(above);
        }
        check(folder, ABOVE);
        return folder;
    }

    /** FOLDER, which is missing, made for this user alone in the nearest folder above it that is there, once checked. */
    private Path madeBelowTrusted(Path folder) throws IOException {
        Path above = folder.getParent();
        Path real = Files.isDirectory(above) ? checkedDownTo(above.toRealPath()) : madeBelowTrusted(above);
        return made(real.resolve(folder.getFileName()), ABOVE);
    }

    /**
     * The real path of the LIBRARY found in a folder this loader did not make: every folder from the root down to the real
     * folder it is in checked, then the library itself, which must be a file, not a link.
     */
    final Path trustedLibrary(Path library) throws IOException {
        Path installed = checkedDownTo(library.getParent().toRealPath()).resolve(library.getFileName());
        check(installed, INSTALLED);
        return installed;
    }

    /** Whether PATH is there, then checked in its ROLE. */
    private boolean checkedWhereThere(Path path, int role) throws IOException {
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
    private Path made(Path path, int role) throws IOException {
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
     * Reads the entry at PATH, not following a link, and refuses it where it cannot be trusted in its ROLE: ABOVE, OWN,
     * COPY or INSTALLED. The walk checks each entry after the folder above it.
     */
    abstract void check(Path path, int role) throws IOException;

    /**
     * Why the COPY cannot be loaded as it is, or null where it holds the native this jar carries for the PLATFORM and can
     * be trusted.
     */
    final String copyUnusable(Path copy, NativePlatform platform) throws IOException {
        File file = copy.toFile();
        if (file.length() != platform.bundledSize()) {  // 0 where there is none
            return file.exists() ? "the one there was not the size of the jar's native" : "there was none";
        }
        String refused = copyRefusal(copy);
        if (refused != null) {
            return refused;
        }
        return platform.holdsTheBundledNative(file) ? null
                : "the one there could not be read, or differed from the jar's native";
    }

    /** Why the existing COPY in a trusted folder cannot be loaded as it is, or null where it can. */
    private String copyRefusal(Path copy) throws IOException {
        try {
            check(copy, COPY);
            return null;
        } catch (IOException refused) {  // not a catch of the one kind, which would load its class at every start
            if (!(refused instanceof FolderRefused)) {
                throw refused;
            }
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
    abstract IOException someoneElsesEntry(Path copy);
}
