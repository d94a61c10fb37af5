package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Locale;
import java.util.zip.CRC32;

/**
 * A platform as this jar's natives/ folder names it, such as windows-x86, what it calls the library, and what the build
 * recorded of the native the jar carries for it ({@link BundledNatives}): its SHA-256, size and CRC-32, and the one
 * check that bytes are that native. One value for both, as every class more costs each start a fraction of a
 * millisecond.
 */
final class NativePlatform {
    /** The library's name, as System.loadLibrary takes it. */
    static final String LIBRARY = "Pavrel";

    private final String name;
    /** Where the record of the native this jar carries for the platform starts, -1 where there is none; -2: unread. */
    private int record = -2;

    private NativePlatform(String name) {
        this.name = name;
    }

    /** The platform from os.name and os.arch as the JVM reports them. */
    static NativePlatform of(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        String arch = osArch.toLowerCase(Locale.ROOT);
        String osPart = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os.replace(" ", "");
        switch (arch) {
            case "amd64":
            case "x86_64":
                return new NativePlatform(osPart + "-x86_64");
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                return new NativePlatform(osPart + "-x86");
            case "aarch64":
            case "arm64":
                return new NativePlatform(osPart + "-aarch64");
            default:
                return new NativePlatform(osPart + "-" + arch);
        }
    }

    /** The platforms this jar carries natives for, such as "windows-x86, linux-x86_64". */
    static String bundledPlatforms() {
        String records = BundledNatives.RECORDS;
        StringBuilder platforms = new StringBuilder();
        for (int line = 0; line < records.length(); line = records.indexOf('\n', line) + 1) {
            platforms.append(line == 0 ? "" : ", ").append(records, line, records.indexOf(' ', line));
        }
        return platforms.toString();
    }

    String name() {
        return name;
    }

    boolean isWindows() {
        return name.startsWith("windows-");
    }

    /** Pavrel.dll, or libPavrel.so. */
    String libraryFileName() {
        return isWindows() ? LIBRARY + ".dll" : "lib" + LIBRARY + ".so";
    }

    /** Where this jar keeps the platform's native. */
    String resource() {
        return "/natives/" + name + "/" + libraryFileName();
    }

    /** Whether this jar carries a native for the platform. */
    boolean isBundled() {
        return record() >= 0;
    }

    /** The SHA-256 of the native this jar carries, in lower-case hexadecimal: the name of its copy's folder. */
    String bundledSha256() {
        return recordField(0);
    }

    /** The size of the native this jar carries. */
    long bundledSize() {
        return Long.parseLong(recordField(1));
    }

    /** Whether BYTES are the native this jar carries: its size and CRC-32. */
    boolean isTheBundledNative(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return bytes.length == bundledSize() && crc.getValue() == Long.parseLong(recordField(2), 16);
    }

    /** Where BundledNatives.RECORDS records the native this jar carries for the platform, after its name; or -1. */
    private int record() {
        if (record == -2) {
            int line = ("\n" + BundledNatives.RECORDS).indexOf("\n" + name + " ");
            record = line < 0 ? -1 : line + name.length() + 1;
        }
        return record;
    }

    /** The field INDEX of the record of the native this jar carries for the platform: its SHA-256, size or CRC-32. */
    private String recordField(int index) {
        String records = BundledNatives.RECORDS;
        int start = record();
        for (int i = 0; i < index; i++) {
            start = records.indexOf(' ', start) + 1;
        }
        int space = records.indexOf(' ', start);
        int newline = records.indexOf('\n', start);
        return records.substring(start, space >= 0 && space < newline ? space : newline);
    }

    /** Whether FILE holds the native this jar carries; false where it cannot be read. */
    boolean holdsTheBundledNative(File file) {
        byte[] bytes = new byte[(int) bundledSize()];
        try (InputStream in = new FileInputStream(file)) {  // NIO's streams would cost a file channel
            for (int length = 0, read; length < bytes.length; length += read) {
                read = in.read(bytes, length, bytes.length - length);
                if (read < 0) {
                    return false;
                }
            }
            return in.read() < 0 && isTheBundledNative(bytes);
        } catch (IOException unreadable) {
            return false;
        }
    }

    @Override
    public String toString() {
        return name;
    }

    /** Why FILE cannot be loaded as Pavrel's library on this platform, as {@link LibraryHeaders} reads it; or null. */
    String unloadable(Path file, boolean exports) {
        return new LibraryHeaders(this).unloadable(file, exports);
    }
}
