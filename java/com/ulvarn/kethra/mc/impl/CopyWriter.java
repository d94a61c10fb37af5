package com.ulvarn.kethra.mc.impl;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URISyntaxException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Writes a {@link PrivateCopy} from the native this jar carries: under a temporary name, then moved into place, so no
 * JVM ever finds half a copy, or none. The jar's bytes are written only when they match what the build recorded. The
 * folders and files it makes are for their owner alone.
 */
final class CopyWriter {
    /** How long a move or removal refused for a passing reason, such as a virus scanner holding the file, is retried. */
    private static final long PATIENCE_NANOS = TimeUnit.SECONDS.toNanos(1);
    private static final long LONGEST_PAUSE_MILLIS = 128;

    private final PavrelLoader loader;
    private final PrivateCopy privateCopy;

    CopyWriter(PavrelLoader loader, PrivateCopy privateCopy) {
        this.loader = loader;
        this.privateCopy = privateCopy;
    }

    /** Writes COPY, in a CHECKED folder or the user's own; the one error where the jar cannot give its native. */
    void write(Path copy, boolean checked) throws IOException, FolderRefused {
        byte[] bytes = library();
        Path temporary = createPrivateFile(copy.getParent(), copy.getFileName() + ".",
                PrivateCopy.TEMPORARY_SUFFIX);
        try {
            try (OutputStream out = new FileOutputStream(temporary.toFile())) {
                out.write(bytes);
            }
            moveIntoPlace(temporary, copy, checked);
        } finally {
            remove(temporary);
        }
    }

    /** Makes FOLDER and the folders above it that are missing, for their owner alone where the file system has modes. */
    static void createPrivateFolders(Path folder) throws IOException {
        List<Path> missing = new ArrayList<Path>();
        for (Path path = folder; !Files.isDirectory(path); path = path.getParent()) {
            missing.add(path);
        }
        boolean posix = hasPosixModes(folder);
        for (int i = missing.size() - 1; i >= 0; i--) {
            try {
                if (posix) {
                    Files.createDirectory(missing.get(i), PosixFilePermissions.asFileAttribute(ownerOnly(true)));
                } else {
                    Files.createDirectory(missing.get(i));
                }
            } catch (IOException notMade) {
                if (!Files.isDirectory(missing.get(i))) {
                    throw notMade;
                }
                // made meanwhile, by another JVM or another user: the checks that follow tell which
            }
        }
    }

    /**
     * Makes a new file named PREFIX, digits no other file in FOLDER has, and SUFFIX, for its owner alone. (java.io's
     * exclusive create is milliseconds cheaper at start-up than NIO's, which sets up file channels.)
     */
    static Path createPrivateFile(Path folder, String prefix, String suffix) throws IOException {
        File file;
        // The digits need not be hard to guess: the file is made only where it did not exist.
        for (long digits = System.nanoTime() & Long.MAX_VALUE; ; digits++) {
            file = new File(folder.toFile(), prefix + digits + suffix);
            if (file.createNewFile()) {
                break;
            }
        }
        Path path = file.toPath();
        if (hasPosixModes(path)) {
            Files.setPosixFilePermissions(path, ownerOnly(false));
        }
        return path;
    }

    private static boolean hasPosixModes(Path path) {
        return path.getFileSystem().supportedFileAttributeViews().contains("posix");
    }

    /** rwx------ or rw-------, as a HashSet: the first EnumSet costs milliseconds of reflection on newer JDKs. */
    private static HashSet<PosixFilePermission> ownerOnly(boolean folder) {
        HashSet<PosixFilePermission> permissions = new HashSet<PosixFilePermission>(
                Arrays.asList(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE));
        if (folder) {
            permissions.add(PosixFilePermission.OWNER_EXECUTE);
        }
        return permissions;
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
                if (privateCopy.isUsable(copy, checked)) {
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
                || privateCopy.isWindows() && refused instanceof AccessDeniedException;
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

    /** The native's bytes from the jar; the one error where they cannot be read or are not what the build recorded. */
    private byte[] library() {
        String resource = privateCopy.resource();
        File jar = jarOfThisClass();
        byte[] library;
        try {
            library = jar == null ? fromRunTimeImage(resource) : fromJar(jar, resource);
        } catch (IOException unreadable) {
            throw loader.failure("could not read " + resource + " from " + (jar == null ? "the run-time image" : jar)
                    + ": " + unreadable, unreadable);
        }
        if (!privateCopy.isTheNative(library)) {
            throw loader.failure("the jar's " + resource + " is damaged: it does not match the size and CRC-32 recorded"
                    + " for it when the jar was built. Download the jar again.", null);
        }
        return library;
    }

    /**
     * Read from the jar file itself: some 6 ms cheaper at start-up than the class loader's jar: URLs, and it cannot
     * find a resource of the same name in another jar.
     */
    private static byte[] fromJar(File jar, String resource) throws IOException {
        try (ZipFile zip = new ZipFile(jar)) {
            ZipEntry entry = zip.getEntry(resource.substring(1));
            if (entry == null) {
                throw new IOException("it has no such entry");
            }
            try (InputStream in = zip.getInputStream(entry)) {
                return readAll(in);
            }
        }
    }

    /** Where there is no jar, as in a jlink image, through the class loader. */
    private static byte[] fromRunTimeImage(String resource) throws IOException {
        try (InputStream in = CopyWriter.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new IOException("it has no such resource");
            }
            return readAll(in);
        }
    }

    /** This class's jar, or null where there is none (in a jlink image). */
    private static File jarOfThisClass() {
        CodeSource source = CopyWriter.class.getProtectionDomain().getCodeSource();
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
}
