package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.net.URI;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessMode;
import java.nio.file.CopyOption;
import java.nio.file.DirectoryStream;
import java.nio.file.FileStore;
import java.nio.file.FileSystem;
import java.nio.file.FileSystemException;
import java.nio.file.InvalidPathException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.PathMatcher;
import java.nio.file.WatchEvent;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileAttributeView;
import java.nio.file.attribute.FileStoreAttributeView;
import java.nio.file.attribute.FileOwnerAttributeView;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.UserDefinedFileAttributeView;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.nio.file.attribute.UserPrincipalNotFoundException;
import java.nio.file.spi.FileSystemProvider;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.EnumSet;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The default file system as a Windows JVM sees it, for driving the loader's Windows branch on Linux: each file has an
 * owner and an ACL. An ACL or owner set on a file is kept in its extended attributes (an ACL and owner a test gives a
 * folder, such as %ProgramData%'s, likewise); a folder made with an ACL gets that ACL and, as on Windows, what its
 * parent passes on; a file without an ACL of its own has the one Windows would have given it when made, from the
 * nearest folder above it with one; a file with none above has the ACL its POSIX owner and modes amount to. Unix root
 * shows as NT AUTHORITY\SYSTEM, or as the principal {@code pavrel.test.windows.root} names (Administrators, where the
 * JVM plays one running elevated), other users by their names; principals are equal by their SIDs, and hash as their
 * SIDs' text, as the JDK's are. A name no one has is not found. Paths with a character Windows forbids in names are
 * refused, as Windows's JVMs refuse them; a file store shows its root as Windows's JVMs show a volume's. What is made in
 * a folder a test holds ({@link #holdWhatIsMadeIn}) cannot be removed, as while another program holds it open; the
 * volume of what is in a folder a test marks ({@link #volumeNotReadyIn}) cannot be read, as a drive's not ready.
 *
 * <p>A JVM takes it as its default file system provider with
 * {@code -Djava.nio.file.spi.DefaultFileSystemProvider=com.ulvarn.kethra.mc.impl.WindowsAcls}.
 */
public final class WindowsAcls extends FileSystemProvider {
    // Principals and rights as Windows names them, for tests to give folders the ACLs Windows gives them.
    static final String SYSTEM = "NT AUTHORITY\\SYSTEM";
    static final String ADMINISTRATORS = "BUILTIN\\Administrators";
    static final String TRUSTED_INSTALLER = "NT SERVICE\\TrustedInstaller";
    static final String USERS = "BUILTIN\\Users";
    static final String AUTHENTICATED_USERS = "NT AUTHORITY\\Authenticated Users";
    static final String EVERYONE = "Everyone";
    static final String CREATOR_OWNER = "CREATOR OWNER";
    static final Set<AclEntryPermission> FULL_CONTROL = Set.copyOf(EnumSet.allOf(AclEntryPermission.class));
    static final Set<AclEntryPermission> READ_AND_EXECUTE = Set.of(AclEntryPermission.READ_DATA,
            AclEntryPermission.READ_ATTRIBUTES, AclEntryPermission.READ_NAMED_ATTRS, AclEntryPermission.READ_ACL,
            AclEntryPermission.EXECUTE, AclEntryPermission.SYNCHRONIZE);
    /** Create files and folders, and write their attributes: what %ProgramData% grants every user. */
    static final Set<AclEntryPermission> CREATE = Set.of(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA,
            AclEntryPermission.WRITE_NAMED_ATTRS, AclEntryPermission.WRITE_ATTRIBUTES);
    static final Set<AclEntryPermission> MODIFY = union(READ_AND_EXECUTE, CREATE, Set.of(AclEntryPermission.DELETE));
    private static final String ACL_ATTRIBUTE = "pavrel.acl";
    /** Characters Windows forbids in a path's names. */
    private static final String FORBIDDEN = "<>\"|?*";
    private static final String OWNER_ATTRIBUTE = "pavrel.owner";
    private static final String HELD_ATTRIBUTE = "pavrel.held";
    private static final String NOT_READY_ATTRIBUTE = "pavrel.not.ready";
    private static final Map<String, String> WELL_KNOWN_SIDS = Map.of(SYSTEM, "S-1-5-18", ADMINISTRATORS,
            "S-1-5-32-544", TRUSTED_INSTALLER, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", USERS,
            "S-1-5-32-545", AUTHENTICATED_USERS, "S-1-5-11", EVERYONE, "S-1-1-0", CREATOR_OWNER, "S-1-3-0");

    private final FileSystemProvider unix;
    private final AclFileSystem fileSystem;

    public WindowsAcls(FileSystemProvider unix) {
        this.unix = unix;
        this.fileSystem = new AclFileSystem(unix.getFileSystem(URI.create("file:///")));
    }

    /** A principal by its name, as Windows shows it; equal to another, and hashed, by its SID, as the JDK's are. */
    record Principal(String getName) implements UserPrincipal {
        @Override
        public boolean equals(Object other) {
            return other instanceof Principal && sidOf(((Principal) other).getName).equals(sidOf(getName));
        }

        @Override
        public int hashCode() {
            return sidOf(getName).hashCode();
        }
    }

    /** The SID of the principal NAME names: a well-known one's, one made up for a user, or NAME where it is a SID. */
    static String sidOf(String name) {
        return WELL_KNOWN_SIDS.containsKey(name) ? WELL_KNOWN_SIDS.get(name) : name.startsWith("S-1-") ? name
                : "S-1-5-21-1004336348-1177238915-682003330-" + Integer.toUnsignedString(name.hashCode());
    }

    /**
     * Whether Windows here knows an account NAME: a well-known one, or a Unix user's, listed or not (by uid), or one of
     * the domain CORP's, named by a uid too (CORP\UID, another account than UID, of another SID).
     */
    private static boolean knows(String name) throws IOException {
        if (WELL_KNOWN_SIDS.containsKey(name) || name.matches("(CORP\\\\)?[0-9]+")) {
            return true;
        }
        return Files.readAllLines(Path.of("/etc/passwd")).stream().anyMatch(line -> line.startsWith(name + ":"));
    }

    /** Makes what is made in FOLDER (on the default, Unix, file system) one that cannot be removed. */
    static void holdWhatIsMadeIn(Path folder) throws IOException {
        Files.getFileAttributeView(folder, UserDefinedFileAttributeView.class).write(HELD_ATTRIBUTE,
                StandardCharsets.UTF_8.encode("held"));
    }

    /** Makes the volume of what is in FOLDER (on the default, Unix, file system) one that cannot be read: not ready. */
    static void volumeNotReadyIn(Path folder) throws IOException {
        Files.getFileAttributeView(folder, UserDefinedFileAttributeView.class).write(NOT_READY_ATTRIBUTE,
                StandardCharsets.UTF_8.encode("not ready"));
    }

    // --- what a test gives a file, and what the loader reads and sets

    /** Gives FILE the OWNER and ACL, as Windows keeps them (FILE on the default, Unix, file system). */
    static void give(Path file, String owner, List<AclEntry> acl) throws IOException {
        UserDefinedFileAttributeView attributes = Files.getFileAttributeView(file, UserDefinedFileAttributeView.class);
        attributes.write(OWNER_ATTRIBUTE, StandardCharsets.UTF_8.encode(owner));
        attributes.write(ACL_ATTRIBUTE, StandardCharsets.UTF_8.encode(encode(acl)));
    }

    @SafeVarargs
    private static Set<AclEntryPermission> union(Set<AclEntryPermission>... sets) {
        Set<AclEntryPermission> all = EnumSet.noneOf(AclEntryPermission.class);
        Arrays.stream(sets).forEach(all::addAll);
        return Set.copyOf(all);
    }

    /** The owner given to FILE (on the default, Unix, file system), or null where none is. */
    static String ownerGiven(Path file) throws IOException {
        return attribute(file, OWNER_ATTRIBUTE);
    }

    /** The ACL FILE (on the default, Unix, file system) keeps of its own, or null where it keeps none. */
    static List<AclEntry> aclKept(Path file) throws IOException {
        String acl = attribute(file, ACL_ATTRIBUTE);
        return acl == null ? null : decode(acl);
    }

    /** An entry allowing or denying PRINCIPAL the RIGHTS, with the FLAGS. */
    static AclEntry entry(AclEntryType type, String principal, Set<AclEntryPermission> rights, AclEntryFlag... flags) {
        return AclEntry.newBuilder().setType(type).setPrincipal(new Principal(principal)).setPermissions(rights)
                .setFlags(flags).build();
    }

    private static String encode(List<AclEntry> acl) {
        StringBuilder text = new StringBuilder();
        for (AclEntry entry : acl) {
            text.append(entry.type()).append('\t').append(entry.principal().getName()).append('\t')
                    .append(join(entry.permissions())).append('\t').append(join(entry.flags())).append('\n');
        }
        return text.toString();
    }

    private static String join(Set<? extends Enum<?>> values) {
        List<String> names = new ArrayList<>();
        values.forEach(value -> names.add(value.name()));
        return String.join(",", names);
    }

    private static List<AclEntry> decode(String text) {
        List<AclEntry> acl = new ArrayList<>();
        for (String line : text.split("\n")) {
            if (line.isEmpty()) {
                continue;
            }
            String[] fields = line.split("\t", -1);
            Set<AclEntryPermission> rights = EnumSet.noneOf(AclEntryPermission.class);
            for (String right : fields[2].split(",")) {
                if (!right.isEmpty()) {
                    rights.add(AclEntryPermission.valueOf(right));
                }
            }
            Set<AclEntryFlag> flags = EnumSet.noneOf(AclEntryFlag.class);
            for (String flag : fields[3].split(",")) {
                if (!flag.isEmpty()) {
                    flags.add(AclEntryFlag.valueOf(flag));
                }
            }
            acl.add(AclEntry.newBuilder().setType(AclEntryType.valueOf(fields[0])).setPrincipal(new Principal(fields[1]))
                    .setPermissions(rights).setFlags(flags).build());
        }
        return acl;
    }

    private static String attribute(Path unixPath, String name) throws IOException {
        UserDefinedFileAttributeView attributes = Files.getFileAttributeView(unixPath, UserDefinedFileAttributeView.class,
                LinkOption.NOFOLLOW_LINKS);
        BasicFileAttributes kind = Files.readAttributes(unixPath, BasicFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS);
        // Only files and folders keep attributes: not a link, nor a socket standing for another reparse point.
        if (kind.isSymbolicLink() || kind.isOther() || !attributes.list().contains(name)) {
            return null;
        }
        ByteBuffer value = ByteBuffer.allocate(attributes.size(name));
        attributes.read(name, value);
        return StandardCharsets.UTF_8.decode(value.flip()).toString();
    }

    private static UserPrincipal ownerOf(Path unixPath) throws IOException {
        String owner = attribute(unixPath, OWNER_ATTRIBUTE);
        if (owner != null) {
            return new Principal(owner);
        }
        int uid = (Integer) Files.getAttribute(unixPath, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        return new Principal(uid == 0 ? System.getProperty("pavrel.test.windows.root", SYSTEM)
                : Files.getOwner(unixPath, LinkOption.NOFOLLOW_LINKS).getName());
    }

    private static List<AclEntry> aclOf(Path unixPath) throws IOException {
        String own = attribute(unixPath, ACL_ATTRIBUTE);
        if (own != null) {
            return decode(own);
        }
        boolean folder = Files.isDirectory(unixPath, LinkOption.NOFOLLOW_LINKS);
        for (Path above = unixPath.getParent(); above != null; above = above.getParent()) {
            String inheritable = attribute(above, ACL_ATTRIBUTE);
            if (inheritable != null) {
                return inherited(decode(inheritable), folder, ownerOf(unixPath));
            }
        }
        return fromModes(unixPath, folder);
    }

    /**
     * What an entry made below a folder with ACL gets from it: what it passes on, CREATOR OWNER standing for OWNER, and
     * generic rights (which Java shows as none; here always generic all, as Windows's defaults give) made specific.
     */
    private static List<AclEntry> inherited(List<AclEntry> above, boolean folder, UserPrincipal owner) {
        List<AclEntry> acl = new ArrayList<>();
        for (AclEntry entry : above) {
            if (!entry.flags().contains(folder ? AclEntryFlag.DIRECTORY_INHERIT : AclEntryFlag.FILE_INHERIT)) {
                continue;
            }
            Set<AclEntryFlag> flags = EnumSet.noneOf(AclEntryFlag.class);
            if (folder) {
                flags.addAll(entry.flags());
                flags.remove(AclEntryFlag.INHERIT_ONLY);
            }
            UserPrincipal principal = entry.principal().getName().equals(CREATOR_OWNER) ? owner : entry.principal();
            acl.add(AclEntry.newBuilder(entry).setPrincipal(principal).setFlags(flags)
                    .setPermissions(entry.permissions().isEmpty() ? FULL_CONTROL : entry.permissions()).build());
        }
        return acl;
    }

    /** The ACL the owner, group and others' modes amount to: writing in a folder lets one replace what is in it. */
    private static List<AclEntry> fromModes(Path unixPath, boolean folder) throws IOException {
        int mode = (Integer) Files.getAttribute(unixPath, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        String group = ((GroupPrincipal) Files.getAttribute(unixPath, "posix:group", LinkOption.NOFOLLOW_LINKS)).getName();
        List<AclEntry> acl = new ArrayList<>();
        acl.add(fromBits(ownerOf(unixPath).getName(), mode >> 6, folder, false, true));
        acl.add(fromBits("group " + group, mode >> 3, folder, (mode & 01000) != 0, false));
        acl.add(fromBits(EVERYONE, mode, folder, (mode & 01000) != 0, false));
        acl.removeIf(entry -> entry.permissions().isEmpty());  // Windows keeps no entry that allows nothing
        return acl;
    }

    private static AclEntry fromBits(String principal, int bits, boolean folder, boolean sticky, boolean owner) {
        Set<AclEntryPermission> rights = EnumSet.noneOf(AclEntryPermission.class);
        if ((bits & 4) != 0) {
            rights.addAll(List.of(AclEntryPermission.READ_DATA, AclEntryPermission.READ_ATTRIBUTES,
                    AclEntryPermission.READ_NAMED_ATTRS, AclEntryPermission.READ_ACL, AclEntryPermission.SYNCHRONIZE));
        }
        if ((bits & 1) != 0) {
            rights.add(AclEntryPermission.EXECUTE);
        }
        if ((bits & 2) != 0) {
            rights.addAll(List.of(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA,
                    AclEntryPermission.WRITE_ATTRIBUTES, AclEntryPermission.WRITE_NAMED_ATTRS));
            if (folder && !sticky) {
                rights.add(AclEntryPermission.DELETE_CHILD);
            }
        }
        if (owner) {
            rights.addAll(List.of(AclEntryPermission.DELETE, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER,
                    AclEntryPermission.READ_ACL));
        }
        return entry(AclEntryType.ALLOW, principal, rights);
    }

    /** Owner and ACL, as AclFileAttributeView gives them on Windows. */
    private static final class AclView implements AclFileAttributeView {
        private final Path unixPath;

        AclView(Path unixPath) {
            this.unixPath = unixPath;
        }

        @Override
        public String name() {
            return "acl";
        }

        @Override
        public UserPrincipal getOwner() throws IOException {
            return ownerOf(unixPath);
        }

        @Override
        public void setOwner(UserPrincipal owner) throws IOException {
            Files.getFileAttributeView(unixPath, UserDefinedFileAttributeView.class)
                    .write(OWNER_ATTRIBUTE, StandardCharsets.UTF_8.encode(owner.getName()));
        }

        @Override
        public List<AclEntry> getAcl() throws IOException {
            return aclOf(unixPath);
        }

        @Override
        public void setAcl(List<AclEntry> acl) throws IOException {
            Files.getFileAttributeView(unixPath, UserDefinedFileAttributeView.class)
                    .write(ACL_ATTRIBUTE, StandardCharsets.UTF_8.encode(encode(acl)));
        }
    }

    // --- the file system itself: Unix's, each path wrapped so that its provider is this one

    private Path unix(Path path) {
        return path instanceof AclPath ? ((AclPath) path).unix : path;
    }

    private Path wrap(Path unixPath) {
        return unixPath == null ? null : new AclPath(fileSystem, unixPath);
    }

    @SuppressWarnings("unchecked")
    private static List<AclEntry> aclGiven(FileAttribute<?>[] attributes) {
        for (FileAttribute<?> attribute : attributes) {
            if (attribute.name().equals("acl:acl")) {
                return (List<AclEntry>) attribute.value();
            }
        }
        return null;
    }

    private static FileAttribute<?>[] withoutAcl(FileAttribute<?>[] attributes) {
        return Arrays.stream(attributes).filter(attribute -> !attribute.name().equals("acl:acl"))
                .toArray(FileAttribute<?>[]::new);
    }

    @Override
    public String getScheme() {
        return "file";
    }

    @Override
    public FileSystem newFileSystem(URI uri, Map<String, ?> env) {
        throw new UnsupportedOperationException();
    }

    @Override
    public FileSystem getFileSystem(URI uri) {
        return fileSystem;
    }

    @Override
    public Path getPath(URI uri) {
        return wrap(unix.getPath(uri));
    }

    @Override
    public SeekableByteChannel newByteChannel(Path path, Set<? extends OpenOption> options, FileAttribute<?>... attributes)
            throws IOException {
        SeekableByteChannel channel = unix.newByteChannel(unix(path), options, withoutAcl(attributes));
        if (aclGiven(attributes) != null) {
            new AclView(unix(path)).setAcl(aclGiven(attributes));
        }
        return channel;
    }

    @Override
    public FileChannel newFileChannel(Path path, Set<? extends OpenOption> options, FileAttribute<?>... attributes)
            throws IOException {
        return unix.newFileChannel(unix(path), options, attributes);
    }

    @Override
    public DirectoryStream<Path> newDirectoryStream(Path folder, DirectoryStream.Filter<? super Path> filter)
            throws IOException {
        DirectoryStream<Path> entries = unix.newDirectoryStream(unix(folder), entry -> filter.accept(wrap(entry)));
        return new DirectoryStream<>() {
            @Override
            public Iterator<Path> iterator() {
                Iterator<Path> inner = entries.iterator();
                return new Iterator<>() {
                    @Override
                    public boolean hasNext() {
                        return inner.hasNext();
                    }

                    @Override
                    public Path next() {
                        return wrap(inner.next());
                    }
                };
            }

            @Override
            public void close() throws IOException {
                entries.close();
            }
        };
    }

    @Override
    public void createDirectory(Path folder, FileAttribute<?>... attributes) throws IOException {
        unix.createDirectory(unix(folder), withoutAcl(attributes));
        if (aclGiven(attributes) != null) {
            // Windows adds to an ACL given at creation what the parent passes on.
            List<AclEntry> acl = new ArrayList<>(aclGiven(attributes));
            acl.addAll(inherited(aclOf(unix(folder).getParent()), true, ownerOf(unix(folder))));
            new AclView(unix(folder)).setAcl(acl);
        }
    }

    @Override
    public void createSymbolicLink(Path link, Path target, FileAttribute<?>... attributes) throws IOException {
        unix.createSymbolicLink(unix(link), unix(target), attributes);
    }

    @Override
    public Path readSymbolicLink(Path link) throws IOException {
        return wrap(unix.readSymbolicLink(unix(link)));
    }

    @Override
    public void delete(Path path) throws IOException {
        if (unix(path).getParent() != null && attribute(unix(path).getParent(), HELD_ATTRIBUTE) != null) {
            throw new FileSystemException(path.toString(), null, "The process cannot access the file because it is"
                    + " being used by another process");
        }
        unix.delete(unix(path));
    }

    @Override
    public void copy(Path source, Path target, CopyOption... options) throws IOException {
        unix.copy(unix(source), unix(target), options);
    }

    @Override
    public void move(Path source, Path target, CopyOption... options) throws IOException {
        unix.move(unix(source), unix(target), options);
    }

    @Override
    public boolean isSameFile(Path path, Path other) throws IOException {
        return unix.isSameFile(unix(path), unix(other));
    }

    @Override
    public boolean isHidden(Path path) throws IOException {
        return unix.isHidden(unix(path));
    }

    @Override
    public FileStore getFileStore(Path path) throws IOException {
        if (unix(path).getParent() != null && attribute(unix(path).getParent(), NOT_READY_ATTRIBUTE) != null) {
            throw new FileSystemException(path.toString(), null, "The device is not ready");
        }
        return new VolumeStore(unix.getFileStore(unix(path)));
    }

    /** A file store shown as Windows's JVMs show a volume: its label and, in parentheses, its root, without the last /. */
    private static final class VolumeStore extends FileStore {
        private final FileStore unix;

        VolumeStore(FileStore unix) {
            this.unix = unix;
        }

        @Override
        public String toString() {
            String mountPoint = unix.toString().substring(0, unix.toString().lastIndexOf(" ("));
            return "Local Disk (" + (mountPoint.equals("/") ? "" : mountPoint) + ")";
        }

        @Override
        public String name() {
            return "Local Disk";
        }

        @Override
        public String type() {
            return "NTFS";
        }

        @Override
        public boolean isReadOnly() {
            return unix.isReadOnly();
        }

        @Override
        public long getTotalSpace() throws IOException {
            return unix.getTotalSpace();
        }

        @Override
        public long getUsableSpace() throws IOException {
            return unix.getUsableSpace();
        }

        @Override
        public long getUnallocatedSpace() throws IOException {
            return unix.getUnallocatedSpace();
        }

        @Override
        public boolean supportsFileAttributeView(Class<? extends FileAttributeView> type) {
            return type == AclFileAttributeView.class || unix.supportsFileAttributeView(type);
        }

        @Override
        public boolean supportsFileAttributeView(String name) {
            return name.equals("acl") || unix.supportsFileAttributeView(name);
        }

        @Override
        public <V extends FileStoreAttributeView> V getFileStoreAttributeView(Class<V> type) {
            return null;
        }

        @Override
        public Object getAttribute(String attribute) throws IOException {
            return unix.getAttribute(attribute);
        }
    }

    @Override
    public void checkAccess(Path path, AccessMode... modes) throws IOException {
        unix.checkAccess(unix(path), modes);
    }

    @Override
    @SuppressWarnings("unchecked")
    public <V extends FileAttributeView> V getFileAttributeView(Path path, Class<V> type, LinkOption... options) {
        if (type == AclFileAttributeView.class || type == FileOwnerAttributeView.class) {
            return (V) new AclView(unix(path));
        }
        return unix.getFileAttributeView(unix(path), type, options);
    }

    @Override
    public <A extends BasicFileAttributes> A readAttributes(Path path, Class<A> type, LinkOption... options)
            throws IOException {
        return unix.readAttributes(unix(path), type, options);
    }

    @Override
    public Map<String, Object> readAttributes(Path path, String attributes, LinkOption... options) throws IOException {
        return unix.readAttributes(unix(path), attributes, options);
    }

    @Override
    public void setAttribute(Path path, String attribute, Object value, LinkOption... options) throws IOException {
        unix.setAttribute(unix(path), attribute, value, options);
    }

    private final class AclFileSystem extends FileSystem {
        private final FileSystem unixFileSystem;

        AclFileSystem(FileSystem unixFileSystem) {
            this.unixFileSystem = unixFileSystem;
        }

        @Override
        public FileSystemProvider provider() {
            return WindowsAcls.this;
        }

        @Override
        public void close() {
            throw new UnsupportedOperationException();
        }

        @Override
        public boolean isOpen() {
            return true;
        }

        @Override
        public boolean isReadOnly() {
            return false;
        }

        @Override
        public String getSeparator() {
            return unixFileSystem.getSeparator();
        }

        @Override
        public Iterable<Path> getRootDirectories() {
            return List.of(wrap(unixFileSystem.getPath("/")));
        }

        @Override
        public Iterable<FileStore> getFileStores() {
            return unixFileSystem.getFileStores();
        }

        @Override
        public Set<String> supportedFileAttributeViews() {
            return Set.of("basic", "owner", "acl", "user");
        }

        @Override
        public Path getPath(String first, String... more) {
            String path = String.join("/", first, String.join("/", more));
            for (char forbidden : FORBIDDEN.toCharArray()) {
                if (path.indexOf(forbidden) >= 0) {
                    throw new InvalidPathException(path, "Illegal char <" + forbidden + ">", path.indexOf(forbidden));
                }
            }
            return wrap(unixFileSystem.getPath(first, more));
        }

        @Override
        public PathMatcher getPathMatcher(String syntaxAndPattern) {
            PathMatcher matcher = unixFileSystem.getPathMatcher(syntaxAndPattern);
            return path -> matcher.matches(unix(path));
        }

        @Override
        public UserPrincipalLookupService getUserPrincipalLookupService() {
            return new UserPrincipalLookupService() {
                @Override
                public UserPrincipal lookupPrincipalByName(String name) throws IOException {
                    if (!knows(name)) {  // null: NullPointerException, as the JDK's
                        throw new UserPrincipalNotFoundException(name);
                    }
                    return new Principal(name);
                }

                @Override
                public GroupPrincipal lookupPrincipalByGroupName(String group) {
                    throw new UnsupportedOperationException();
                }
            };
        }

        @Override
        public WatchService newWatchService() throws IOException {
            return unixFileSystem.newWatchService();
        }
    }

    /** A Unix path whose file system, and so whose provider, is this one. */
    private final class AclPath implements Path {
        private final AclFileSystem owner;
        private final Path unix;

        AclPath(AclFileSystem owner, Path unix) {
            this.owner = owner;
            this.unix = unix;
        }

        @Override
        public FileSystem getFileSystem() {
            return owner;
        }

        @Override
        public boolean isAbsolute() {
            return unix.isAbsolute();
        }

        @Override
        public Path getRoot() {
            return wrap(unix.getRoot());
        }

        @Override
        public Path getFileName() {
            return wrap(unix.getFileName());
        }

        @Override
        public Path getParent() {
            return wrap(unix.getParent());
        }

        @Override
        public int getNameCount() {
            return unix.getNameCount();
        }

        @Override
        public Path getName(int index) {
            return wrap(unix.getName(index));
        }

        @Override
        public Path subpath(int beginIndex, int endIndex) {
            return wrap(unix.subpath(beginIndex, endIndex));
        }

        @Override
        public boolean startsWith(Path other) {
            return unix.startsWith(unix(other));
        }

        @Override
        public boolean endsWith(Path other) {
            return unix.endsWith(unix(other));
        }

        @Override
        public Path normalize() {
            return wrap(unix.normalize());
        }

        @Override
        public Path resolve(Path other) {
            return wrap(unix.resolve(unix(other)));
        }

        @Override
        public Path relativize(Path other) {
            return wrap(unix.relativize(unix(other)));
        }

        @Override
        public URI toUri() {
            return unix.toUri();
        }

        @Override
        public Path toAbsolutePath() {
            return wrap(unix.toAbsolutePath());
        }

        @Override
        public Path toRealPath(LinkOption... options) throws IOException {
            return wrap(unix.toRealPath(options));
        }

        @Override
        public WatchKey register(WatchService watcher, WatchEvent.Kind<?>[] events, WatchEvent.Modifier... modifiers)
                throws IOException {
            return unix.register(watcher, events, modifiers);
        }

        @Override
        public int compareTo(Path other) {
            return unix.compareTo(unix(other));
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof AclPath && unix.equals(((AclPath) other).unix);
        }

        @Override
        public int hashCode() {
            return unix.hashCode();
        }

        @Override
        public String toString() {
            return unix.toString();
        }
    }
}
