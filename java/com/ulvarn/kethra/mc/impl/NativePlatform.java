package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Arrays;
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

    /** The platform an ELF or PE file was built for, from its first bytes, or null when it is neither. */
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

    /** The platform the FILE was built for, or null when it is neither ELF nor PE, or cannot be read. */
    static String builtFor(Path file) {
        byte[] header = new byte[1024];  // enough for an ELF header, or a PE header at a usual offset
        try (InputStream in = new FileInputStream(file.toFile())) {  // NIO's streams would cost a file channel
            int length = 0;
            for (int read; length < header.length && (read = in.read(header, length, header.length - length)) > 0; ) {
                length += read;
            }
            return builtFor(Arrays.copyOf(header, length));
        } catch (IOException unreadable) {
            return null;
        }
    }

    private static String architecture(int machine, int x86, int x86_64, int aarch64) {
        return machine == x86 ? "x86" : machine == x86_64 ? "x86_64" : machine == aarch64 ? "aarch64"
                : "machine 0x" + Integer.toHexString(machine);
    }

    private static int littleEndian16(byte[] bytes, int offset) {
        return (bytes[offset] & 0xff) | (bytes[offset + 1] & 0xff) << 8;
    }
}
