package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.Charset;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.zip.CRC32;

/**
 * The copy the bundled native is loaded from, FOLDER/SHA-256/FILE, named by the native's SHA-256: one copy per native,
 * kept for later runs and shared by JVMs running at once. FOLDER is the one pavrel.native.dir names, else pavrel in the
 * user's cache folder, else, where that cannot be used, the fallback: pavrel-UID in java.io.tmpdir (pavrel-ID in
 * %ProgramData% on Windows, outside every profile, whose paths Java 8 to 16 cannot always load from). Every folder is
 * checked ({@link FolderTrust}) but %LOCALAPPDATA%, which is the user's alone. Before every load the copy is compared
 * with the size and CRC-32 the build recorded for the native; a missing or different one is written anew (see
 * {@link CopyWriter}).
 */
final class PrivateCopy {
    static final String NATIVE_DIR_PROPERTY = "pavrel.native.dir";
    /** Writing a copy takes milliseconds: a temporary one this old was left by a JVM that died. */
    static final long STALE_TEMPORARY_MILLIS = TimeUnit.MINUTES.toMillis(10);
    static final String TEMPORARY_SUFFIX = ".tmp";
    static final String WAYS_AROUND = "name another folder with -D" + NATIVE_DIR_PROPERTY + "=FOLDER, or install the"
            + " library and name it with -D" + PavrelLoader.LIBRARY_PATH_PROPERTY + "=FILE.";
    private static final String CACHE_FOLDER = "pavrel";
    /**
     * The class file version of Java 17, the first to load a library on Windows by its path as it is (JDK-8195129);
     * earlier ones go through the ANSI code page.
     */
    private static final double FIRST_CLASS_VERSION_LOADING_ANY_PATH = 61;

    private final PavrelLoader loader;
    private final NativePlatform platform;
    private final String resource;
    private final FolderTrust trust;
    private String sha256;
    private long size;
    private long crc;

    PrivateCopy(PavrelLoader loader, NativePlatform platform) {
        this.loader = loader;
        this.platform = platform;
        this.resource = platform.resource();
        this.trust = FolderTrust.of(platform);
    }

    /** The copy, checked and ready to load: in the folder named, else in the user's cache folder or the fallback. */
    Path prepare() {
        int bundled = Arrays.asList(BundledNatives.PLATFORMS).indexOf(platform.name());
        if (bundled < 0) {
            throw loader.failure("this jar carries none; it carries natives for "
                    + String.join(", ", BundledNatives.PLATFORMS), null);
        }
        sha256 = BundledNatives.SHA256[bundled];
        size = BundledNatives.SIZE[bundled];
        crc = BundledNatives.CRC32[bundled];
        return prepareInFirstUsableFolder();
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
        try {
            Path cache = userCacheFolder();
            // The user's own %LOCALAPPDATA% grants access to that user alone, and folders in it inherit that.
            return platform.isWindows() ? prepareIn(cache.resolve(CACHE_FOLDER), false, sha256)
                    : prepareIn(cache, true, CACHE_FOLDER, sha256);
        } catch (FolderRefused refused) {
            String first = refused.firstWayAround();
            loader.skip(refused.getMessage() + (first == null ? "" : ": " + first));
        } catch (IOException cannotWrite) {
            loader.skip(cannotWrite(cannotWrite));
        }
        loader.step("the fallback folder, for the native bundled for " + platform);
        return prepareOrFail(null);
    }

    /** Prepares the copy in the folder NAMED, or in the fallback where null, or fails with the one error. */
    private Path prepareOrFail(String named) {
        try {
            return named == null ? prepareIn(fallbackBase(), true, "pavrel-" + trust.userId(), sha256)
                    : prepareIn(pathOf(named), true, sha256);
        } catch (FolderRefused refused) {
            throw loader.failure(refused.getMessage() + ": " + refused.waysAround(WAYS_AROUND), null);
        } catch (IOException cannotWrite) {
            throw loader.failure(cannotWrite(cannotWrite) + ": " + WAYS_AROUND, cannotWrite);
        }
    }

    /**
     * Prepares the copy in BASE/OWN_FOLDERS, CHECKED or not; a folder removed meanwhile, as by a cleaner of temporary
     * folders, is made again once.
     */
    private Path prepareIn(Path base, boolean checked, String... ownFolders) throws IOException, FolderRefused {
        Path absolute = base.toAbsolutePath();
        Path intended = absolute;
        for (String name : ownFolders) {
            intended = intended.resolve(name);
        }
        intended = intended.resolve(platform.libraryFileName());
        loader.step("the copy " + intended + " of the native bundled for " + platform);
        try {
            return prepareAt(intended, absolute, checked, ownFolders);
        } catch (IOException failed) {  // not a catch of each kind, which would load their classes at every start
            if (failed instanceof NoSuchFileException) {
                loader.note(((NoSuchFileException) failed).getFile() + " was removed meanwhile: preparing the copy"
                        + " again");
                return prepareAt(intended, absolute, checked, ownFolders);
            }
            FolderRefused someoneElses = failed instanceof AccessDeniedException ? trust.someoneElsesEntry(intended)
                    : null;
            if (someoneElses != null) {
                throw someoneElses;
            }
            throw failed;
        }
    }

    private Path prepareAt(Path intended, Path base, boolean checked, String... ownFolders)
            throws IOException, FolderRefused {
        Path copyFolder = checked ? trust.trustedFolder(base, ownFolders) : createdFolder(intended.getParent());
        Path copy = pathOf(copyFolder.resolve(platform.libraryFileName()).toString());
        if (!copy.equals(intended)) {
            loader.note("its real path is " + copy);
        }
        removeStaleTemporaryCopies(copy);
        if (copy.toFile().isDirectory()) {
            throw new FolderRefused(copy + " is a folder, where the library should be", "remove it");
        }
        String unusable = unusable(copy, checked);
        if (unusable == null) {
            loader.note("it matches the jar's " + resource);
        } else {
            new CopyWriter(loader, this, trust).write(copy, checked);
            loader.note("written from the jar's " + resource + " (" + unusable + ")");
        }
        return copy;
    }

    /** What went wrong writing the copy: the reason the system gave, with the file it failed on. */
    static String cannotWrite(IOException failed) {
        return "could not write it: " + reasonOf(failed);
    }

    private static String reasonOf(IOException failed) {
        boolean reasonGiven = !(failed instanceof FileSystemException)
                || ((FileSystemException) failed).getReason() != null;
        return reasonGiven ? String.valueOf(failed.getMessage()) : failed.getMessage() + ": " + reasonAlone(failed);
    }

    /** The system's reason alone, such as "Device or resource busy", without the files it concerns. */
    static String reasonAlone(IOException failed) {
        if (!(failed instanceof FileSystemException)) {
            return String.valueOf(failed.getMessage());
        }
        String reason = ((FileSystemException) failed).getReason();
        return reason != null ? reason : failed instanceof AccessDeniedException ? "permission denied"
                : failed instanceof NoSuchFileException ? "no such file or folder" : failed.getClass().getSimpleName();
    }

    /** The user's cache folder: %LOCALAPPDATA% on Windows, $XDG_CACHE_HOME or ~/.cache elsewhere. */
    private Path userCacheFolder() throws FolderRefused {
        Path cache = folderSetting(System.getenv(platform.isWindows() ? "LOCALAPPDATA" : "XDG_CACHE_HOME"));
        if (cache != null) {
            return cache;
        }
        Path home = folderSetting(System.getProperty("user.home"));
        if (home == null && !platform.isWindows()) {
            home = folderSetting(System.getenv("HOME"));  // Java 17 and older say user.home=? where passwd has no entry
        }
        if (home == null) {
            throw new FolderRefused("there is no cache folder, as user.home=" + System.getProperty("user.home")
                    + " is not a folder");
        }
        return platform.isWindows() ? home.resolve("AppData").resolve("Local") : home.resolve(".cache");
    }

    /** java.io.tmpdir; on Windows %ProgramData%, a folder outside every profile, with no user's name in its path. */
    private Path fallbackBase() throws FolderRefused {
        Path base = folderSetting(platform.isWindows() ? System.getenv("ProgramData")
                : System.getProperty("java.io.tmpdir"));
        if (base == null) {
            throw new FolderRefused("there is no fallback folder, as " + (platform.isWindows()
                    ? "ProgramData names none" : "java.io.tmpdir=" + System.getProperty("java.io.tmpdir") + " names none"));
        }
        return base;
    }

    /** The folder a setting's VALUE names, or null where it names none: unset, empty or relative. */
    private Path folderSetting(String value) throws FolderRefused {
        if (value != null && !value.isEmpty()) {
            pathOf(value);  // refuses a path this JVM cannot load from
        }
        return folderNamedBy(value);
    }

    /** The folder a setting's VALUE names, where it names an absolute path; else null. */
    static Path folderNamedBy(String value) {
        Path folder = value == null || value.isEmpty() ? null : Paths.get(value);
        return folder != null && folder.isAbsolute() ? folder : null;
    }

    /**
     * The path NAME, where this JVM can load a library from it: off Windows, where its file-name encoding,
     * sun.jnu.encoding, can represent it; on Windows, where Java 8 to 16 load libraries through the ANSI code page, the
     * same, as sun.jnu.encoding is that code page there.
     */
    private Path pathOf(String name) throws FolderRefused {
        String encoding = System.getProperty("sun.jnu.encoding");
        if (!platform.isWindows() && !canRepresent(name, encoding)) {
            throw new FolderRefused("this JVM cannot pass the path " + name + " to the operating system: its file-name"
                    + " encoding, sun.jnu.encoding=" + encoding + ", cannot represent it",
                    "run Java in a UTF-8 locale, such as LANG=C.UTF-8");
        }
        if (platform.isWindows() && Double.parseDouble(System.getProperty("java.class.version"))
                < FIRST_CLASS_VERSION_LOADING_ANY_PATH && !canRepresent(name, encoding)) {
            throw new FolderRefused("this JVM cannot load a library from " + name + ": Java 8 to 16 load libraries"
                    + " through the ANSI code page, here sun.jnu.encoding=" + encoding + ", which cannot represent that"
                    + " path", "run Java 17 or later, which loads libraries from any path");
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

    /** The folder, with the folders above it made where missing, with no check: the user's own %LOCALAPPDATA%. */
    private static Path createdFolder(Path folder) throws IOException {
        List<Path> missing = new ArrayList<Path>();
        for (Path path = folder; !Files.isDirectory(path); path = path.getParent()) {
            missing.add(0, path);
        }
        for (Path path : missing) {
            try {
                Files.createDirectory(path);
            } catch (IOException notMade) {
                if (!Files.isDirectory(path)) {
                    throw notMade;
                }
                // made meanwhile, by another JVM
            }
        }
        return folder.toRealPath();
    }

    /** Removes temporary copies left by JVMs that died while writing; younger ones may still be in use. */
    private void removeStaleTemporaryCopies(Path copy) {
        File folder = copy.getParent().toFile();
        String[] names = folder.list();  // java.io rather than a glob, which would cost a first regular expression
        long staleBefore = System.currentTimeMillis() - STALE_TEMPORARY_MILLIS;
        for (String name : names == null ? new String[0] : names) {
            File temporary = new File(folder, name);
            if (isTemporaryCopy(copy, name) && temporary.lastModified() < staleBefore) {
                File inside = new File(temporary, copy.getFileName().toString());  // where a copy is written
                boolean removed = (!inside.exists() || inside.delete()) && temporary.delete();
                loader.note((removed ? "removed the stale temporary copy " : "could not remove ") + temporary);
            }
        }
    }

    /** Whether NAME is one a temporary copy is given: the copy's name, a dot, digits and .tmp. */
    static boolean isTemporaryCopy(Path copy, String name) {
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

    /** Why COPY cannot be loaded as it is, or null where it holds the jar's native; CHECKED: in a checked folder. */
    String unusable(Path copy, boolean checked) throws IOException {
        File file = copy.toFile();
        if (file.length() != size) {  // 0 where there is none
            return file.exists() ? "the one there was not the size of the jar's native" : "there was none";
        }
        String refused = checked ? trust.copyRefusal(copy)
                : Files.isRegularFile(copy) ? null : "the one there was no file";
        if (refused != null) {
            return refused;
        }
        return hasTheRecordedCrc(file) ? null : "the one there could not be read, or differed from the jar's native";
    }

    private boolean hasTheRecordedCrc(File file) {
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
        return isTheNative(bytes);
    }

    /** Whether BYTES have the size and CRC-32 the build recorded for the native. */
    boolean isTheNative(byte[] bytes) {
        CRC32 crc32 = new CRC32();
        crc32.update(bytes, 0, bytes.length);
        return bytes.length == size && crc32.getValue() == crc;
    }

    String resource() {
        return resource;
    }

    boolean isWindows() {
        return platform.isWindows();
    }
}
