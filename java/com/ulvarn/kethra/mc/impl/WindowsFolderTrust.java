package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.zip.CRC32;

/**
 * Trust by Windows owners and ACLs: no principal but this user, and those who administer the system already, may change
 * or replace the copy. On every folder down to the copy no one else may delete or rename it, delete or rename what is in
 * it, change its ACL or take it over; on the copy no one else may write or append either. Adding new files and folders,
 * which %ProgramData% lets every user do, harms nothing where no one can replace what is there. A volume's root may let
 * others delete it: no one can delete or rename a root (a drive that subst or a mapped share's folder makes is no
 * volume's root, only a folder). Below the base folder no folder, nor the copy, may be a junction or link: the path
 * checked is the path loaded. A reparse point that is neither (a cloud placeholder, as OneDrive makes, shows in its ACL
 * none of the others who may change it in the cloud) is refused, but for a volume mounted in a folder: a volume's root.
 *
 * <p>This user is the user of the process's token, known by its SID (the JDK reads its name through the ANSI code
 * page, and misreads every name outside Latin-1), and the owner of the files this process creates, learnt from one it
 * creates in %ProgramData%, outside every profile: the two differ where the process runs elevated, and its files belong
 * to Administrators. Those who administer the system are the principals that may write in System32 (SYSTEM,
 * Administrators, TrustedInstaller), found without their names, which Windows translates. The folders this loader makes
 * are given an ACL of their own: this user and those principals, no one else; none is made where what its parent passes
 * on to new folders would open it to anyone else, even for an instant.
 *
 * <p>The JDK shows a principal's SID in one way only: its principals are equal where their SIDs are, and hash as their
 * SID's text does (or, where Windows cannot name the account, are named by it).
 */
final class WindowsFolderTrust extends FolderTrust {
    /** Rights with which another principal could replace a folder on the copy's path, or what is in it. */
    private static final List<AclEntryPermission> FOLDER_CHANGES = Arrays.asList(AclEntryPermission.DELETE,
            AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);
    /** Rights with which another principal could change the copy. */
    private static final List<AclEntryPermission> COPY_CHANGES = Arrays.asList(AclEntryPermission.WRITE_DATA,
            AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE, AclEntryPermission.WRITE_ACL,
            AclEntryPermission.WRITE_OWNER);
    /** The JDK's view of the process's token: in rt.jar on Java 8, in the module jdk.security.auth on 9 and later. */
    private static final String TOKEN = "com.sun.security.auth.module.NTSystem";
    /** CREATOR OWNER, whose entries Windows gives the maker of what is made, whatever its name in the system's language. */
    private static final String CREATOR_OWNER = "S-1-3-0";

    private final Trace trace;

    /** This user: the first names it, the others are the owners the files this process makes may get. */
    private List<UserPrincipal> users;
    private Set<UserPrincipal> administrators;
    /** The entry the walk read last, and its ACL, which a folder made in it would be given a part of. */
    private Path readLast;
    private List<AclEntry> aclReadLast;

    private WindowsFolderTrust(Trace trace) {
        this.trace = trace;
    }

    /** The trust of this process, which tells the TRACE what it could not learn of the process's user. */
    static FolderTrust ofThisProcess(Trace trace) {
        return new WindowsFolderTrust(trace);
    }

    /** A trust as it would be for USER, on a system ADMINISTRATORS administer. */
    WindowsFolderTrust(UserPrincipal user, Set<UserPrincipal> administrators) {
        this(new Trace("checking"));
        this.users = Arrays.asList(user);
        this.administrators = administrators;
    }

    @Override
    boolean check(Path path, int role) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        boolean linksElsewhere = linksElsewhere(path, attributes);
        boolean link = linksElsewhere && (role == ABOVE || role == NAMED);
        boolean volumeRoot = isVolumeRoot(path, attributes, linksElsewhere);
        AclFileAttributeView view = aclView(path);
        List<AclEntry> acl = view.getAcl();
        IOException refused = refusal(path, link ? LINK : role, attributes, linksElsewhere, volumeRoot, view.getOwner(),
                acl);
        if (refused != null) {
            throw refused;
        }
        if (!link) {  // a folder made next is made in the folder that holds a link, not in the link
            readLast = path;
            aclReadLast = acl;
        }
        return link;
    }

    @Override
    Path linkTarget(Path link) throws IOException {
        // A junction is no symbolic link to the JDK: Windows alone resolves it.
        return Files.readAttributes(link, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).isSymbolicLink()
                ? Files.readSymbolicLink(link) : link.toRealPath();
    }

    @Override
    boolean mayHang() {
        return false;  // no user but an administrator can mount a file system here for others to read
    }

    /**
     * Whether PATH, with its ATTRIBUTES, is the root of a volume, as its file store shows it: a drive's root, or a reparse
     * point that does not link elsewhere (LINKS_ELSEWHERE), as a volume mounted in a folder; not a drive standing for a
     * folder. Only those two are asked for their file store.
     */
    static boolean isVolumeRoot(Path path, BasicFileAttributes attributes, boolean linksElsewhere) {
        boolean reparsePoint = attributes.isSymbolicLink() || attributes.isOther();
        if (reparsePoint ? linksElsewhere : path.getNameCount() > 0) {
            return false;
        }
        try {
            return isRootOf(path, Files.getFileStore(path).toString());
        } catch (IOException | RuntimeException cannotTell) {
            return false;
        }
    }

    /**
     * Whether PATH is the root of the volume whose FILE_STORE is shown so: by the JDK, its label and, in parentheses,
     * its root without the last separator, as Windows gives it for a path on the volume (GetVolumePathName).
     */
    static boolean isRootOf(Path path, String fileStore) {
        int open = fileStore.lastIndexOf('(');
        if (open < 0 || !fileStore.endsWith(")")) {
            return false;
        }
        String root = fileStore.substring(open + 1, fileStore.length() - 1) + path.getFileSystem().getSeparator();
        return path.equals(path.getFileSystem().getPath(root));
    }

    /** Whether PATH, a reparse point, leads elsewhere, as a junction or link does; a cloud placeholder stands where it is. */
    static boolean linksElsewhere(Path path, BasicFileAttributes attributes) {
        if (!attributes.isSymbolicLink() && !attributes.isOther()) {
            return false;
        }
        try {
            return !path.toRealPath().equals(path);
        } catch (IOException dangling) {
            return true;
        }
    }

    /**
     * Why the entry at PATH cannot be trusted in its ROLE, from what the walk read of it: its ATTRIBUTES (a folder, a
     * file, or a reparse point: a junction or link, which LINKS_ELSEWHERE, or another kind), whether it is a
     * VOLUME_ROOT, its OWNER and its ACL; null where it can be.
     */
    IOException refusal(Path path, int role, BasicFileAttributes attributes, boolean linksElsewhere, boolean volumeRoot,
            UserPrincipal owner, List<AclEntry> acl) throws IOException {
        boolean reparsePoint = attributes.isSymbolicLink() || attributes.isOther();
        boolean file = role == COPY || role == INSTALLED || role == LINK;  // a link's data says where it leads
        boolean above = role == ABOVE || role == NAMED;
        if (reparsePoint && !linksElsewhere && !volumeRoot) {
            return FolderRefused.of(path + " is a reparse point that is neither a link nor a junction (a cloud"
                    + " placeholder, a volume mounted in a folder, ...), whose permissions here may not show all who"
                    + " could replace the library");
        }
        if (!above && role != LINK && reparsePoint) {
            return FolderRefused.of(path + " is a junction or a link, " + (role == INSTALLED ? "not a library file"
                    : "where this loader's " + (role == OWN ? "folder" : "copy") + " should be") + ": the library could"
                    + " be loaded from elsewhere than checked", mayAdminister(owner) ? "remove it" : ASK_AN_ADMINISTRATOR);
        }
        if (role != LINK && (file ? !attributes.isRegularFile() : !attributes.isDirectory())) {
            return FolderRefused.of(path + " is " + (attributes.isDirectory() ? "a folder" : "a file") + " owned by "
                    + owner.getName() + ", where " + (file ? "the library" : "a folder") + " should be",
                    mayAdminister(owner) ? "remove it" : ASK_AN_ADMINISTRATOR);
        }
        if (acl.isEmpty()) {  // Java shows no entries for a null DACL, which grants every right to everyone
            return FolderRefused.of(path + " shows no permissions, as on a file system that keeps none (such as FAT32"
                    + " or exFAT), where any user could replace the library");
        }
        if (!mayAdminister(owner)) {
            return FolderRefused.of(path + " belongs to " + owner.getName() + ", not to " + user().getName()
                    + ", the user this JVM runs as: " + (above ? "its owner could replace the library in it"
                    : role == LINK ? "its owner chose where it leads, and could change that" : role == INSTALLED
                    ? "its owner could replace it" : "another user made it where this loader's " + (role == OWN
                    ? "folder" : "copy") + " should be"), above || role == LINK ? null : ASK_AN_ADMINISTRATOR);
        }
        boolean driveRoot = path.getNameCount() == 0;
        for (AclEntry entry : acl) {
            if (entry.type() != AclEntryType.ALLOW || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                    || mayAdminister(entry.principal())) {
                continue;
            }
            Set<AclEntryPermission> rights = entry.permissions();
            for (AclEntryPermission right : file ? COPY_CHANGES : FOLDER_CHANGES) {
                // no one can delete or rename a volume's root
                if (rights.contains(right) && !(above && volumeRoot && right == AclEntryPermission.DELETE)) {
                    return FolderRefused.of(path + " lets " + entry.principal().getName() + " " + describe(right)
                            + (driveRoot && !volumeRoot && right == AclEntryPermission.DELETE ? " (a drive that subst or"
                            + " a mapped folder of a share makes, not a volume's root, which no one could rename)" : "")
                            + ": they could replace the library", users().contains(owner)
                            ? "take that right away (the folder's Properties, Security)" : null);
                }
            }
            if (rights.isEmpty()) {  // generic rights, which Java does not show
                return FolderRefused.of(path + " grants " + entry.principal().getName() + " rights this JVM cannot"
                        + " read, which may let them replace the library");
            }
        }
        return null;
    }

    /**
     * Why a folder made in PARENT would be open to another principal from its first instant, from the ACL of PARENT:
     * what it passes on to folders made in it; null where it passes on nothing with which another could replace one.
     */
    IOException passedOnRefusal(Path parent, List<AclEntry> acl) throws IOException {
        for (AclEntry entry : acl) {
            // CREATOR OWNER's entry becomes the maker's own: this user's
            if (entry.type() != AclEntryType.ALLOW || !entry.flags().contains(AclEntryFlag.DIRECTORY_INHERIT)
                    || mayAdminister(entry.principal()) || hasSid(entry.principal(), CREATOR_OWNER)) {
                continue;
            }
            if (entry.permissions().isEmpty()) {  // generic rights, which Java does not show: full control, it may be
                return FolderRefused.of(parent + " passes on to the folders made in it rights for "
                        + entry.principal().getName() + " this JVM cannot read, which may let them replace the folder,"
                        + " and which a handle opened at once keeps after this loader has made the folder its own",
                        "make the folder yourself, take those rights away from it (its Properties, Security), and name"
                        + " it");
            }
            for (AclEntryPermission right : FOLDER_CHANGES) {
                if (entry.permissions().contains(right)) {
                    return FolderRefused.of(parent + " passes on to the folders made in it a right for "
                            + entry.principal().getName() + " to " + describe(right) + ", which a handle opened at once"
                            + " keeps after this loader has made the folder its own", "make the folder yourself, take"
                            + " that right away from it (its Properties, Security), and name it");
                }
            }
        }
        return null;
    }

    @Override
    void createPrivateFolder(Path folder) throws IOException {
        Path parent = folder.getParent();
        List<AclEntry> passedOn = parent.equals(readLast) ? aclReadLast : aclView(parent).getAcl();
        IOException refused = passedOnRefusal(parent, passedOn);
        if (refused != null) {
            throw refused;
        }
        List<AclEntry> acl = privateAcl();
        Files.createDirectory(folder, new AclAttribute(acl));
        // Windows adds what the parent passes on, its generic rights made specific, and the creator for CREATOR OWNER:
        // where that gave another principal a right to replace the folder, it is not used.
        AclFileAttributeView view = aclView(folder);
        IOException given = refusal(folder, OWN, Files.readAttributes(folder, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS), false, false, view.getOwner(), view.getAcl());
        if (given != null) {
            try {
                Files.delete(folder);
            } catch (IOException held) {  // as while the one given that right holds it open
                throw FolderRefused.of(given.getMessage() + "; this loader made it, and could not remove it again ("
                        + Trace.reasonAlone(held) + ")", "remove it, once no one holds it open");
            }
            throw given;
        }
        view.setAcl(acl);  // set anew: the ACL is ours alone
    }

    @Override
    void makePrivate(Path file) {
        // It has the ACL its private folder passes on, and keeps it when moved.
    }

    @Override
    String userId() throws IOException {
        CRC32 crc = new CRC32();
        crc.update(user().getName().getBytes(StandardCharsets.UTF_8));
        return Long.toHexString(crc.getValue());
    }

    @Override
    IOException someoneElsesEntry(Path copy) {
        for (Path path : new Path[] {copy, copy.getParent()}) {
            try {
                UserPrincipal owner = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS);
                if (administrators().contains(owner) && !users().contains(owner)) {
                    return FolderRefused.of(path + " belongs to " + owner.getName() + ", not to " + user().getName()
                            + ": a program running elevated (as administrator) made it, and this one, not elevated, may"
                            + " not change it", "remove it from a command prompt run as administrator");
                }
                if (!users().contains(owner)) {
                    return FolderRefused.of(path + " belongs to " + owner.getName() + ", who made it where this"
                            + " loader's " + (path == copy ? "copy" : "folder") + " should be", ASK_AN_ADMINISTRATOR);
                }
            } catch (IOException gone) {
                // the folder above
            }
        }
        return null;
    }

    /** This user, SYSTEM, Administrators and TrustedInstaller, with every right, passed on to what is made inside. */
    private List<AclEntry> privateAcl() throws IOException {
        Set<UserPrincipal> principals = new HashSet<UserPrincipal>(administrators());
        principals.addAll(users());
        List<AclEntry> acl = new ArrayList<AclEntry>();
        for (UserPrincipal principal : principals) {
            acl.add(AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(principal)
                    .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                    .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build());
        }
        return acl;
    }

    private boolean mayAdminister(UserPrincipal principal) throws IOException {
        return users().contains(principal) || administrators().contains(principal);
    }

    /** The name this user goes by: the token's user. */
    private UserPrincipal user() throws IOException {
        return users().get(0);
    }

    /** The token's user, where the JDK shows it, and the owner of the files this process creates, where it differs. */
    private List<UserPrincipal> users() throws IOException {
        if (users == null) {
            UserPrincipal filesOwner = null;
            IOException cannotTell = null;
            try {
                filesOwner = ownerOfFilesMade();
            } catch (IOException refused) {
                cannotTell = refused;
            }
            UserPrincipal token = tokenUser(filesOwner);
            if (filesOwner == null) {
                if (token == null) {
                    throw cannotTell;
                }
                filesOwner = token;  // files made elevated belong to Administrators, trusted as administrators
            }
            users = usersOf(token, filesOwner);
        }
        return users;
    }

    /** This user as TOKEN, the token's user (null where unknown), and FILES_OWNER, the owner its files get, show it. */
    static List<UserPrincipal> usersOf(UserPrincipal token, UserPrincipal filesOwner) {
        return token == null || token.equals(filesOwner) ? Arrays.asList(filesOwner) : Arrays.asList(token, filesOwner);
    }

    /**
     * The user of this process's token: the principal with its SID, found as the owner of the files it makes
     * (FILES_OWNER, where known), by its name, or in its profile's ACL; null where the JDK shows no token (as a run-time
     * image without jdk.security.auth does not) or no principal with its SID, traced.
     */
    private UserPrincipal tokenUser(UserPrincipal filesOwner) {
        String sid = null;
        try {
            Class<?> token = Class.forName(TOKEN);
            Object current = token.getConstructor().newInstance();
            sid = (String) token.getMethod("getUserSID").invoke(current);
            if (sid == null) {
                trace.note("the JDK shows no SID for this process's user: who it is, the files it makes tell");
                return null;
            }
            if (filesOwner != null && hasSid(filesOwner, sid)) {
                return filesOwner;
            }
            String name = (String) token.getMethod("getName").invoke(current);
            String domain = (String) token.getMethod("getDomain").invoke(current);
            if (name != null && !name.isEmpty()) {
                try {
                    UserPrincipal named = FileSystems.getDefault().getUserPrincipalLookupService()
                            .lookupPrincipalByName(domain == null || domain.isEmpty() ? name : domain + "\\" + name);
                    if (hasSid(named, sid)) {
                        return named;
                    }
                } catch (IOException misread) {
                    // read through the ANSI code page, a name outside it names no one, or another, or none it can find
                }
            }
            Path profile = Settings.propertyFolder("user.home");
            for (AclEntry entry : profile == null ? new ArrayList<AclEntry>() : aclView(profile).getAcl()) {
                if (hasSid(entry.principal(), sid)) {
                    return entry.principal();
                }
            }
            trace.note("this process's user, " + sid + ", is neither the owner of the files it makes, nor found by its"
                    + " name or in the permissions of its profile: who it is, the files it makes tell");
        } catch (ReflectiveOperationException | LinkageError | IOException | RuntimeException unknown) {
            trace.note("this process's user" + (sid == null ? "" : ", " + sid + ",") + " is unknown (" + unknown
                    + "): who it is, the files it makes tell");
        }
        return null;
    }

    /** Whether PRINCIPAL, as the JDK shows it, is the one with the SID. */
    private static boolean hasSid(UserPrincipal principal, String sid) {
        return principal.getName().equals(sid) || principal.hashCode() == sid.hashCode();
    }

    /** The owner of the files this process creates, from one it creates in %ProgramData%, outside every profile. */
    private static UserPrincipal ownerOfFilesMade() throws IOException {
        Path programData = Settings.environmentFolder("ProgramData");
        if (programData == null) {
            throw new IOException("ProgramData names no folder, where a file made would tell which user this JVM"
                    + " runs as");
        }
        File probe;
        for (long digits = System.nanoTime() & Long.MAX_VALUE; ; digits++) {
            probe = new File(programData.toFile(), "pavrel-" + digits + ".tmp");
            try {
                if (probe.createNewFile()) {
                    break;
                }
            } catch (IOException refused) {
                throw FolderRefused.of("could not make a file in " + programData + " (" + Trace.reasonAlone(refused)
                        + "), which would tell which user this JVM runs as: " + programData + " must let users create"
                        + " files, as Windows sets it up", "where it cannot, name the library with -D"
                        + Settings.LIBRARY_PATH + "=FILE", true);
            }
        }
        try {
            return Files.getOwner(probe.toPath(), LinkOption.NOFOLLOW_LINKS);
        } finally {
            if (!probe.delete()) {
                probe.deleteOnExit();
            }
        }
    }

    /** The owner of System32, and every principal that may add files to it. */
    private Set<UserPrincipal> administrators() throws IOException {
        if (administrators == null) {
            Path root = Settings.environmentFolder("SystemRoot");
            if (root == null) {
                root = Settings.environmentFolder("windir");
            }
            Path system32 = root != null ? root.resolve("System32") : Settings.systemFolderOnLibraryPath();
            if (system32 == null) {
                throw new IOException("neither SystemRoot, nor windir, nor java.library.path names System32, which"
                        + " tells who administers this system");
            }
            system32 = system32.toRealPath();
            AclFileAttributeView view = Files.getFileAttributeView(system32, AclFileAttributeView.class);
            if (view == null) {
                throw new IOException(system32 + " shows no ACL, which tells who administers this system");
            }
            administrators = administratorsOf(view.getOwner(), view.getAcl());
        }
        return administrators;
    }

    /** Those who administer a system whose System32 folder has the OWNER and the ACL: its owner, and who may add files. */
    static Set<UserPrincipal> administratorsOf(UserPrincipal owner, List<AclEntry> acl) {
        Set<UserPrincipal> found = new HashSet<UserPrincipal>();
        found.add(owner);
        for (AclEntry entry : acl) {
            if (entry.type() == AclEntryType.ALLOW && !entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                    && entry.permissions().contains(AclEntryPermission.ADD_FILE)) {
                found.add(entry.principal());
            }
        }
        return found;
    }

    private static AclFileAttributeView aclView(Path path) {
        return Files.getFileAttributeView(path, AclFileAttributeView.class, LinkOption.NOFOLLOW_LINKS);
    }

    private static String describe(AclEntryPermission right) {
        return right == AclEntryPermission.WRITE_DATA ? "write in it" : right == AclEntryPermission.APPEND_DATA
                ? "append to it" : right == AclEntryPermission.DELETE ? "delete or rename it"
                : right == AclEntryPermission.DELETE_CHILD ? "delete or rename what is in it"
                : right == AclEntryPermission.WRITE_ACL ? "change its permissions" : "take ownership of it";
    }

    /** An ACL for a file or folder made with it. */
    private static final class AclAttribute implements FileAttribute<List<AclEntry>> {
        private final List<AclEntry> acl;

        AclAttribute(List<AclEntry> acl) {
            this.acl = acl;
        }

        @Override
        public String name() {
            return "acl:acl";
        }

        @Override
        public List<AclEntry> value() {
            return acl;
        }
    }
}
