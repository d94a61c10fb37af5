package com.ulvarn.kethra.mc.impl;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URISyntaxException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The copy the bundled native is loaded from, FOLDER/SHA-256/FILE, named by the SHA-256 the jar records for it: one copy
 * per native, kept for later runs and shared by JVMs running at once. FOLDER is the one pavrel.native.dir names, else
 * pavrel in the user's cache folder, else, where that cannot be used, the fallback: pavrel-UID in java.io.tmpdir
 * (pavrel-ID in %ProgramData% on Windows, whose profile paths Java 8 to 16 cannot always load from). Before every load
 * the copy is compared with the size and CRC-32 the jar records for the native; a missing or different one is written
 * anew from the jar, under a temporary name, and moved into place, so no JVM ever finds half a copy, or none.
 */
final class PrivateCopy {
    static final String NATIVE_DIR_PROPERTY = "pavrel.native.dir";
    /** Writing a copy takes milliseconds: a temporary file this old was left by a JVM that died. */
    static final long STALE_TEMPORARY_MILLIS = TimeUnit.MINUTES.toMillis(10);
    /** How long a move or removal refused for a passing reason, such as a virus scanner holding the file, is retried. */
    private static final long PATIENCE_NANOS = TimeUnit.SECONDS.toNanos(1);
    private static final long LONGEST_PAUSE_MILLIS = 128;
    private static final String TEMPORARY_SUFFIX = ".tmp";
    static final String WAYS_AROUND = "name another folder with -D" + NATIVE_DIR_PROPERTY + "=FOLDER, or install the"
            + " library and name it with -D" + PavrelLoader.LIBRARY_PATH_PROPERTY + "=FILE.";

    private final PavrelLoader loader;
    private final NativePlatform platform;
    private final String resource;
    private final FolderTrust trust;
    /** This class's jar, or null where there is none (in a jlink image). */
    private ZipFile jar;
    private String sha256;
    private long size;
    private long crc;
    private byte[] library;

    PrivateCopy(PavrelLoader loader, NativePlatform platform) {
        this.loader = loader;
        this.platform = platform;
        this.resource = platform.resource();
        this.trust = new FolderTrust(platform.isWindows(), platform.isWindows() ? temporaryFolder() : null);
    }

    /** The copy, checked and ready to load: in the folder the user named, else in the user's cache folder or the fallback. */
    Path prepare() {
        File jarFile = jarOfThisClass();
        try (ZipFile opened = jarFile == null ? null : new ZipFile(jarFile)) {
            jar = opened;
            readWhatTheJarRecords();
            return prepareInFirstUsableFolder();
        } catch (IOException unreadable) {
            throw loader.failure("could not read " + resource + " from " + (jarFile == null ? "the run-time image" : jarFile)
                    + ": " + unreadable, unreadable);
        }
    }

    private Path prepareInFirstUsableFolder() {
        String named = System.getProperty(NATIVE_DIR_PROPERTY);
        if (named != null) {
            loader.step(NATIVE_DIR_PROPERTY + "=" + named);
            if (named.isEmpty()) {
                throw loader.failure("the property is empty: name a folder, or remove it to use the user's cache folder",
                        null);
            }
            return prepareOrFail(named);
        }
        loader.step("the user's cache folder, for the native bundled for " + platform);
        Path cache = null;
        try {
            cache = userCacheFolder();
            // The user's own %LOCALAPPDATA% grants access to that user alone, and folders in it inherit that.
            return prepareIn(cache, !platform.isWindows());
        } catch (FolderRefused refused) {
            String first = refused.firstWayAround();
            loader.skip(refused.getMessage() + (first == null ? "" : ": " + first));
        } catch (IOException cannotWrite) {
            loader.skip("could not write it: " + cannotWrite + mayBeFull(cache));
        }
        loader.step("the fallback folder, for the native bundled for " + platform);
        return prepareOrFail(null);
    }

    /** Prepares the copy in the folder NAMED, or in the fallback where null, or fails with the one error. */
    private Path prepareOrFail(String named) {
        Path folder = null;
        try {
            folder = named == null ? fallbackFolder() : pathOf(named);
            return prepareIn(folder, true);
        } catch (FolderRefused refused) {
            String first = refused.firstWayAround();
            throw loader.failure(refused.getMessage() + ": " + (first == null ? "" : first + ", or ") + WAYS_AROUND,
                    null);
        } catch (IOException cannotWrite) {
            throw loader.failure("could not write it: " + cannotWrite + mayBeFull(folder) + ": " + WAYS_AROUND,
                    cannotWrite);
        }
    }

    private static String mayBeFull(Path folder) {
        return folder == null ? "" : ". The folder " + folder.toAbsolutePath() + " may be full or read-only";
    }

    private Path prepareIn(Path folder, boolean checked) throws IOException, FolderRefused {
        Path intended = folder.toAbsolutePath().resolve(sha256).resolve(platform.libraryFileName());
        loader.step("the copy " + intended + " of the native bundled for " + platform);
        Path copyFolder = checked ? trust.trustedFolder(intended.getParent()) : createdFolder(intended.getParent());
        Path copy = pathOf(copyFolder.resolve(platform.libraryFileName()).toString());
        if (!copy.equals(intended)) {
            loader.note("its real path is " + copy);
        }
        removeStaleTemporaryFiles(copy);
        if (Files.isDirectory(copy, LinkOption.NOFOLLOW_LINKS)) {
            throw new FolderRefused(copy + " is a folder, where the library should be", "remove it");
        }
        if (isUsable(copy, checked)) {
            loader.note("the copy matches the jar's " + resource);
        } else {
            loader.note("writing the copy of the jar's " + resource);
            writeCopy(copy, checked);
        }
        return copy;
    }

    /** pavrel in %LOCALAPPDATA% on Windows, in $XDG_CACHE_HOME or ~/.cache elsewhere. */
    private Path userCacheFolder() throws FolderRefused {
        Path cache = folderSetting(System.getenv(platform.isWindows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"));
        if (cache == null) {
            Path home = folderSetting(System.getProperty("user.home"));
            if (home == null && !platform.isWindows()) {
                home = folderSetting(System.getenv("HOME"));  // Java 17 and older say user.home=? where passwd has no entry
            }
            if (home == null) {
                throw new FolderRefused("there is no cache folder, as user.home=" + System.getProperty("user.home")
                        + " is not a folder");
            }
            cache = platform.isWindows() ? home.resolve("AppData").resolve("Local") : home.resolve(".cache");
        }
        return cache.resolve("pavrel");
    }

    /** pavrel-UID in java.io.tmpdir; on Windows pavrel-ID in %ProgramData%, a path with no user's name in it. */
    private Path fallbackFolder() throws IOException, FolderRefused {
        Path base = folderSetting(platform.isWindows() ? System.getenv("ProgramData")
                : System.getProperty("java.io.tmpdir"));
        if (base == null) {
            throw new FolderRefused("there is no fallback folder, as " + (platform.isWindows()
                    ? "ProgramData names none" : "java.io.tmpdir=" + System.getProperty("java.io.tmpdir") + " names none"));
        }
        return base.resolve("pavrel-" + trust.userId());
    }

    /** The folder a setting's VALUE names, or null where it names none: unset, empty or relative. */
    private Path folderSetting(String value) throws FolderRefused {
        if (value == null || value.isEmpty()) {
            return null;
        }
        Path folder = pathOf(value);
        return folder.isAbsolute() ? folder : null;
    }

    /** The user's own temporary folder, java.io.tmpdir, where that is a folder this JVM can name; else null. */
    private Path temporaryFolder() {
        try {
            return folderSetting(System.getProperty("java.io.tmpdir"));
        } catch (FolderRefused unrepresentable) {
            return null;
        }
    }

    /**
     * The path NAME, where this JVM can pass it to the operating system: in the encoding it gives file names in,
     * sun.jnu.encoding, through which Java 8 to 16 also load libraries on Windows.
     */
    private Path pathOf(String name) throws FolderRefused {
        String encoding = System.getProperty("sun.jnu.encoding");
        if (!canRepresent(name, encoding)) {
            throw new FolderRefused("this JVM cannot pass the path " + name + " to the operating system: its file-name"
                    + " encoding, sun.jnu.encoding=" + encoding + ", cannot represent it" + (platform.isWindows()
                    ? " (Java 17 and later load libraries from any path)" : ""),
                    platform.isWindows() ? null : "run Java in a UTF-8 locale, such as LANG=C.UTF-8");
        }
        return Paths.get(name);
    }

    /** U+FFFD stands for bytes the JVM could not decode: the name no longer says which file it was. */
    static boolean canRepresent(String name, String encoding) {
        if (name.indexOf('\uFFFD') >= 0) {
            return false;
        }
        for (int i = 0; i < name.length(); i++) {
            if (name.charAt(i) >= 0x80) {
                try {
                    return encoding == null || Charset.forName(encoding).newEncoder().canEncode(name);
                } catch (IllegalArgumentException unknownEncoding) {
                    return true;  // the JVM's own; what it cannot name, it reports itself
                }
            }
        }
        return true;
    }

    /** The folder, made for its owner alone where missing, with no check: the user's own %LOCALAPPDATA%. */
    private static Path createdFolder(Path folder) throws IOException {
        FolderTrust.createPrivateFolders(folder);
        return folder.toRealPath();
    }

    /** Removes temporary copies left by JVMs that died while writing; younger ones may still be in use. */
    private void removeStaleTemporaryFiles(Path copy) {
        long staleBefore = System.currentTimeMillis() - STALE_TEMPORARY_MILLIS;
        // java.io rather than a glob, which would cost the milliseconds of a first regular expression
        File[] files = copy.getParent().toFile().listFiles();
        for (File file : files == null ? new File[0] : files) {
            if (isTemporaryCopy(copy, file.getName()) && file.lastModified() < staleBefore) {
                loader.note((file.delete() ? "removed the stale temporary file " : "could not remove ") + file);
            }
        }
    }

    /** Whether NAME is one this class gives a temporary copy: the copy's name, a dot, digits and .tmp. */
    private static boolean isTemporaryCopy(Path copy, String name) {
        String prefix = copy.getFileName() + ".";
        if (!name.startsWith(prefix) || !name.endsWith(TEMPORARY_SUFFIX)
                || name.length() == prefix.length() + TEMPORARY_SUFFIX.length()) {
            return false;
        }
        for (int i = prefix.length(); i < name.length() - TEMPORARY_SUFFIX.length(); i++) {
            if (name.charAt(i) < '0' || name.charAt(i) > '9') {
                return false;
            }
        }
        return true;
    }

    /** Whether COPY holds the jar's native, which no one else could have changed; CHECKED: in a checked folder. */
    private boolean isUsable(Path copy, boolean checked) throws IOException {
        File file = copy.toFile();
        return file.length() == size  // 0 where there is none
                && (checked ? trust.isSafeFile(copy) : Files.isRegularFile(copy)) && hasTheJarsCrc(file);
    }

    private boolean hasTheJarsCrc(File file) {
        byte[] bytes = new byte[(int) size];
        try (InputStream in = new FileInputStream(file)) {
            for (int length = 0, read; length < bytes.length; length += read) {
                read = in.read(bytes, length, bytes.length - length);
                if (read < 0) {
                    return false;
                }
            }
        } catch (IOException unreadable) {
            return false;  // written anew
        }
        return crc32(bytes) == crc;
    }

    /** Writes the copy under a temporary name, then moves it into place, so the copy is never half written. */
    private void writeCopy(Path copy, boolean checked) throws IOException, FolderRefused {
        byte[] bytes = library();
        Path temporary = FolderTrust.createPrivateFile(copy.getParent(), copy.getFileName() + ".", TEMPORARY_SUFFIX);
        try {
            try (OutputStream out = new FileOutputStream(temporary.toFile())) {
                out.write(bytes);
            }
            moveIntoPlace(temporary, copy, checked);
        } finally {
            remove(temporary);
        }
    }

    /** An atomic move: other JVMs find the old copy or the new one, never part of one, and never none. */
    private void moveIntoPlace(Path temporary, Path copy, boolean checked) throws IOException, FolderRefused {
        long start = System.nanoTime();
        for (int attempt = 0; ; attempt++) {
            try {
                Files.move(temporary, copy, StandardCopyOption.ATOMIC_MOVE);
                return;
            } catch (IOException refused) {
                // Windows cannot replace a copy another JVM has loaded; a JVM that wrote it wrote these same bytes.
                if (isUsable(copy, checked)) {
                    loader.note("could not replace the copy (" + refused + "), but another JVM has just written the"
                            + " same bytes");
                    return;
                }
                if (!mayPass(refused)) {
                    throw refused;
                }
                if (!pausedBeforeRetry(start, attempt, refused)) {
                    throw new FolderRefused("could not move the copy into place as " + copy + " for a second ("
                            + refused + "): another program, such as a virus scanner or a search indexer, may be holding"
                            + " the file", "try again");
                }
            }
        }
    }

    private void remove(Path temporary) {
        long start = System.nanoTime();
        for (int attempt = 0; ; attempt++) {
            try {
                Files.deleteIfExists(temporary);
                return;
            } catch (IOException refused) {
                if (!mayPass(refused) || !pausedBeforeRetry(start, attempt, refused)) {
                    loader.note("left " + temporary + " for a later run to remove: " + refused);
                    return;
                }
            }
        }
    }

    /**
     * Whether a refusal may pass: one the file system gives no definite reason for, such as EBUSY, or on Windows access
     * denied or a sharing violation, which are what a file another program holds open gives there.
     */
    private boolean mayPass(IOException refused) {
        return refused.getClass() == FileSystemException.class
                || platform.isWindows() && refused instanceof AccessDeniedException;
    }

    /** Pauses before the next attempt, longer each time; false once a second has passed, or on interruption. */
    private boolean pausedBeforeRetry(long start, int attempt, IOException refused) {
        if (System.nanoTime() - start >= PATIENCE_NANOS) {
            return false;
        }
        long pause = Math.min(LONGEST_PAUSE_MILLIS, 2L << Math.min(attempt, 6));
        loader.note(refused + ": trying again in " + pause + " ms");
        LockSupport.parkNanos(TimeUnit.MILLISECONDS.toNanos(pause));
        return !Thread.currentThread().isInterrupted();
    }

    /** The SHA-256, size and CRC-32 the jar records for the native; the one error where it lacks any of them. */
    private void readWhatTheJarRecords() throws IOException {
        byte[] recorded = read(resource + ".sha256");
        sha256 = recorded == null ? "" : new String(recorded, StandardCharsets.US_ASCII).trim();
        ZipEntry entry = jar == null ? null : jar.getEntry(resource.substring(1));
        if (jar == null ? PrivateCopy.class.getResource(resource) == null : entry == null) {
            throw loader.failure("this jar carries none; it carries natives for " + carriedPlatforms(), null);
        }
        if (!isSha256(sha256)) {
            throw loader.failure("the jar's " + resource + ".sha256 is missing or holds no SHA-256", null);
        }
        if (entry == null) {
            byte[] bytes = library();  // a jlink image records no CRC-32
            size = bytes.length;
            crc = crc32(bytes);
        } else {
            size = entry.getSize();
            crc = entry.getCrc();
        }
    }

    /** The native's bytes from the jar; the one error where they do not match what the jar records for them. */
    private byte[] library() throws IOException {
        if (library == null) {
            library = read(resource);
            if (jar != null && (library.length != size || crc32(library) != crc)) {
                throw loader.failure("the jar's " + resource + " is damaged: it does not match the size and CRC-32"
                        + " the jar records for it. Download the jar again.", null);
            }
        }
        return library;
    }

    private String carriedPlatforms() {
        List<String> carried = new ArrayList<String>();
        for (NativePlatform bundled : NativePlatform.bundled()) {
            String name = bundled.resource();
            if (jar == null ? PrivateCopy.class.getResource(name) != null : jar.getEntry(name.substring(1)) != null) {
                carried.add(bundled.name());
            }
        }
        return carried.isEmpty() ? "no platform" : String.join(", ", carried);
    }

    /** Lower-case hexadecimal, as the jar records it, checked by hand: a regular expression costs milliseconds. */
    private static boolean isSha256(String text) {
        if (text.length() != 64) {
            return false;
        }
        for (char c : text.toCharArray()) {
            if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) {
                return false;
            }
        }
        return true;
    }

    /**
     * The bytes of the resource NAME, or null where there is none: from the jar file, where there is one; else through
     * the class loader (as in a jlink image). Reading the jar file costs some 6 ms less at start-up than the class
     * loader's jar: URLs, and cannot find a resource of the same name in another jar.
     */
    private byte[] read(String name) throws IOException {
        if (jar == null) {
            try (InputStream in = PrivateCopy.class.getResourceAsStream(name)) {
                return in == null ? null : readAll(in);
            }
        }
        ZipEntry entry = jar.getEntry(name.substring(1));
        if (entry == null) {
            return null;
        }
        try (InputStream in = jar.getInputStream(entry)) {
            return readAll(in);
        }
    }

    private static File jarOfThisClass() {
        CodeSource source = PrivateCopy.class.getProtectionDomain().getCodeSource();
        if (source == null || !source.getLocation().getProtocol().equals("file")) {
            return null;
        }
        try {
            File file = new File(source.getLocation().toURI());
            return file.isFile() ? file : null;
        } catch (URISyntaxException notAFile) {
            return null;
        }
    }

    private static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] buffer = new byte[64 * 1024];
        for (int read; (read = in.read(buffer)) > 0; ) {
            bytes.write(buffer, 0, read);
        }
        return bytes.toByteArray();
    }

    private static long crc32(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }
}
