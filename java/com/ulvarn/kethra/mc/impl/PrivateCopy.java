package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;
import java.util.zip.CRC32;

/**
 * The copy the bundled native is loaded from, FOLDER/SHA-256/FILE, named by the native's SHA-256: one copy per native,
 * kept for later runs and shared by JVMs running at once. FOLDER is the one pavrel.native.dir names, else
 * pavrel in the user's cache folder, else, where that cannot be used, the fallback: pavrel-UID in java.io.tmpdir
 * (pavrel-ID in %ProgramData% on Windows, whose profile paths Java 8 to 16 cannot always load from). Before every load
 * the copy is compared with the size and CRC-32 the build recorded for the native; a missing or different one is
 * written anew (see {@link CopyWriter}).
 */
final class PrivateCopy {
    static final String NATIVE_DIR_PROPERTY = "pavrel.native.dir";
    /** Writing a copy takes milliseconds: a temporary file this old was left by a JVM that died. */
    static final long STALE_TEMPORARY_MILLIS = TimeUnit.MINUTES.toMillis(10);
    static final String TEMPORARY_SUFFIX = ".tmp";
    static final String WAYS_AROUND = "name another folder with -D" + NATIVE_DIR_PROPERTY + "=FOLDER, or install the"
            + " library and name it with -D" + PavrelLoader.LIBRARY_PATH_PROPERTY + "=FILE.";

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
        this.trust = new FolderTrust(platform.isWindows(), platform.isWindows() ? temporaryFolder() : null);
    }

    /** The copy, checked and ready to load: in the folder the user named, else in the user's cache folder or the fallback. */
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
        if (copy.toFile().isDirectory()) {
            throw new FolderRefused(copy + " is a folder, where the library should be", "remove it");
        }
        if (isUsable(copy, checked)) {
            loader.note("the copy matches the jar's " + resource);
        } else {
            loader.note("writing the copy of the jar's " + resource);
            new CopyWriter(loader, this).write(copy, checked);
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
        CopyWriter.createPrivateFolders(folder);
        return folder.toRealPath();
    }

    /** Removes temporary copies left by JVMs that died while writing; younger ones may still be in use. */
    private void removeStaleTemporaryFiles(Path copy) {
        File folder = copy.getParent().toFile();
        String[] names = folder.list();  // java.io rather than a glob, which would cost a first regular expression
        long staleBefore = System.currentTimeMillis() - STALE_TEMPORARY_MILLIS;
        for (String name : names == null ? new String[0] : names) {
            File file = new File(folder, name);
            if (isTemporaryCopy(copy, name) && file.lastModified() < staleBefore) {
                loader.note((file.delete() ? "removed the stale temporary file " : "could not remove ") + file);
            }
        }
    }

    /** Whether NAME is one a temporary copy is given: the copy's name, a dot, digits and .tmp. */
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
    boolean isUsable(Path copy, boolean checked) throws IOException {
        File file = copy.toFile();
        return file.length() == size  // 0 where there is none
                && (checked ? trust.isSafeFile(copy) : Files.isRegularFile(copy)) && hasTheRecordedCrc(file);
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
