package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native library for {@link Pavrel}: a file named by {@value #PATH_PROPERTY} if set;
 * otherwise {@code Pavrel} from {@code java.library.path}; otherwise the native this jar carries for
 * the running platform, verified against its recorded SHA-256 before it is loaded.
 */
final class PavrelLoader {
    static final String PATH_PROPERTY = "pavrel.library.path";
    private static final String LIBRARY = "Pavrel";
    private static final List<String> BUNDLED_PLATFORMS = List.of("windows-x86", "windows-x86_64", "linux-x86_64");

    private PavrelLoader() {}

    static void load() {
        String explicitPath = System.getProperty(PATH_PROPERTY);
        if (explicitPath != null) {
            loadExplicit(explicitPath);
            return;
        }
        List<String> tried = new ArrayList<>();
        try {
            System.loadLibrary(LIBRARY);
            return;
        } catch (UnsatisfiedLinkError notOnLibraryPath) {
            tried.add(System.mapLibraryName(LIBRARY) + " on java.library.path="
                    + System.getProperty("java.library.path") + ": " + notOnLibraryPath.getMessage());
        }
        String platform = platform();
        if (PavrelLoader.class.getResource(bundled(platform)) != null) {
            loadBundled(platform);
            return;
        }
        tried.add("no native bundled for this platform (" + platform + ")");
        List<String> carried = BUNDLED_PLATFORMS.stream()
                .filter(p -> PavrelLoader.class.getResource(bundled(p)) != null).toList();
        throw new UnsatisfiedLinkError("Could not load the native library " + LIBRARY + " for os.name="
                + System.getProperty("os.name") + ", os.arch=" + System.getProperty("os.arch") + ". Tried: "
                + String.join("; ", tried) + ". This jar carries natives for: "
                + (carried.isEmpty() ? "none" : String.join(", ", carried)) + ".");
    }

    private static void loadExplicit(String explicitPath) {
        Path file = Paths.get(explicitPath).toAbsolutePath();
        String failure = PATH_PROPERTY + "=" + explicitPath + ": could not load " + file + ": ";
        if (!Files.isRegularFile(file)) {
            throw new UnsatisfiedLinkError(failure + "no such file");
        }
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError cause) {
            throw withCause(new UnsatisfiedLinkError(failure + cause.getMessage()), cause);
        }
    }

    /** Copies the verified bytes into a new owner-only directory, loads them, and removes them. */
    private static void loadBundled(String platform) {
        String resource = bundled(platform);
        byte[] library = readResource(resource);
        String recorded = new String(readResource(resource + ".sha256"), StandardCharsets.US_ASCII).trim();
        String actual = sha256(library);
        if (!actual.equals(recorded)) {
            throw new UnsatisfiedLinkError("The bundled native " + resource + " does not match its recorded SHA-256 ("
                    + recorded + ", but the file has " + actual + "); it was not loaded.");
        }
        Path directory = null;
        Path file;
        try {
            directory = FileSystems.getDefault().supportedFileAttributeViews().contains("posix")
                    ? Files.createTempDirectory("pavrel", PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rwx------")))
                    : Files.createTempDirectory("pavrel");
            file = Files.write(directory.resolve(System.mapLibraryName(LIBRARY)), library);
        } catch (IOException cause) {
            removeQuietly(directory);
            throw withCause(new UnsatisfiedLinkError("Could not extract the bundled native " + resource
                    + " into a new directory in java.io.tmpdir=" + System.getProperty("java.io.tmpdir") + ": "
                    + cause), cause);
        }
        try {
            System.load(file.toString());
        } finally {
            if (isWindows(platform)) {
                // A loaded DLL cannot be deleted: remove it, then its directory, when the JVM exits.
                directory.toFile().deleteOnExit();
                file.toFile().deleteOnExit();
            } else {
                removeQuietly(file);
                removeQuietly(directory);
            }
        }
    }

    /** Where the jar keeps the native for a platform; its SHA-256 is beside it, in NAME.sha256. */
    private static String bundled(String platform) {
        return "/natives/" + platform + "/" + (isWindows(platform) ? LIBRARY + ".dll" : "lib" + LIBRARY + ".so");
    }

    private static boolean isWindows(String platform) {
        return platform.startsWith("windows-");
    }

    private static String platform() {
        String os = System.getProperty("os.name").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch").toLowerCase(Locale.ROOT);
        String osName = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os;
        String archName = switch (arch) {
            case "amd64", "x86_64" -> "x86_64";
            case "x86", "i386", "i486", "i586", "i686" -> "x86";
            default -> arch;
        };
        return osName + "-" + archName;
    }

    private static byte[] readResource(String name) {
        try (InputStream in = PavrelLoader.class.getResourceAsStream(name)) {
            if (in == null) {
                throw new UnsatisfiedLinkError("The jar lacks " + name);
            }
            return in.readAllBytes();
        } catch (IOException cause) {
            throw withCause(new UnsatisfiedLinkError("Could not read " + name + " from the jar: " + cause), cause);
        }
    }

    private static String sha256(byte[] bytes) {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java platform has SHA-256", e);
        }
    }

    private static void removeQuietly(Path path) {
        if (path != null) {
            try {
                Files.deleteIfExists(path);
            } catch (IOException ignored) {
                // only an empty temporary folder or file left behind; the library is loaded already
            }
        }
    }

    private static UnsatisfiedLinkError withCause(UnsatisfiedLinkError error, Throwable cause) {
        error.initCause(cause);
        return error;
    }
}
