package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * What the user can set: the system properties the loader reads, and the folders a property or an environment variable
 * names, taken only where this JVM can take them as paths, and, for a library, load from them.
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

    /** The folder the environment VARIABLE names, as {@link #folder} takes it. */
    static Path environmentFolder(String variable) throws IOException {
        return folder(variable, System.getenv(variable));
    }

    /** The folder the system PROPERTY names, as {@link #folder} takes it. */
    static Path propertyFolder(String property) throws IOException {
        return folder(property, System.getProperty(property));
    }

    /**
     * Windows's System32 as the JDK found it (GetSystemDirectory) and put it on java.library.path: the entry named so
     * just before the Windows folder that holds it (GetWindowsDirectory); null where no two entries are those.
     */
    static Path systemFolderOnLibraryPath() {
        String[] entries = System.getProperty("java.library.path", "").split(File.pathSeparator, -1);
        for (int i = 0; i + 1 < entries.length; i++) {
            try {
                Path system = folder("java.library.path", entries[i]);
                Path windows = folder("java.library.path", entries[i + 1]);
                if (system != null && system.getFileName() != null && windows != null
                        && system.getFileName().toString().equalsIgnoreCase("System32")
                        && windows.equals(system.getParent())) {
                    return system;
                }
            } catch (IOException unusable) {
                // an entry no path names: the JDK's own are paths
            }
        }
        return null;
    }

    /** java.io.tmpdir as the JDK takes it, a relative one from the working folder; null where unset or empty. */
    static Path temporaryFolder() throws IOException {
        String value = System.getProperty("java.io.tmpdir");
        return value == null || value.isEmpty() ? null : path("java.io.tmpdir=" + value, value).toAbsolutePath();
    }

    /**
     * The folder the SETTING's VALUE names, or null where it names none: unset, or relative (empty included); refused
     * where this JVM cannot take it as a path at all, as Windows's JVMs cannot with a character Windows forbids in paths.
     */
    private static Path folder(String setting, String value) throws IOException {
        if (value == null) {
            return null;
        }
        Path folder = path(setting + "=" + value, value);
        return folder.isAbsolute() ? folder : null;
    }

    /** FOLDER, where this JVM on the PLATFORM can load a library from it, as {@link #loadablePath} says; null as null. */
    static Path loadable(Path folder, NativePlatform platform) throws IOException {
        return folder == null ? null : loadablePath(folder.toString(), platform);
    }

    /**
     * The path NAME, where this JVM on the PLATFORM can load a library from it: off Windows, where its file-name
     * encoding, sun.jnu.encoding, can represent it; on Windows, where Java 8 to 16 load libraries through the ANSI code
     * page, the same, as sun.jnu.encoding is that code page there.
     */
    static Path loadablePath(String name, NativePlatform platform) throws IOException {
        String encoding = System.getProperty("sun.jnu.encoding");
        if (!platform.isWindows() && !canRepresent(name, encoding)) {
            throw unnameable(name, encoding);
        }
        if (platform.isWindows() && Double.parseDouble(System.getProperty("java.class.version"))
                < FIRST_CLASS_VERSION_LOADING_ANY_PATH && !canRepresent(name, encoding)) {
            throw FolderRefused.of("this JVM cannot load a library from " + name + ": Java 8 to 16 load libraries"
                    + " through the ANSI code page, here sun.jnu.encoding=" + encoding + ", which cannot represent that"
                    + " path", "run Java 17 or later, which loads libraries from any path");
        }
        return path(name, name);
    }

    /** NAME as a path; refused, as WHAT, where this JVM cannot take it as one. */
    private static Path path(String what, String name) throws IOException {
        try {
            return Paths.get(name);
        } catch (InvalidPathException unusable) {  // a RuntimeException, which would end the search for a folder
            String encoding = System.getProperty("sun.jnu.encoding");
            throw canRepresent(name, encoding) ? FolderRefused.of(what + " is no path this JVM can take: "
                    + unusable.getMessage()) : unnameable(name, encoding);
        }
    }

    private static IOException unnameable(String name, String encoding) {
        return FolderRefused.of("this JVM cannot pass the path " + name + " to the operating system: its file-name"
                + " encoding, sun.jnu.encoding=" + encoding + ", cannot represent it",
                "run Java in a UTF-8 locale, such as LANG=C.UTF-8");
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
