package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * What the user can set: the system properties the loader reads, and the folders a property or an environment variable
 * names, taken only where this JVM can load a library from them.
 */
final class Settings {
    /** The library file to load, and nothing else. */
    static final String LIBRARY_PATH = "pavrel.library.path";
    /** The folder to keep the bundled native's copy in, in place of the user's cache folder. */
    static final String NATIVE_DIR = "pavrel.native.dir";
    /** Whether each step, and what came of it, is printed to stderr. */
    static final String DEBUG = "pavrel.debug";
    /**
     * The class file version of Java 17, the first to load a library on Windows by its path as it is (JDK-8195129);
     * earlier ones go through the ANSI code page.
     */
    private static final double FIRST_CLASS_VERSION_LOADING_ANY_PATH = 61;

    private Settings() {}

    /**
     * The folder a setting's VALUE names, or null where it names none: unset, empty or relative; refused where this JVM
     * on the PLATFORM cannot load a library from it.
     */
    static Path folder(String value, NativePlatform platform) throws IOException {
        if (value != null && !value.isEmpty()) {
            loadablePath(value, platform);
        }
        return folderNamedBy(value);
    }

    /** The folder a setting's VALUE names, where it names an absolute path; else null. */
    static Path folderNamedBy(String value) {
        Path folder = value == null || value.isEmpty() ? null : Paths.get(value);
        return folder != null && folder.isAbsolute() ? folder : null;
    }

    /**
     * The path NAME, where this JVM on the PLATFORM can load a library from it: off Windows, where its file-name
     * encoding, sun.jnu.encoding, can represent it; on Windows, where Java 8 to 16 load libraries through the ANSI code
     * page, the same, as sun.jnu.encoding is that code page there.
     */
    static Path loadablePath(String name, NativePlatform platform) throws IOException {
        String encoding = System.getProperty("sun.jnu.encoding");
        if (!platform.isWindows() && !canRepresent(name, encoding)) {
            throw FolderRefused.of("this JVM cannot pass the path " + name + " to the operating system: its file-name"
                    + " encoding, sun.jnu.encoding=" + encoding + ", cannot represent it",
                    "run Java in a UTF-8 locale, such as LANG=C.UTF-8");
        }
        if (platform.isWindows() && Double.parseDouble(System.getProperty("java.class.version"))
                < FIRST_CLASS_VERSION_LOADING_ANY_PATH && !canRepresent(name, encoding)) {
            throw FolderRefused.of("this JVM cannot load a library from " + name + ": Java 8 to 16 load libraries"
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
}
