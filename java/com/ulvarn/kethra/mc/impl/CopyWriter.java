package com.ulvarn.kethra.mc.impl;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URISyntaxException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.security.CodeSource;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Writes the copy of a native this jar carries: in a folder of its own, private from its first instant, so that no one
 * else can open the new copy while it is written, then moved into place, so that no JVM ever finds half a copy, or
 * none. The jar's bytes are written only when they match what the build recorded.
 */
final class CopyWriter {
    /** What the folder a copy is written in ends with, after the copy's name, a dot and digits. */
    static final String TEMPORARY_SUFFIX = ".tmp";
    /** How long a move or removal refused for a passing reason, such as a virus scanner holding the file, is retried. */
    private static final long PATIENCE_NANOS = TimeUnit.SECONDS.toNanos(1);
    private static final long FIRST_PAUSE_MILLIS = 2;
    private static final long LONGEST_PAUSE_MILLIS = 128;
    /** EBUSY as the JDK reports it, strerror's text: the one refusal that passes off Windows. */
    private static final String BUSY = "Device or resource busy";

    private final Trace trace;
    private final NativePlatform platform;
    private final FolderTrust trust;

    /** A writer of the copy of the native this jar carries for the PLATFORM, in folders its TRUST makes private. */
    CopyWriter(Trace trace, NativePlatform platform, FolderTrust trust) {
        this.trace = trace;
        this.platform = platform;
        this.trust = trust;
    }

    /** Writes COPY, in a checked folder; the one error where the jar cannot give its native. */
    void write(Path copy) throws IOException {
        byte[] bytes = library();
        Path folder = createTemporaryFolder(copy);
        Path temporary = folder.resolve(copy.getFileName());
        try {
            try (OutputStream out = new FileOutputStream(temporary.toFile())) {
                out.write(bytes);
            }
            trust.makePrivate(temporary);
            moveIntoPlace(temporary, copy);
        } finally {
            remove(temporary);
            remove(folder);
        }
    }

    /** COPY.DIGITS.tmp beside the copy, for this user alone, with digits no other entry there has. */
    private Path createTemporaryFolder(Path copy) throws IOException {
        // The digits need not be hard to guess: the folder is made only where nothing was.
        for (long digits = System.nanoTime() & Long.MAX_VALUE; ; digits++) {
            Path folder = copy.resolveSibling(copy.getFileName() + "." + digits + TEMPORARY_SUFFIX);
            try {
                trust.createPrivateFolder(folder);
                return folder;
            } catch (IOException notMade) {  // not a catch of the one kind, which would load its class at every start
                if (!(notMade instanceof FileAlreadyExistsException)) {
                    throw notMade;
                }
                // another JVM's: the next digits
            }
        }
    }

    /** An atomic move: other JVMs find the old copy or the new one, never part of one, and never none. */
    private void moveIntoPlace(Path temporary, Path copy) throws IOException {
        long start = System.nanoTime();
        for (int attempt = 0; ; attempt++) {
            try {
                Files.move(temporary, copy, StandardCopyOption.ATOMIC_MOVE);
                return;
            } catch (IOException refused) {
                // Windows cannot replace a copy another JVM has loaded; a JVM that wrote it wrote these same bytes.
                if (trust.copyUnusable(copy, platform) == null) {
                    trace.note("could not replace it (" + Trace.reasonAlone(refused) + "), but another JVM has just"
                            + " written the same bytes");
                    return;
                }
                if (!mayPass(refused) || refused instanceof AccessDeniedException
                        && trust.someoneElsesEntry(copy) != null) {
                    throw refused;
                }
                if (!pausedBeforeRetry(start, attempt, refused)) {
                    throw Thread.currentThread().isInterrupted() ? FolderRefused.of("could not move the copy into place"
                            + " as " + copy + " (" + Trace.reasonAlone(refused) + "), and did not try again, as the"
                            + " thread loading Pavrel was interrupted", "try again") : FolderRefused.of("could not move"
                            + " the copy into place as " + copy + " for a second (" + Trace.reasonAlone(refused)
                            + "): another program, such as a virus scanner or a search indexer, may be holding the file",
                            "try again");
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
                    trace.note("left " + temporary + " for a later run to remove (" + Trace.reasonAlone(refused)
                            + ")");
                    return;
                }
            }
        }
    }

    /**
     * Whether a refusal may pass: off Windows EBUSY alone; on Windows one the file system gives no definite reason for,
     * access denied, or a sharing violation, which are what a file another program holds open gives there.
     */
    private boolean mayPass(IOException refused) {
        if (platform.isWindows()) {
            return refused.getClass() == FileSystemException.class || refused instanceof AccessDeniedException;
        }
        return refused instanceof FileSystemException && BUSY.equals(((FileSystemException) refused).getReason());
    }

    /** Pauses before the next attempt, twice as long each time; false once a second has passed, or on interruption. */
    private boolean pausedBeforeRetry(long start, int attempt, IOException refused) {
        if (Thread.currentThread().isInterrupted() || System.nanoTime() - start >= PATIENCE_NANOS) {
            return false;
        }
        long pause = Math.min(LONGEST_PAUSE_MILLIS, FIRST_PAUSE_MILLIS << Math.min(attempt, 30));  // no shift past a long
        trace.note("refused (" + Trace.reasonAlone(refused) + "): trying again in " + pause + " ms");
        LockSupport.parkNanos(TimeUnit.MILLISECONDS.toNanos(pause));
        return !Thread.currentThread().isInterrupted();
    }

    /** The native's bytes from the jar; the one error where they cannot be read or are not what the build recorded. */
    private byte[] library() {
        String resource = platform.resource();
        File source = codeSource();
        byte[] library;
        try {
            library = source != null && source.isFile() ? fromJar(source, resource) : fromClassLoader(resource);
        } catch (IOException unreadable) {
            throw trace.failure("could not read " + resource + " from " + (source == null ? "the run-time image"
                    : source) + ": " + unreadable, unreadable);
        }
        if (!platform.isTheBundledNative(library)) {
            throw trace.failure("the jar's " + resource + " is damaged: it does not match the size and CRC-32 recorded"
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

    /** Where there is no jar: a jlink image, or the jar's contents unpacked in a folder, as IDEs run them. */
    private static byte[] fromClassLoader(String resource) throws IOException {
        try (InputStream in = CopyWriter.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new IOException("it has no such resource");
            }
            return readAll(in);
        }
    }

    /** The jar or folder this class was loaded from, or null where it is neither (in a jlink image). */
    private static File codeSource() {
        CodeSource source = CopyWriter.class.getProtectionDomain().getCodeSource();
        if (source == null || !source.getLocation().getProtocol().equals("file")) {
            return null;
        }
        try {
            return new File(source.getLocation().toURI());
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
