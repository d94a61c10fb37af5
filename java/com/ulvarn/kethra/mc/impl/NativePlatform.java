package com.ulvarn.kethra.mc.impl;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Locale;

/** A platform as this jar's natives/ folder names it, such as windows-x86, and what it calls the library. */
final class NativePlatform {
    private static final String LIBRARY = "Pavrel";

    private final String name;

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
