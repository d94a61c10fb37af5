package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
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
 * which %ProgramData% lets every user do, harms nothing where no one can replace what is there. Below the base folder
 * no folder, nor the copy, may be a junction or link: the path checked is the path loaded.
 *
 * <p>This user is the owner of the files this process creates, learnt from one it creates in %ProgramData%, outside
 * every profile. Those who administer the system are the principals that may write in %SystemRoot%\System32 (SYSTEM,
 * Administrators, TrustedInstaller), found without their names, which Windows translates. The folders this loader
 * makes are given an ACL of their own: this user and those principals, no one else.
 */
final class WindowsFolderTrust extends FolderTrust {
    /** Rights with which another principal could replace a folder on the copy's path, or what is in it. */
    private static final List<AclEntryPermission> FOLDER_CHANGES = Arrays.asList(AclEntryPermission.DELETE,
            AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);
    /** Rights with which another principal could change the copy. */
    private static final List<AclEntryPermission> COPY_CHANGES = Arrays.asList(AclEntryPermission.WRITE_DATA,
            AclEntryPermission.APPEND_DATA, AclEntryPermission.DELETE, AclEntryPermission.WRITE_ACL,
            AclEntryPermission.WRITE_OWNER);

    private UserPrincipal user;
    private Set<UserPrincipal> administrators;

    private WindowsFolderTrust() {}

    static FolderTrust ofThisProcess() {
        return new WindowsFolderTrust();
    }

    /** A trust as it would be for USER, on a system ADMINISTRATORS administer. */
    WindowsFolderTrust(UserPrincipal user, Set<UserPrincipal> administrators) {
        this.user = user;
        this.administrators = administrators;
    }

    @Override
    void check(Path path, int role) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        AclFileAttributeView view = Files.getFileAttributeView(path, AclFileAttributeView.class, LinkOption.NOFOLLOW_LINKS);
        IOException refused = refusal(path, role, attributes, view.getOwner(), view.getAcl());
        if (refused != null) {
            throw refused;
        }
    }

    /**
     * Why the entry at PATH cannot be trusted in its ROLE, from what the walk read of it: its ATTRIBUTES (a folder, a
     * file, a junction or link), its OWNER and its ACL; null where it can be.
     */
    IOException refusal(Path path, int role, BasicFileAttributes attributes, UserPrincipal owner, List<AclEntry> acl)
            throws IOException {
        boolean linkOrJunction = attributes.isSymbolicLink() || attributes.isOther();
        boolean file = role == COPY || role == INSTALLED;
        if (role != ABOVE && linkOrJunction) {
            return FolderRefused.of(path + " is a junction or a link, " + (role == INSTALLED ? "not a library file"
                    : "where this loader's " + (role == OWN ? "folder" : "copy") + " should be") + ": the library could"
                    + " be loaded from elsewhere than checked", mayAdminister(owner) ? "remove it" : ASK_AN_ADMINISTRATOR);
        }
        if (file ? !attributes.isRegularFile() : !attributes.isDirectory()) {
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
                    + ", the user this JVM runs as: " + (role == ABOVE ? "its owner could replace the library in it"
                    : role == INSTALLED ? "its owner could replace it" : "another user made it where this loader's "
                    + (role == OWN ? "folder" : "copy") + " should be"), role == ABOVE ? null : ASK_AN_ADMINISTRATOR);
        }
        for (AclEntry entry : acl) {
            if (entry.type() != AclEntryType.ALLOW || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                    || mayAdminister(entry.principal())) {
                continue;
            }
            Set<AclEntryPermission> rights = entry.permissions();
            for (AclEntryPermission right : file ? COPY_CHANGES : FOLDER_CHANGES) {
                if (rights.contains(right)) {
                    return FolderRefused.of(path + " lets " + entry.principal().getName() + " " + describe(right)
                            + ": they could replace the library", owner.equals(user())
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

    @Override
    void createPrivateFolder(Path folder) throws IOException {
        List<AclEntry> acl = privateAcl();
        Files.createDirectory(folder, new AclAttribute(acl));
        // What a parent passes on is added to an ACL given at creation; set anew, the ACL is ours alone.
        Files.getFileAttributeView(folder, AclFileAttributeView.class, LinkOption.NOFOLLOW_LINKS).setAcl(acl);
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
                if (administrators().contains(owner) && !owner.equals(user())) {
                    return FolderRefused.of(path + " belongs to " + owner.getName() + ", not to " + user().getName()
                            + ": a program running elevated (as administrator) made it, and this one, not elevated, may"
                            + " not change it", "remove it from a command prompt run as administrator");
                }
                if (!owner.equals(user())) {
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
        principals.add(user());
        List<AclEntry> acl = new ArrayList<AclEntry>();
        for (UserPrincipal principal : principals) {
            acl.add(AclEntry.newBuilder().setType(AclEntryType.ALLOW).setPrincipal(principal)
                    .setPermissions(EnumSet.allOf(AclEntryPermission.class))
                    .setFlags(AclEntryFlag.FILE_INHERIT, AclEntryFlag.DIRECTORY_INHERIT).build());
        }
        return acl;
    }

    private boolean mayAdminister(UserPrincipal principal) throws IOException {
        return principal.equals(user()) || administrators().contains(principal);
    }

    /** The owner of the files this process creates, from one it creates in %ProgramData%, outside every profile. */
    private UserPrincipal user() throws IOException {
        if (user == null) {
            Path programData = Settings.folderNamedBy(System.getenv("ProgramData"));
            if (programData == null) {
                throw new IOException("ProgramData names no folder, where a file made would tell which user this JVM"
                        + " runs as");
            }
            File probe;
            for (long digits = System.nanoTime() & Long.MAX_VALUE; ; digits++) {
                probe = new File(programData.toFile(), "pavrel-" + digits + ".tmp");
                if (probe.createNewFile()) {
                    break;
                }
            }
            try {
                user = Files.getOwner(probe.toPath(), LinkOption.NOFOLLOW_LINKS);
            } finally {
                if (!probe.delete()) {
                    probe.deleteOnExit();
                }
            }
        }
        return user;
    }

    /** The owner of %SystemRoot%\System32, and every principal that may add files to it. */
    private Set<UserPrincipal> administrators() throws IOException {
        if (administrators == null) {
            String systemRoot = System.getenv("SystemRoot");
            Path root = Settings.folderNamedBy(systemRoot != null ? systemRoot : System.getenv("windir"));
            if (root == null) {
                throw new IOException("SystemRoot names no folder, whose System32 tells who administers this system");
            }
            Path system32 = root.resolve("System32");
            AclFileAttributeView view = Files.getFileAttributeView(system32, AclFileAttributeView.class);
            if (view == null) {
                throw new IOException(system32 + " shows no ACL, which tells who administers this system");
            }
            Set<UserPrincipal> found = new HashSet<UserPrincipal>();
            found.add(view.getOwner());
            for (AclEntry entry : view.getAcl()) {
                if (entry.type() == AclEntryType.ALLOW && !entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                        && entry.permissions().contains(AclEntryPermission.ADD_FILE)) {
                    found.add(entry.principal());
                }
            }
            administrators = found;
        }
        return administrators;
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
