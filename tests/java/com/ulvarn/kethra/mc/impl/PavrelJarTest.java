package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.JAR;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.JAVA;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.NEWER_JAVA;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.jarEntry;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.io.ByteArrayInputStream;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleFinder;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** pavrel.jar as a Java user gets it: its contents, and the ways to run it, each in a JVM of its own. */
class PavrelJarTest {
    private static final String MODULE = "com.ulvarn.kethra.mc.pavrel";
    private static final String MODULE_DESCRIPTOR = "META-INF/versions/9/module-info.class";
    private static final String MAVEN_DESCRIPTOR = "META-INF/maven/com.ulvarn.kethra.mc/pavrel/";
    private static final int JAVA_8 = 52;
    private static final int JAVA_9 = 53;
    private static final List<String> CLASSES = List.of("Pavrel", "PavrelLoader", "Trace", "Settings", "NativePlatform",
            "LibraryHeaders", "BundledNatives", "PrivateCopy", "CopyWriter", "FolderTrust", "PosixFolderTrust",
            "WindowsFolderTrust", "WindowsFolderTrust$AclAttribute", "Mounts", "FolderRefused", "PavrelDemo");

    @TempDir
    Path temp;

    @Test
    void holdsTheClassesTheModuleTheNativesTheManifestTheLicenceAndMavensDescriptorOnly() throws Exception {
        Set<String> expected = new TreeSet<>(Set.of("META-INF/MANIFEST.MF", MODULE_DESCRIPTOR, "META-INF/LICENSE",
                MAVEN_DESCRIPTOR + "pom.xml", MAVEN_DESCRIPTOR + "pom.properties",
                "natives/windows-x86/Pavrel.dll", "natives/windows-x86_64/Pavrel.dll", "natives/linux-x86_64/libPavrel.so",
                "natives/linux-aarch64/libPavrel.so"));
        CLASSES.forEach(name -> expected.add("com/ulvarn/kethra/mc/impl/" + name + ".class"));
        try (JarFile jar = new JarFile(JAR.toFile())) {
            Set<String> files = new TreeSet<>();
            jar.stream().filter(entry -> !entry.isDirectory()).forEach(entry -> files.add(entry.getName()));
            assertEquals(new TreeSet<>(expected), files);
            Attributes manifest = jar.getManifest().getMainAttributes();
            assertEquals("ALL-UNNAMED", manifest.getValue("Enable-Native-Access"));
            assertEquals(PavrelDemo.class.getName(), manifest.getValue("Main-Class"));
            assertEquals("Pavrel", manifest.getValue("Implementation-Title"));
            assertEquals(System.getProperty("pavrel.test.version"), manifest.getValue("Implementation-Version"));
            assertEquals("true", manifest.getValue("Multi-Release"));
            assertNull(manifest.getValue("Automatic-Module-Name"), "the module is explicit");
        }
    }

    /** The licence where scanners look for it in a jar: the Apache License 2.0 (the release test compares its text). */
    @Test
    void carriesTheApacheLicence() throws Exception {
        String licence = new String(jarEntry("META-INF/LICENSE"), StandardCharsets.UTF_8);
        assertEquals(List.of("Apache License", "Version 2.0, January 2004", "http://www.apache.org/licenses/"),
                licence.lines().limit(4).map(String::strip).filter(line -> !line.isEmpty()).toList());
    }

    /** Maven's coordinates, by which scanners name the jar, also inside another (the release test compares its POM). */
    @Test
    void carriesItsMavenCoordinates() throws Exception {
        Properties coordinates = new Properties();
        coordinates.load(new ByteArrayInputStream(jarEntry(MAVEN_DESCRIPTOR + "pom.properties")));
        assertEquals(Map.of("groupId", "com.ulvarn.kethra.mc", "artifactId", "pavrel",
                "version", System.getProperty("pavrel.test.version")), coordinates);
    }

    /** What the loader has compiled in of each native, which names and checks its copy, is what the jar carries. */
    @Test
    void theLoaderRecordsTheNativesTheJarCarries() throws Exception {
        assertEquals("windows-x86, windows-x86_64, linux-x86_64, linux-aarch64", NativePlatform.bundledPlatforms());
        String[][] jvms = {  // the platform, and os.name and os.arch as a JVM there reports them
            {"windows-x86", "Windows 10", "x86"},
            {"windows-x86_64", "Windows 10", "amd64"},
            {"linux-x86_64", "Linux", "amd64"},
            {"linux-aarch64", "Linux", "aarch64"},
        };
        for (String[] jvm : jvms) {
            String name = jvm[0];
            NativePlatform platform = NativePlatform.of(jvm[1], jvm[2]);
            String entry = platform.resource().substring(1);
            byte[] library = jarEntry(entry);
            byte[] changed = library.clone();
            changed[changed.length / 2] ^= 1;
            assertEquals("natives/" + name + (name.startsWith("windows") ? "/Pavrel.dll" : "/libPavrel.so"), entry);
            assertEquals(ForkedJvm.sha256Of(entry), platform.bundledSha256(), entry);
            assertEquals(library.length, platform.bundledSize(), entry);
            assertTrue(platform.isTheBundledNative(library), entry);
            assertFalse(platform.isTheBundledNative(changed), entry);
        }
        assertFalse(NativePlatform.of("Windows 11", "aarch64").isBundled());
        assertFalse(NativePlatform.of("Mac OS X", "aarch64").isBundled());
    }

    /** Java 8 loads every class; only the module descriptor, which Java 8 does not read, is newer. */
    @Test
    void everyClassIsAJava8ClassButTheModuleDescriptor() throws Exception {
        Map<String, Integer> versions = new TreeMap<>();
        try (JarFile jar = new JarFile(JAR.toFile())) {
            jar.stream().filter(entry -> entry.getName().endsWith(".class"))
                    .forEach(entry -> versions.put(entry.getName(), null));
        }
        for (String name : versions.keySet()) {
            ByteBuffer header = ByteBuffer.wrap(jarEntry(name));
            assertEquals(0xcafebabe, header.getInt(0), name);
            versions.put(name, (int) header.getShort(6));
        }
        Map<String, Integer> expected = new TreeMap<>(Map.of(MODULE_DESCRIPTOR, JAVA_9));
        for (String name : CLASSES) {
            expected.put("com/ulvarn/kethra/mc/impl/" + name + ".class", JAVA_8);
        }
        assertEquals(expected, versions);
    }

    @Test
    void isAnExplicitModuleOfTheVersionExportingThePackageWithTheDemoAsItsMainClass() {
        ModuleDescriptor module = ModuleFinder.of(JAR).find(MODULE).orElseThrow().descriptor();
        assertFalse(module.isAutomatic());
        assertEquals(Set.of("com.ulvarn.kethra.mc.impl"), module.packages());
        assertEquals(List.of("com.ulvarn.kethra.mc.impl"),
                module.exports().stream().filter(export -> !export.isQualified()).map(ModuleDescriptor.Exports::source).toList());
        assertEquals(List.of("java.base"), module.requires().stream().map(ModuleDescriptor.Requires::name).toList());
        assertEquals(PavrelDemo.class.getName(), module.mainClass().orElseThrow());
        assertEquals(System.getProperty("pavrel.test.version"), module.rawVersion().orElseThrow());
    }

    private static void assertRanTheDemo(Run run) {
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals(5, run.stdout().lines().skip(1).filter(line -> line.matches("\\s*\\d+\\s+\\d+")).count(), run::toString);
        assertEquals("", run.stderr());
    }

    @Test
    void runsTheDemoWithItsBundledNative() throws Exception {
        assertRanTheDemo(ForkedJvm.java(JAVA, temp, "-jar", JAR.toString()).run());
    }

    @Test
    void runsTheDemoFromAJlinkImage() throws Exception {
        Path image = temp.resolve("image");
        Path jlink = Path.of(System.getProperty("java.home"), "bin", "jlink");
        // The space before --enable-native-access lets JDK 17's jlink take an option that starts with "--".
        Process linking = new ProcessBuilder(jlink.toString(), "--module-path", JAR.toString(), "--add-modules", MODULE,
                "--add-options= --enable-native-access=" + MODULE, "--strip-debug", "--no-header-files", "--no-man-pages",
                "--output", image.toString()).redirectErrorStream(true).start();
        String linked = new String(linking.getInputStream().readAllBytes());
        assertEquals(0, linking.waitFor(), linked);
        assertRanTheDemo(ForkedJvm.java(image.resolve("bin/java").toString(), temp, "-m", MODULE).run());
        assertCopiedIntoTheCacheFolder();
    }

    /** On the boot class path, as an agent's jar may be, where its classes have no code source. */
    @Test
    void runsTheDemoFromTheBootClassPath() throws Exception {
        assertRanTheDemo(ForkedJvm.java(JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Xbootclasspath/a:" + JAR,
                PavrelDemo.class.getName()).run());
        assertCopiedIntoTheCacheFolder();
    }

    /** The native read from the jar's resources into the user's cache folder, not found in a fallback another run left. */
    private void assertCopiedIntoTheCacheFolder() throws Exception {
        String entry = NativePlatform.of("Linux", System.getProperty("os.arch")).resource().substring(1);
        Path copy = temp.resolve("cache/pavrel").resolve(ForkedJvm.sha256Of(entry)).resolve("libPavrel.so");
        assertArrayEquals(jarEntry(entry), Files.readAllBytes(copy));
    }

    @Test
    void printsNothingOnStderrOnAJdkThatChecksNativeAccess() throws Exception {
        assumeTrue(!NEWER_JAVA.isEmpty(), "no JDK 24 or later installed");
        assertRanTheDemo(ForkedJvm.java(NEWER_JAVA, temp, "-jar", JAR.toString()).run());
        assertRanTheDemo(ForkedJvm.java(NEWER_JAVA, temp, "--enable-native-access=" + MODULE,
                "--module-path", JAR.toString(), "-m", MODULE).run());
    }

    @Test
    void deniedNativeAccessIsAnUnsatisfiedLinkErrorSayingHowToAllowIt() throws Exception {
        assumeTrue(!NEWER_JAVA.isEmpty(), "no JDK 24 or later installed");
        Run run = ForkedJvm.java(NEWER_JAVA, temp, "--illegal-native-access=deny", "--module-path", JAR.toString(),
                "-m", MODULE).run();
        assertTrue(run.stderr().contains("java.lang.UnsatisfiedLinkError: Could not load the native library Pavrel"
                + " (os.name=Linux, os.arch=" + System.getProperty("os.arch") + "). Tried: "), run::toString);
        assertTrue(run.stderr().contains("--enable-native-access=" + MODULE + " with pavrel.jar on the module path"),
                run::toString);
        assertTrue(run.stderr().contains("Caused by: java.lang.IllegalCallerException"), run::toString);
    }
}
