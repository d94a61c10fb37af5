package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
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
 * <p>The walk, as OpenSSH and tmux check their sockets' folders: the path to the base folder (the user's cache folder,
 * the fallback's, the one named, or the one a library was found in on java.library.path) resolved from the root as the
 * system resolves it, every folder on the way checked, and every link met checked before it is followed, as its owner
 * chooses where it leads; then the loader's own folders below it, which must be real folders of this user's, then the
 * copy or the library found. The path checked is the path loaded, and nothing is read on a file system that may never
 * answer.
 */
abstract class FolderTrust {
    // What an entry is to the library loaded (ints, not an enum: a class less to load at every start).
    /** A base folder the loader chose (the user's cache folder, the fallback's), or a folder above any base folder. */
    static final int ABOVE = 0;
    /** One of the loader's own folders below the base, down to the one that holds the copy. */
    static final int OWN = 1;
    /** The copy itself. */
    static final int COPY = 2;
    /** A library found on java.library.path, which this loader did not make. */
    static final int INSTALLED = 3;
    /**
     * A base folder a setting names, or the one a library was found in on java.library.path: trusted as a folder above
     * is, but only where it is this user's or root's itself, since whoever owns it chose what is in it.
     */
    static final int NAMED = 4;
    /** A symbolic link (or a junction) met on the way down to a base folder, followed once it is trusted. */
    static final int LINK = 5;
    /** An entry on the way to a library the JDK would load, read only to follow links; the library is walked later. */
    static final int SEARCHED = 6;

    /** Asked for where no administrator's help can be done without. */
    static final String ASK_AN_ADMINISTRATOR = "ask an administrator to remove it";
    /** The links a path may lead through, as Linux's own limit: more is a loop. */
    private static final int MOST_LINKS = 40;
    // What checkedWhereThere found.
    private static final int MISSING = 0;
    private static final int THERE = 1;
    private static final int LINKED = 2;

    /**
     * The platform's trust, which tells the TRACE what it cannot learn of this process; through methods of each class,
     * so that a JVM loads the one it uses, not both.
     */
    static FolderTrust of(NativePlatform platform, Trace trace) {
        return platform.isWindows() ? WindowsFolderTrust.ofThisProcess(trace) : PosixFolderTrust.ofThisProcess();
    }

    /**
     * The real path of BASE/OWN_FOLDERS, to hold the copy: BASE walked from the root in its BASE_ROLE (ABOVE for a folder
     * the loader chose, NAMED for one a setting names), what is missing of it made for this user alone where MAKE_BASE,
     * else refused; then each of the loader's OWN_FOLDERS, made where missing, and checked as the copy's own.
     */
    final Path trustedFolder(Path base, int baseRole, boolean makeBase, String... ownFolders) throws IOException {
        Path folder = walked(base, baseRole, makeBase);
        if (folder == null) {
            throw FolderRefused.of(base + " is not there");
        }
        for (String name : ownFolders) {
            folder = folder.resolve(name);
            if (checkedWhereThere(folder, OWN) == MISSING) {
                made(folder, OWN);
            }
        }
        return folder;
    }

    /**
     * The real path of the LIBRARY found in a folder this loader did not make: the path to its folder walked from the
     * root, that folder NAMED, then the library itself, which must be a file, not a link.
     */
    final Path trustedLibrary(Path library) throws IOException {
        Path folder = walked(library.getParent(), NAMED, false);
        if (folder == null) {
            throw FolderRefused.of(library.getParent() + " was removed meanwhile");
        }
        Path installed = folder.resolve(library.getFileName());
        check(installed, INSTALLED);
        return installed;
    }

    /**
     * The absolute path of FILE, a file the JDK would load where it is there, a path this JVM can take; null where it is
     * not there. Read as the JDK reads it where nothing read can hang; else every entry on the way is read first, and
     * one on another user's file system is refused unread.
     */
    final Path found(File file) throws IOException {
        if (!mayHang()) {
            return file.exists() ? file.getAbsoluteFile().toPath() : null;
        }
        Path path = file.getAbsoluteFile().toPath();
        return walked(path, SEARCHED, false) != null ? path : null;  // a link leading nowhere, as exists() says, is none
    }

    /**
     * The real path of NAMED, an absolute path, walked from the root as the system resolves it: each folder on the way
     * checked as ABOVE (SEARCHED where the walk is in ROLE SEARCHED), the last entry in ROLE; each link met checked as a
     * LINK, then followed. Where an entry is missing: made, with all below it, for this user alone where MAKE; else null.
     */
    private Path walked(Path named, int role, boolean make) throws IOException {
        int wayRole = role == SEARCHED ? SEARCHED : ABOVE;
        List<Path> names = new ArrayList<Path>();
        addNames(named, names);
        Path folder = named.getRoot();
        check(folder, names.isEmpty() ? role : wayRole);
        int linksFollowed = 0;
        boolean madeHere = false;
        for (int i = 0; i < names.size(); i++) {
            Path name = names.get(i);
            int entryRole = i == names.size() - 1 ? role : wayRole;
            if (name.toString().equals("..")) {  // the folder's real parent, walked again for the state the walk keeps
                folder = walked(folder.getParent() == null ? folder : folder.getParent(), entryRole, false);
                continue;
            }
            Path entry = folder.resolve(name);
            int found = checkedWhereThere(entry, entryRole);
            if (found == MISSING) {
                if (!make) {
                    return null;
                }
                if (madeHere) {  // made a moment ago, and removed since: the system says so, for the caller to try again
                    check(entry, entryRole);
                }
                createWhereMissing(entry);
                madeHere = true;
                i--;  // read again, as made
                continue;
            }
            madeHere = false;
            if (found == LINKED) {
                if (++linksFollowed > MOST_LINKS) {
                    throw FolderRefused.of(named + " leads through more than " + MOST_LINKS + " links, as a loop of"
                            + " links does");
                }
                Path target = linkTarget(entry);
                List<Path> rest = new ArrayList<Path>();
                addNames(target, rest);
                rest.addAll(names.subList(i + 1, names.size()));
                names = rest;
                i = -1;
                if (target.isAbsolute()) {
                    folder = target.getRoot();
                    check(folder, names.isEmpty() ? role : wayRole);
                } else if (names.isEmpty()) {  // a link to ".": the folder that holds it, walked again in ROLE
                    folder = walked(folder, role, false);
                }
                continue;
            }
            folder = entry;
        }
        return folder;
    }

    /** The names PATH is made of, added in order to NAMES; but ".", which names the folder it is in. */
    private static void addNames(Path path, List<Path> names) {
        for (int i = 0; i < path.getNameCount(); i++) {
            if (!path.getName(i).toString().equals(".")) {
                names.add(path.getName(i));
            }
        }
    }

    /** Whether PATH is there (THERE, or LINKED: a link the walk follows), then checked in its ROLE; or MISSING. */
    private int checkedWhereThere(Path path, int role) throws IOException {
        // IOException and instanceof: a catch of the one kind would load its class at every start, for the verifier.
        try {
            return check(path, role) ? LINKED : THERE;
        } catch (IOException unread) {
            if (!(unread instanceof NoSuchFileException)) {
                throw unread;
            }
            return MISSING;
        }
    }

    /** PATH, which was missing, made for this user alone, and checked in its ROLE. */
    private Path made(Path path, int role) throws IOException {
        createWhereMissing(path);
        check(path, role);
        return path;
    }

    /** Makes PATH for this user alone, unless made meanwhile, by another JVM or another user: the check tells which. */
    private void createWhereMissing(Path path) throws IOException {
        try {
            createPrivateFolder(path);
        } catch (IOException notMade) {
            if (!(notMade instanceof FileAlreadyExistsException)) {
                throw notMade;
            }
        }
    }

    /**
     * Reads the entry at PATH, not following a link, and refuses it where it cannot be trusted in its ROLE: ABOVE, NAMED,
     * OWN, COPY, INSTALLED, or SEARCHED, where nothing is refused for what it is. A link met in the role ABOVE, NAMED or
     * SEARCHED is checked as a LINK instead, and true returned: the walk follows it. The walk checks each entry after the
     * folder above it, and never reads one on a file system another user mounted.
     */
    abstract boolean check(Path path, int role) throws IOException;

    /** Whether a file system that may never answer could be met: where none can, the JDK's own reads are safe. */
    abstract boolean mayHang() throws IOException;

    /** Where the LINK leads: its target as written, or, for a junction Windows alone can follow, its real path. */
    abstract Path linkTarget(Path link) throws IOException;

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
