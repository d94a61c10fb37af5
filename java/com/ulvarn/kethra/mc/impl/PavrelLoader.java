package com.ulvarn.kethra.mc.impl;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalNotFoundException;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Loads the native library for {@link Pavrel} from the first of: the file named by {@value #LIBRARY_PATH_PROPERTY}
 * if set (and nothing else); {@code Pavrel} on {@code java.library.path}; the native this jar carries for the
 * running platform.
 *
 * <p>The bundled native is loaded from a copy at FOLDER/SHA-256/FILE, FOLDER being {@value #NATIVE_DIR_PROPERTY}
 * or {@code pavrel} in the user's cache folder, and SHA-256 the hash the jar records for it: one copy per native
 * content, kept for later runs and shared by JVMs running at once. The copy is compared with the jar's bytes before
 * every load; a missing or different one is written anew under a temporary name and moved into place.
 *
 * <p>Every failure is one {@link UnsatisfiedLinkError} saying what was tried; with {@value #DEBUG_PROPERTY}=true
 * each step is printed to stderr.
 */
final class PavrelLoader {
    private static final String LIBRARY_PATH_PROPERTY = "pavrel.library.path";
    private static final String NATIVE_DIR_PROPERTY = "pavrel.native.dir";
    private static final String DEBUG_PROPERTY = "pavrel.debug";
    private static final String TEMPORARY_SUFFIX = ".tmp";
    /** Writing a copy takes milliseconds: a temporary file this old was left by a JVM that died. */
    static final long STALE_TEMPORARY_MILLIS = TimeUnit.MINUTES.toMillis(10);
    private static final String LIBRARY = "Pavrel";
    private static final String MODULE = "com.ulvarn.kethra.mc.pavrel";
    private static final String[] BUNDLED_PLATFORMS = {"windows-x86", "windows-x86_64", "linux-x86_64"};
    private static final String BOUND_ELSEWHERE = "already loaded in another classloader";

    private final List<String> tried = new ArrayList<String>();
    private String step = "reading the system properties " + DEBUG_PROPERTY + " and " + LIBRARY_PATH_PROPERTY;
    private boolean debug;
    private String platform;

    private PavrelLoader() {}

    static void load() {
        PavrelLoader loader = new PavrelLoader();
        try {
            loader.loadFirstAvailable();
        } catch (RuntimeException unexpected) {
            // Such as InvalidPathException, SecurityException, or IllegalCallerException where native access is denied.
            throw loader.failure(explain(unexpected), unexpected);
        }
    }

    private static String explain(RuntimeException unexpected) {
        if (unexpected.getClass().getName().equals("java.lang.IllegalCallerException")) {
            return unexpected + ". This JVM denies native access unless allowed: run it with"
                    + " --enable-native-access=ALL-UNNAMED with pavrel.jar on the class path, or --enable-native-access="
                    + MODULE + " with pavrel.jar on the module path.";
        }
        return unexpected.toString();
    }

    private void loadFirstAvailable() {
        debug = Boolean.getBoolean(DEBUG_PROPERTY);
        platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
        String explicitPath = System.getProperty(LIBRARY_PATH_PROPERTY);
        if (explicitPath != null) {
            loadExplicit(explicitPath);
        } else if (!loadFromLibraryPath()) {
            loadBundled();
        }
    }

    private void loadExplicit(String explicitPath) {
        step(LIBRARY_PATH_PROPERTY + "=" + explicitPath);
        if (explicitPath.isEmpty()) {
            throw failure("the property is empty: set it to the library file, or remove it to use the bundled native",
                    null);
        }
        Path file = Paths.get(explicitPath).toAbsolutePath();
        if (Files.isDirectory(file)) {
            throw failure("this is a directory: name the library file itself, such as "
                    + file.resolve(fileName(platform)), null);
        }
        if (!Files.isRegularFile(file)) {
            throw failure("there is no such file", null);
        }
        loadFile(file, "");
    }

    private boolean loadFromLibraryPath() {
        step(System.mapLibraryName(LIBRARY) + " on java.library.path=" + System.getProperty("java.library.path"));
        try {
            System.loadLibrary(LIBRARY);
        } catch (UnsatisfiedLinkError notLoaded) {
            if (isBoundElsewhere(notLoaded)) {
                throw failure(boundElsewhere(notLoaded), notLoaded);
            }
            tried.add(step + ": " + notLoaded.getMessage());
            note("not loaded: " + notLoaded.getMessage());
            return false;
        }
        if (debug) {
            note("loaded " + fileOnLibraryPath());
        }
        return true;
    }

    private void loadBundled() {
        String resource = resourceFor(platform);
        step("the native bundled for " + platform + " (" + resource + ")");
        byte[] library = readResource(resource);
        if (library == null) {
            throw failure("this jar carries none; it carries natives for " + carriedPlatforms(), null);
        }
        String sha256 = recordedSha256(resource);
        Path nativeFolder = nativeFolder();
        Path copy = nativeFolder.resolve(sha256).resolve(fileName(platform));
        step("the copy " + copy + " of the native bundled for " + platform);
        try {
            createPrivateFolder(nativeFolder, copy.getParent());
            removeStaleTemporaryFiles(copy);
            if (hasContent(copy, library)) {
                note("the copy matches the jar's " + resource);
            } else {
                writeCopy(copy, library, resource, sha256);
            }
        } catch (IOException cause) {
            throw failure("could not write it: " + cause + ". " + folderAdvice(nativeFolder, "be full or read-only"),
                    cause);
        }
        loadFile(copy, " " + folderAdvice(nativeFolder, "be on a file system mounted noexec, where no library can run"));
    }

    private void loadFile(Path file, String advice) {
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError notLoaded) {
            throw failure(whyNotLoaded(file, notLoaded) + advice, notLoaded);
        }
        note("loaded " + file);
    }

    private String whyNotLoaded(Path file, UnsatisfiedLinkError notLoaded) {
        if (isBoundElsewhere(notLoaded)) {
            return boundElsewhere(notLoaded);
        }
        String builtFor = builtFor(header(file));
        if (builtFor != null && !builtFor.equals(platform)) {
            return "this is a library for " + builtFor + ", but this JVM runs on " + platform + ": it needs the "
                    + fileName(platform) + " built for " + platform + ".";
        }
        return "the JVM could not load it: " + notLoaded.getMessage() + ".";
    }

    private static boolean isBoundElsewhere(UnsatisfiedLinkError notLoaded) {
        return String.valueOf(notLoaded.getMessage()).contains(BOUND_ELSEWHERE);
    }

    private static String boundElsewhere(UnsatisfiedLinkError notLoaded) {
        return notLoaded.getMessage() + ": a native library belongs to the one class loader that loaded it first, so"
                + " load pavrel.jar once, from a class loader every user of Pavrel shares (the application's class"
                + " path, or a parent of the plugins' class loaders), not once per plugin or web application.";
    }

    /** FOLDER where the user names it, else pavrel in %LOCALAPPDATA% on Windows, in $XDG_CACHE_HOME or ~/.cache elsewhere. */
    private Path nativeFolder() {
        String configured = System.getProperty(NATIVE_DIR_PROPERTY);
        if (configured == null) {
            return userCacheFolder().resolve("pavrel");
        }
        if (configured.isEmpty()) {
            throw failure(NATIVE_DIR_PROPERTY + " is empty: name a folder, or remove it to use the user's cache folder",
                    null);
        }
        return Paths.get(configured).toAbsolutePath();
    }

    private Path userCacheFolder() {
        boolean windows = isWindows(platform);
        String fromEnvironment = System.getenv(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME");
        if (fromEnvironment != null && !fromEnvironment.isEmpty() && Paths.get(fromEnvironment).isAbsolute()) {
            return Paths.get(fromEnvironment);
        }
        Path home = Paths.get(System.getProperty("user.home"));
        if (!home.isAbsolute()) {
            throw failure("there is no cache folder, as user.home=" + home + " is not a folder: name one with -D"
                    + NATIVE_DIR_PROPERTY + "=FOLDER", null);
        }
        return windows ? home.resolve("AppData").resolve("Local") : home.resolve(".cache");
    }

    /** Creates the folders owner-only, and refuses ones another user could write a library into. */
    private void createPrivateFolder(Path nativeFolder, Path folder) throws IOException {
        if (!folder.getFileSystem().supportedFileAttributeViews().contains("posix")) {
            // The user's own %LOCALAPPDATA% grants access to that user alone, and folders in it inherit that.
            Files.createDirectories(folder);
            return;
        }
        if (!Files.isDirectory(folder)) {
            // Only here: the first EnumSet costs milliseconds of reflection on JDK 18 and later.
            Files.createDirectories(folder,
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        }
        String userName = System.getProperty("user.name");
        UserPrincipal user;
        try {
            user = folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName(userName);
        } catch (UserPrincipalNotFoundException unknown) {
            throw failure("cannot tell whether " + folder + " is yours, as user.name=" + userName + " names no user"
                    + " here: install the library and name it with -D" + LIBRARY_PATH_PROPERTY + "=FILE", unknown);
        }
        for (Path checked : Arrays.asList(nativeFolder, folder)) {
            PosixFileAttributes attributes = Files.readAttributes(checked, PosixFileAttributes.class);
            Set<PosixFilePermission> permissions = attributes.permissions();
            if (!attributes.owner().equals(user)) {
                throw failure(checked + " belongs to " + attributes.owner() + ", not to " + user + ", who could replace"
                        + " the library in it: name a folder of your own with -D" + NATIVE_DIR_PROPERTY + "=FOLDER", null);
            }
            if (permissions.contains(PosixFilePermission.GROUP_WRITE)
                    || permissions.contains(PosixFilePermission.OTHERS_WRITE)) {
                throw failure(checked + " can be written by other users (" + PosixFilePermissions.toString(permissions)
                        + "), who could replace the library in it: make it writable by its owner only, or name a"
                        + " folder of your own with -D" + NATIVE_DIR_PROPERTY + "=FOLDER", null);
            }
        }
    }

    /** Removes temporary copies left by JVMs that died while writing; younger ones may still be in use. */
    private void removeStaleTemporaryFiles(Path copy) {
        long staleBefore = System.currentTimeMillis() - STALE_TEMPORARY_MILLIS;
        String prefix = copy.getFileName() + ".";
        // java.io rather than a glob, which would cost the milliseconds of a first regular expression
        File[] files = copy.getParent().toFile().listFiles();
        for (File file : files == null ? new File[0] : files) {
            String name = file.getName();
            if (name.startsWith(prefix) && name.endsWith(TEMPORARY_SUFFIX) && file.lastModified() < staleBefore) {
                note((file.delete() ? "removed the stale temporary file " : "could not remove ") + file);
            }
        }
    }

    private static boolean hasContent(Path path, byte[] content) throws IOException {
        File file = path.toFile();
        if (!file.isFile() || file.length() != content.length) {
            return false;
        }
        byte[] bytes = new byte[content.length];
        try (InputStream in = new FileInputStream(file)) {
            for (int length = 0, read; length < bytes.length; length += read) {
                read = in.read(bytes, length, bytes.length - length);
                if (read < 0) {
                    return false;
                }
            }
        }
        return Arrays.equals(bytes, content);
    }

    /** Writes the copy under a temporary name, then moves it into place, so the copy is never half written. */
    private void writeCopy(Path copy, byte[] library, String resource, String sha256) throws IOException {
        String actual = sha256(library);
        if (!actual.equals(sha256)) {
            throw failure("the jar's " + resource + " does not match its recorded SHA-256 (" + sha256
                    + ", but the file has " + actual + "); it was not loaded.", null);
        }
        note("the jar's " + resource + " matches its recorded SHA-256: writing the copy");
        Path temporary = Files.createTempFile(copy.getParent(), copy.getFileName() + ".", TEMPORARY_SUFFIX);
        try {
            Files.write(temporary, library);
            moveIntoPlace(temporary, copy, library);
        } finally {
            removeQuietly(temporary);
        }
    }

    /** An atomic move: other JVMs find the old copy or the new one, never part of one. */
    private void moveIntoPlace(Path temporary, Path copy, byte[] library) throws IOException {
        try {
            Files.move(temporary, copy, StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException notReplaced) {
            // Windows cannot replace a copy another JVM has loaded; a JVM that wrote it wrote these same bytes.
            if (!hasContent(copy, library)) {
                throw notReplaced;
            }
            note("could not replace the copy (" + notReplaced + "), but another JVM has just written the same bytes");
        }
    }

    private void removeQuietly(Path temporary) {
        try {
            Files.deleteIfExists(temporary);
        } catch (IOException inUse) {
            note("left " + temporary + " for a later run to remove: " + inUse);
        }
    }

    private static String folderAdvice(Path nativeFolder, String trouble) {
        return "The folder " + nativeFolder + " may " + trouble + ": name another with -D"
                + NATIVE_DIR_PROPERTY + "=FOLDER, or install the library and name it with -D" + LIBRARY_PATH_PROPERTY
                + "=FILE.";
    }

    /** The platform's name in this jar's natives/ folder, such as windows-x86, from os.name and os.arch. */
    static String platform(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        String arch = osArch.toLowerCase(Locale.ROOT);
        String osPart = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os.replace(" ", "");
        switch (arch) {
            case "amd64":
            case "x86_64":
                return osPart + "-x86_64";
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                return osPart + "-x86";
            default:
                return osPart + "-" + arch;
        }
    }

    /** The platform an ELF or PE file was built for, from its header, or null when it is neither. */
    static String builtFor(byte[] header) {
        if (header.length >= 20 && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F') {
            return "linux-" + architecture(littleEndian16(header, 18), 3, 62, 183);
        }
        if (header.length >= 64 && header[0] == 'M' && header[1] == 'Z') {
            int pe = littleEndian16(header, 60) | littleEndian16(header, 62) << 16;
            if (pe >= 0 && pe <= header.length - 6 && header[pe] == 'P' && header[pe + 1] == 'E' && header[pe + 2] == 0
                    && header[pe + 3] == 0) {
                return "windows-" + architecture(littleEndian16(header, pe + 4), 0x14c, 0x8664, 0xaa64);
            }
        }
        return null;
    }

    private static String architecture(int machine, int x86, int x86_64, int aarch64) {
        return machine == x86 ? "x86" : machine == x86_64 ? "x86_64" : machine == aarch64 ? "aarch64"
                : "machine 0x" + Integer.toHexString(machine);
    }

    private static int littleEndian16(byte[] bytes, int offset) {
        return (bytes[offset] & 0xff) | (bytes[offset + 1] & 0xff) << 8;
    }

    /** The first bytes of a file, enough for an ELF header or a PE header at a usual offset. */
    private static byte[] header(Path file) {
        byte[] header = new byte[1024];
        try (InputStream in = Files.newInputStream(file)) {
            int length = 0;
            for (int read; length < header.length && (read = in.read(header, length, header.length - length)) > 0; ) {
                length += read;
            }
            return Arrays.copyOf(header, length);
        } catch (IOException unreadable) {
            return new byte[0];
        }
    }

    private static String resourceFor(String platform) {
        return "/natives/" + platform + "/" + fileName(platform);
    }

    private static String fileName(String platform) {
        return isWindows(platform) ? LIBRARY + ".dll" : "lib" + LIBRARY + ".so";
    }

    private static boolean isWindows(String platform) {
        return platform.startsWith("windows-");
    }

    private String carriedPlatforms() {
        List<String> carried = new ArrayList<String>();
        for (String platform : BUNDLED_PLATFORMS) {
            if (readResource(resourceFor(platform)) != null) {
                carried.add(platform);
            }
        }
        return carried.isEmpty() ? "no platform" : String.join(", ", carried);
    }

    private static String fileOnLibraryPath() {
        String fileName = System.mapLibraryName(LIBRARY);
        for (String folder : System.getProperty("java.library.path").split(File.pathSeparator)) {
            File file = new File(folder, fileName);
            if (file.isFile()) {
                return file.getAbsolutePath();
            }
        }
        return fileName + " through its class loader";
    }

    private String recordedSha256(String resource) {
        byte[] recorded = readResource(resource + ".sha256");
        String sha256 = recorded == null ? "" : new String(recorded, StandardCharsets.US_ASCII).trim();
        if (!isSha256(sha256)) {
            throw failure("the jar's " + resource + ".sha256 is missing or holds no SHA-256", null);
        }
        return sha256;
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
     * The resource's bytes, or null when the jar lacks it: from the jar file this class was loaded from, where there
     * is one, else through the class loader (as in a jlink image). Reading the jar file also costs some 6 ms less at
     * start-up than the class loader's jar: URLs, and cannot find a resource of the same name in another jar.
     */
    private byte[] readResource(String name) {
        try {
            File jar = jarOfThisClass();
            if (jar == null) {
                try (InputStream in = PavrelLoader.class.getResourceAsStream(name)) {
                    return in == null ? null : readAll(in);
                }
            }
            try (ZipFile zip = new ZipFile(jar)) {
                ZipEntry entry = zip.getEntry(name.substring(1));
                return entry == null ? null : readAll(zip.getInputStream(entry));
            }
        } catch (IOException cause) {
            throw failure("could not read " + name + " from the jar: " + cause, cause);
        }
    }

    private static File jarOfThisClass() {
        CodeSource source = PavrelLoader.class.getProtectionDomain().getCodeSource();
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

    private static String sha256(byte[] bytes) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
                hex.append(Character.forDigit((b >> 4) & 0xf, 16)).append(Character.forDigit(b & 0xf, 16));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform has SHA-256", e);
        }
    }

    /** What is being tried, for the error should it fail. */
    private void step(String description) {
        step = description;
        note(description);
    }

    private void note(String description) {
        if (debug) {
            System.err.println("pavrel: " + description);
        }
    }

    /** The one error every failure ends in: the platform, what was tried, and what went wrong last. */
    private UnsatisfiedLinkError failure(String problem, Throwable cause) {
        tried.add(step + ": " + problem);
        String message = "Could not load the native library " + LIBRARY + " (os.name=" + System.getProperty("os.name")
                + ", os.arch=" + System.getProperty("os.arch") + "). Tried: " + String.join("; ", tried);
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.endsWith(".") ? message : message + ".");
        error.initCause(cause);
        return error;
    }
}
