package com.ulvarn.kethra.mc.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** pavrel.jar as a Java user gets it, each case in a JVM of its own with no java.library.path set. */
class PavrelJarTest {
    private static final Path JAR = Path.of(System.getProperty("pavrel.test.jar"));
    private static final Path LIBRARY = Path.of(System.getProperty("pavrel.test.library"));
    private static final Path CHECKS = Path.of(NativesCheck.class.getProtectionDomain().getCodeSource().getLocation().getPath());
    private static final String JAVA = ProcessHandle.current().info().command().orElseThrow();
    private static final String LINUX_NATIVE = "natives/linux-x86_64/libPavrel.so";

    @TempDir
    Path temp;

    record Run(int exitCode, String stdout, String stderr) {}

    private Run java(String java, String... arguments) throws IOException, InterruptedException {
        return finish(start(java, arguments));
    }

    private Process start(String java, String... arguments) throws IOException {
        List<String> command = new ArrayList<>(List.of(java));
        command.addAll(List.of(arguments));
        return new ProcessBuilder(command).start();
    }

    private static Run finish(Process jvm) throws IOException, InterruptedException {
        byte[] stdout = jvm.getInputStream().readAllBytes();
        byte[] stderr = jvm.getErrorStream().readAllBytes();
        return new Run(jvm.waitFor(), new String(stdout, StandardCharsets.UTF_8), new String(stderr, StandardCharsets.UTF_8));
    }

    private String checkClassPath(Path jar) {
        return jar + ":" + CHECKS;
    }

    /** The bundled native was extracted into a private temporary folder and removed once loaded. */
    private static void assertLoadedBundledNative(Run run) {
        assertEquals(0, run.exitCode(), run.stderr());
        assertTrue(run.stdout().matches("(?s)mapped .*/pavrel[^/]*/libPavrel\\.so \\(deleted\\)\\s*"), run.stdout());
    }

    @Test
    void runsTheDemoWithItsBundledNative() throws Exception {
        Run run = java(JAVA, "-jar", JAR.toString());
        assertEquals(0, run.exitCode(), run.stderr());
        assertTrue(run.stdout().lines().skip(1).filter(line -> line.matches("\\s*\\d+\\s+\\d+")).count() == 5, run.stdout());
    }

    @Test
    void twoJvmsStartedTogetherBothLoadTheirOwnCopy() throws Exception {
        Process first = start(JAVA, "-cp", checkClassPath(JAR), NativesCheck.class.getName());
        Process second = start(JAVA, "-cp", checkClassPath(JAR), NativesCheck.class.getName());
        Run firstRun = finish(first);
        Run secondRun = finish(second);
        assertLoadedBundledNative(firstRun);
        assertLoadedBundledNative(secondRun);
        assertNotEquals(firstRun.stdout(), secondRun.stdout(), "each JVM extracts into a directory of its own");
    }

    @Test
    void printsNoWarningOnAJdkThatChecksNativeAccess() throws Exception {
        String newerJava = System.getProperty("pavrel.test.newer.java", "");
        assumeTrue(!newerJava.isEmpty(), "no JDK 24 or later installed");
        Run run = java(newerJava, "-jar", JAR.toString());
        assertEquals(0, run.exitCode(), run.stderr());
        assertEquals("", run.stderr());
    }

    @Test
    void anExplicitPathWinsOverTheOthers() throws Exception {
        Path explicit = Files.copy(LIBRARY, Files.createDirectory(temp.resolve("explicit")).resolve("libPavrel.so"));
        Run run = java(JAVA, "-Dpavrel.library.path=" + explicit, "-Djava.library.path=" + LIBRARY.getParent(),
                "-cp", checkClassPath(JAR), NativesCheck.class.getName());
        assertEquals(0, run.exitCode(), run.stderr());
        assertEquals("mapped " + explicit, run.stdout().strip());
    }

    @Test
    void anExplicitPathThatCannotBeLoadedFailsNamingIt() throws Exception {
        Path notALibrary = Files.writeString(temp.resolve("notes.txt"), "not a library");
        for (Path explicit : List.of(temp.resolve("missing/libPavrel.so"), notALibrary)) {
            Run run = java(JAVA, "-Dpavrel.library.path=" + explicit, "-Djava.library.path=" + LIBRARY.getParent(),
                    "-cp", checkClassPath(JAR), NativesCheck.class.getName());
            assertNotEquals(0, run.exitCode());
            assertTrue(run.stderr().contains("UnsatisfiedLinkError: pavrel.library.path=" + explicit + ": could not load"),
                    run.stderr());
        }
    }

    @Test
    void anUnknownPlatformIsToldWhatWasTriedAndWhatTheJarCarries() throws Exception {
        Run run = java(JAVA, "-Dos.arch=sparc", "-Djava.library.path=" + temp, "-cp", checkClassPath(JAR),
                NativesCheck.class.getName());
        assertNotEquals(0, run.exitCode());
        for (String expected : List.of("os.name=Linux, os.arch=sparc", "libPavrel.so on java.library.path=" + temp,
                "no native bundled for this platform (linux-sparc)",
                "This jar carries natives for: windows-x86, windows-x86_64, linux-x86_64.")) {
            assertTrue(run.stderr().contains(expected), expected + " in " + run.stderr());
        }
    }

    @Test
    void aNativeThatDoesNotMatchItsHashIsNeverLoaded() throws Exception {
        Path tampered = temp.resolve("tampered.jar");
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(JAR));
             ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(tampered))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                byte[] bytes = in.readAllBytes();
                if (entry.getName().equals(LINUX_NATIVE)) {
                    bytes[bytes.length / 2] ^= 1;
                }
                out.putNextEntry(new ZipEntry(entry.getName()));
                out.write(bytes);
            }
        }
        Run run = java(JAVA, "-cp", checkClassPath(tampered), NativesCheck.class.getName());
        assertNotEquals(0, run.exitCode());
        assertTrue(run.stderr().contains("/" + LINUX_NATIVE + " does not match its recorded SHA-256"), run.stderr());
        assertTrue(run.stderr().contains("it was not loaded"), run.stderr());
    }

    @Test
    void anUnusableTemporaryDirectoryIsNamed() throws Exception {
        Path unusable = Files.writeString(temp.resolve("a-file"), "").resolve("tmp");
        Run run = java(JAVA, "-Djava.io.tmpdir=" + unusable, "-cp", checkClassPath(JAR), NativesCheck.class.getName());
        assertNotEquals(0, run.exitCode());
        assertTrue(run.stderr().contains("into a new directory in java.io.tmpdir=" + unusable), run.stderr());
    }

    @Test
    void holdsTheClassesTheNativesTheirHashesAndTheManifestOnly() throws Exception {
        Set<String> expected = Set.of("META-INF/MANIFEST.MF",
                "com/ulvarn/kethra/mc/impl/Pavrel.class", "com/ulvarn/kethra/mc/impl/PavrelLoader.class",
                "com/ulvarn/kethra/mc/impl/PavrelDemo.class",
                "natives/windows-x86/Pavrel.dll", "natives/windows-x86/Pavrel.dll.sha256",
                "natives/windows-x86_64/Pavrel.dll", "natives/windows-x86_64/Pavrel.dll.sha256",
                LINUX_NATIVE, LINUX_NATIVE + ".sha256");
        try (JarFile jar = new JarFile(JAR.toFile())) {
            Set<String> files = new TreeSet<>();
            jar.stream().filter(entry -> !entry.isDirectory()).forEach(entry -> files.add(entry.getName()));
            assertEquals(new TreeSet<>(expected), files);
            for (String name : files) {
                if (name.startsWith("natives/") && !name.endsWith(".sha256")) {
                    String recorded = new String(read(jar, name + ".sha256"), StandardCharsets.US_ASCII).strip();
                    String actual = HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(read(jar, name)));
                    assertEquals(actual, recorded, name);
                }
            }
            Attributes manifest = jar.getManifest().getMainAttributes();
            assertEquals("ALL-UNNAMED", manifest.getValue("Enable-Native-Access"));
            assertEquals("com.ulvarn.kethra.mc.pavrel", manifest.getValue("Automatic-Module-Name"));
            assertEquals(PavrelDemo.class.getName(), manifest.getValue("Main-Class"));
            assertEquals("Pavrel", manifest.getValue("Implementation-Title"));
            assertEquals(System.getProperty("pavrel.test.version"), manifest.getValue("Implementation-Version"));
        }
    }

    private static byte[] read(JarFile jar, String name) throws IOException {
        try (InputStream in = jar.getInputStream(jar.getEntry(name))) {
            return in.readAllBytes();
        }
    }
}
