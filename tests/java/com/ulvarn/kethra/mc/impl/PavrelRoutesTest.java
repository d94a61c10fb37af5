package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.JAR;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.JAVA;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.LIBRARY;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.TESTS;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.copyIn;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.nativesCheck;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Which library the loader takes, and what it says when it cannot: each case in a JVM of its own. */
class PavrelRoutesTest {
    private static final String FAILURE = "java.lang.UnsatisfiedLinkError: Could not load the native library Pavrel"
            + " (os.name=Linux, os.arch=";

    @TempDir
    Path temp;

    private static void assertMapped(Path library, Run run) {
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + library, run.stdout().strip(), run::toString);
    }

    private static void assertFailed(List<String> expected, Run run) {
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(FAILURE), run::toString);
        for (String part : expected) {
            assertTrue(run.stderr().contains(part), () -> part + " in " + run);
        }
        assertFalse(run.stderr().contains("ExceptionInInitializerError"), run::toString);
    }

    @Test
    void javaLibraryPathWinsOverTheBundledCopy() throws Exception {
        Run run = nativesCheck(temp, "-Djava.library.path=" + LIBRARY.getParent()).run();
        assertMapped(LIBRARY, run);
        assertEquals("", run.stderr());
        assertFalse(Files.exists(temp.resolve("cache")), "nothing is copied");
    }

    /**
     * On java.library.path the file the JDK would load is read first: one that is no library, or one for another
     * platform, is skipped, named with the reason, and the bundled native's copy loads.
     */
    @Test
    void aFileOnTheLibraryPathThatIsNoLibraryForThisJvmIsSkipped() throws Exception {
        Path text = Files.createDirectory(temp.resolve("text"));
        Files.writeString(text.resolve("libPavrel.so"), "not a library\n");
        Path windows = Files.createDirectory(temp.resolve("windows"));
        Files.write(windows.resolve("libPavrel.so"), ForkedJvm.jarEntry("natives/windows-x86_64/Pavrel.dll"));
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + text, "-Dpavrel.native.dir="
                        + temp.resolve("a")),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + windows, "-Dpavrel.native.dir="
                        + temp.resolve("b"))));
        String[] reasons = {"it is neither an ELF nor a PE file", "this is a library for windows-x86_64, but this JVM runs"
                + " on linux-x86_64: it needs the libPavrel.so built for linux-x86_64."};
        for (int i = 0; i < runs.size(); i++) {
            Path folder = i == 0 ? text : windows;
            assertMapped(copyIn(temp.resolve(i == 0 ? "a" : "b")), runs.get(i));
            assertEquals("pavrel: java.library.path=" + folder + ": skipped " + folder.resolve("libPavrel.so") + ": "
                    + reasons[i], runs.get(i).stderr().lines().findFirst().orElseThrow(), runs.get(i)::toString);
            assertFalse(runs.get(i).stderr().contains("You have loaded library"), runs.get(i)::toString);
        }
    }

    @Test
    void anExplicitPathWinsOverTheOthers() throws Exception {
        Path explicit = Files.copy(LIBRARY, Files.createDirectory(temp.resolve("explicit")).resolve("libPavrel.so"));
        Run run = nativesCheck(temp, "-Dpavrel.library.path=" + explicit, "-Djava.library.path=" + LIBRARY.getParent()).run();
        assertMapped(explicit, run);
        assertEquals("", run.stderr());
    }

    /** Named outright, a file that is no library for this JVM is not handed to it: the JVM would warn before refusing. */
    @Test
    void anExplicitPathThatCannotBeLoadedSaysWhatIsWrong() throws Exception {
        Path folder = Files.createDirectory(temp.resolve("natives"));
        Path text = Files.writeString(folder.resolve("notes.txt"), "not a library\n");
        Path windowsX86 = Files.write(folder.resolve("Pavrel-x86.dll"), ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll"));
        Path windowsX64 = Files.write(folder.resolve("Pavrel.dll"), ForkedJvm.jarEntry("natives/windows-x86_64/Pavrel.dll"));
        Path cutShort = Files.write(folder.resolve("libPavrel.so"), Arrays.copyOf(Files.readAllBytes(LIBRARY), 4096));
        Object[][] cases = {  // pavrel.library.path, the working folder, the error
            {folder.resolve("missing.so"), temp, "pavrel.library.path=" + folder.resolve("missing.so") + ": there is no"
                    + " such file."},
            {"natives/missing.so", temp, "pavrel.library.path=natives/missing.so: there is no such file as "
                    + folder.resolve("missing.so") + " (a relative path is taken from the working folder)."},
            {folder, temp, "pavrel.library.path=" + folder + ": this is a directory: name the library file itself, such"
                    + " as " + folder.resolve("libPavrel.so")},
            {"", temp, "pavrel.library.path=: the property is empty"},
            {text, temp, "pavrel.library.path=" + text + ": it is neither an ELF nor a PE file."},
            // What the system would map past its end, the JVM would die on, with no error at all.
            {cutShort, temp, "pavrel.library.path=" + cutShort + ": it is cut short: its headers reach past its end, as a"
                    + " download or a copy that did not finish leaves it."},
            {windowsX86, temp, "pavrel.library.path=" + windowsX86 + ": this is a library for windows-x86, but this JVM"
                    + " runs on linux-x86_64: it needs the libPavrel.so built for linux-x86_64."},
            {windowsX64, temp, "pavrel.library.path=" + windowsX64 + ": this is a library for windows-x86_64, but this"
                    + " JVM runs on linux-x86_64: it needs the libPavrel.so built for linux-x86_64."},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (Object[] c : cases) {
            jvms.add(nativesCheck(temp, "-Dpavrel.library.path=" + c[0], "-Djava.library.path=" + LIBRARY.getParent())
                    .in((Path) c[1]));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            assertFailed(List.of((String) cases[i][2]), runs.get(i));
            assertFalse(runs.get(i).stderr().contains("You have loaded library"), runs.get(i)::toString);
            assertFalse(runs.get(i).stderr().contains("Caused by"), runs.get(i)::toString);
        }
    }

    @Test
    void anUnknownPlatformIsToldWhatWasTriedAndWhatTheJarCarries() throws Exception {
        Run run = nativesCheck(temp, "-Dos.arch=sparc", "-Djava.library.path=" + temp).run();
        assertFalse(Files.exists(temp.resolve("cache")), "nothing is made for a native the jar does not carry");
        assertFailed(List.of("(os.name=Linux, os.arch=sparc). Tried: java.library.path=" + temp + ": no libPavrel.so there; ",
                "the native bundled for linux-sparc (/natives/linux-sparc/libPavrel.so): this jar carries none; it carries"
                        + " natives for windows-x86, windows-x86_64, linux-x86_64, linux-aarch64"), run);
    }

    /**
     * A plugin system or an application server loading pavrel.jar once per plugin, two alive at once: on the bundled
     * route each class loader loads a checked copy of its own, and a third, after the first is gone, takes a copy that
     * is there; a library on java.library.path cannot be loaded again under another name, so the second takes the
     * bundled copy; the file named with pavrel.library.path is the user's, and the second is told to share one. Copies
     * end at 64 class loaders alive at once, more than any application runs: the 65th is told to share one too.
     */
    @Test
    void eachLiveClassLoaderLoadsACopyOfItsOwn() throws Exception {
        Path natives = temp.resolve("natives");
        Path second = copyIn(natives).resolveSibling("libPavrel-2.so");
        Files.createDirectories(second.getParent(), PosixFilePermissions.asFileAttribute(  // an old second copy
                PosixFilePermissions.fromString("rwx------")));
        Files.writeString(second, "an older build\n");
        Files.setPosixFilePermissions(second, PosixFilePermissions.fromString("rw-------"));
        String[] routes = {"-Dpavrel.native.dir=" + natives, "-Djava.library.path=" + LIBRARY.getParent(),
            "-Dpavrel.library.path=" + LIBRARY};
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String route : routes) {
            jvms.add(ForkedJvm.java(JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.debug=true", route,
                    "-cp", TESTS.toString(), TwoClassLoaders.class.getName(), JAR.toString(), "--third"));
        }
        jvms.add(ForkedJvm.java(JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir="
                + temp.resolve("many"), "-cp", TESTS.toString(), TwoClassLoaders.class.getName(), JAR.toString(),
                "--live=65"));
        List<Run> runs = ForkedJvm.runAll(jvms);
        Run bundled = runs.get(0);
        assertEquals(Set.of("first loaded", "second loaded", "third loaded", "mapped " + second, "mapped "
                + copyIn(natives)), Set.copyOf(bundled.stdout().lines().toList()), bundled::toString);
        assertTrue(bundled.stderr().contains("pavrel: the copy " + second + " of the native bundled for linux-x86_64:"
                + " written from the jar's /natives/linux-x86_64/libPavrel.so (the one there was not the size of the jar's"
                + " native)\n"), bundled::toString);
        assertTrue(bundled.stderr().contains("pavrel:   " + copyIn(natives) + " is loaded by another class loader:"
                + " preparing one of this class loader's own\n"), bundled::toString);
        assertEquals(2, bundled.stderr().lines().filter(line -> line.endsWith(" of the native bundled for linux-x86_64:"
                + " it matches the jar's /natives/linux-x86_64/libPavrel.so")).count(), bundled::toString);  // the third
        Run onLibraryPath = runs.get(1);
        assertEquals(Set.of("first loaded", "second loaded", "third loaded", "mapped " + LIBRARY, "mapped "
                + copyIn(temp.resolve("cache/pavrel"))), Set.copyOf(onLibraryPath.stdout().lines().toList()),
                onLibraryPath::toString);
        assertTrue(onLibraryPath.stderr().contains("pavrel: java.library.path=" + LIBRARY.getParent() + ": " + LIBRARY
                + " is loaded by another class loader, and cannot be loaded again under another name: this one takes"
                + " the bundled native's copy\n"), onLibraryPath::toString);
        Run named = runs.get(2);
        assertEquals("first loaded", named.stdout().strip(), named::toString);
        assertFailed(List.of("already loaded in another classloader: a native library belongs to the one class loader"
                + " that loaded it first, so load pavrel.jar once, from a class loader every user of Pavrel shares"), named);
        Run many = runs.get(3);
        assertEquals(64, many.stdout().lines().filter(line -> line.endsWith(" loaded")).count(), many::toString);
        assertFailed(List.of("already loaded in another classloader: a native library belongs to the one class loader",
                " (64 class loaders hold a copy each now)"), many);
    }

    /**
     * The JDK's own folders come first, as the JDK looks: a library there wins over one on java.library.path; and the
     * first entry named libPavrel.so is the JDK's pick even where it is a folder, which is then skipped, named, for the
     * bundled native, the library on a later entry unused. A libPavrel.so that is a loop of links is none, passed over
     * without a word, as the JDK passes over it.
     */
    @Test
    void theLibraryPathIsLookedThroughAsTheJdkLooks() throws Exception {
        Path boot = Files.createDirectory(temp.resolve("boot"));
        Files.copy(LIBRARY, boot.resolve("libPavrel.so"));
        Path later = Files.createDirectory(temp.resolve("later"));
        Files.copy(LIBRARY, later.resolve("libPavrel.so"));
        Path folderFirst = Files.createDirectories(temp.resolve("first/libPavrel.so")).getParent();
        Path loop = Files.createDirectory(temp.resolve("loop"));
        Files.createSymbolicLink(loop.resolve("libPavrel.so"), loop.resolve("libPavrel.so"));
        String entries = loop + ":" + folderFirst + ":" + later;
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Dsun.boot.library.path=" + boot, "-Djava.library.path=" + later),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + entries)));
        assertMapped(boot.resolve("libPavrel.so"), runs.get(0));
        assertMapped(copyIn(temp.resolve("cache/pavrel")), new Run(runs.get(1).exitCode(), runs.get(1).stdout(), ""));
        assertTrue(runs.get(1).stderr().startsWith("pavrel: java.library.path=" + entries + ": skipped "
                + folderFirst.resolve("libPavrel.so") + ": " + folderFirst.resolve("libPavrel.so") + " is a folder owned"
                + " by root (uid 0), not a library file"), runs.get(1)::toString);
    }

    /**
     * Each line says what was tried and what came of it, naming each path once; the file loaded last, also from
     * java.library.path where an empty entry stands for the working folder, and at the path checked, not through the
     * link an entry names.
     */
    @Test
    void theDebugPropertyPrintsEachStepAndTheFileLoaded() throws Exception {
        Path natives = temp.resolve("natives");
        Path empty = Files.createDirectory(temp.resolve("empty"));
        Path library = LIBRARY.toRealPath();
        Path linked = Files.createSymbolicLink(temp.resolve("linked"), library.getParent());
        Run written = nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + empty,
                "-Dpavrel.native.dir=" + natives).run();
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + empty, "-Dpavrel.native.dir=" + natives),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + LIBRARY.getParent()),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=").in(LIBRARY.getParent()),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + empty + ":").in(LIBRARY.getParent()),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + linked)));
        Path copy = copyIn(natives);
        String copyLine = "pavrel: the copy " + copy + " of the native bundled for linux-x86_64: ";
        assertMapped(copy, written);
        assertEquals(List.of("pavrel: java.library.path=" + empty + ": no libPavrel.so there",
                copyLine + "written from the jar's /natives/linux-x86_64/libPavrel.so (there was none)",
                "pavrel: loaded " + copy), written.stderr().lines().toList());
        assertMapped(copy, runs.get(0));
        assertEquals(List.of("pavrel: java.library.path=" + empty + ": no libPavrel.so there",
                copyLine + "it matches the jar's /natives/linux-x86_64/libPavrel.so",
                "pavrel: loaded " + copy), runs.get(0).stderr().lines().toList());
        for (Run run : runs.subList(1, 5)) {
            assertEquals(0, run.exitCode(), run::toString);
            assertEquals(List.of("pavrel: loaded " + library), run.stderr().lines().toList());
        }
    }

    /** Under a POSIX locale, this JVM cannot name a path with an "ï" in it, nor pass it to the operating system. */
    @Test
    void aFolderNamedInAPathTheJvmCannotNameSaysSo() throws Exception {
        Path options = Files.writeString(temp.resolve("options"), "-Dpavrel.native.dir=" + temp.resolve("naïve"),
                StandardCharsets.UTF_8);
        Run run = nativesCheck(temp, "@" + options).environment("LC_ALL", "C").environment("LANG", null).run();
        assertFailed(List.of("pavrel.native.dir=" + temp + "/na", "ve: this JVM cannot pass the path " + temp + "/na",
                "ve to the operating system: its file-name encoding, sun.jnu.encoding=ANSI_X3.4-1968, cannot represent"
                        + " it: run Java in a UTF-8 locale, such as LANG=C.UTF-8, or " + PrivateCopy.WAYS_AROUND), run);
        assertFalse(run.stderr().contains("InvalidPathException"), run::toString);
        assertFalse(Files.exists(temp.resolve("naïve")));
    }

    /**
     * Java 8 to 17 with a security manager: where the policy grants pavrel.jar all permissions and the application
     * nearly none, the jar loads, and fails with the one error; where it grants the jar nothing, the one error too.
     * Where it grants the jar only the fallback folder, the library path and the cache folder it may not read are
     * skipped, traced, and the fallback's copy loads.
     */
    @Test
    void underASecurityManagerTheJarsOwnPermissionsCountAndEveryFailureIsOneError() throws Exception {
        assumeTrue(Runtime.version().feature() < 24, "JDK 24 and later have no security manager");
        Path policy = Files.writeString(temp.resolve("policy"), "grant codeBase \"file:" + JAR + "\" {\n"
                + "    permission java.security.AllPermission;\n};\n"
                + "grant codeBase \"file:" + TESTS + "\" {\n"
                + "    permission java.io.FilePermission \"/proc/self/maps\", \"read\";\n};\n");
        String granted = "-Djava.security.policy==" + policy;
        Path temporary = Files.createDirectory(temp.resolve("tmp"));
        StringBuilder fallbackAlone = new StringBuilder("grant codeBase \"file:" + JAR + "\" {\n"
                + "    permission java.util.PropertyPermission \"*\", \"read\";\n"
                + "    permission java.lang.RuntimePermission \"loadLibrary.*\";\n"
                + "    permission java.lang.RuntimePermission \"accessUserInformation\";\n"
                + "    permission java.lang.RuntimePermission \"getProtectionDomain\";\n"
                + "    permission java.lang.RuntimePermission \"getenv.*\";\n"
                + "    permission java.io.FilePermission \"" + JAR + "\", \"read\";\n"
                + "    permission java.io.FilePermission \"/proc/-\", \"read\";\n"
                + "    permission java.io.FilePermission \"" + temporary + "/-\", \"read,write,delete\";\n");
        for (Path folder = temporary; folder != null; folder = folder.getParent()) {
            fallbackAlone.append("    permission java.io.FilePermission \"" + folder + "\", \"read\";\n");
        }
        Path fallbackPolicy = Files.writeString(temp.resolve("fallback-policy"), fallbackAlone + "};\n"
                + "grant codeBase \"file:" + TESTS + "\" {\n"
                + "    permission java.io.FilePermission \"/proc/self/maps\", \"read\";\n};\n");
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Djava.security.manager", granted, "-Dpavrel.native.dir=" + temp.resolve("natives")),
                nativesCheck(temp, "-Djava.security.manager", granted, "-Dpavrel.library.path=" + temp.resolve("none.so")),
                nativesCheck(temp, "-Djava.security.manager"),
                nativesCheck(temp, "-Djava.security.manager", "-Djava.security.policy==" + fallbackPolicy,
                        "-Dpavrel.debug=true", "-Djava.library.path=" + LIBRARY.getParent(),
                        "-Djava.io.tmpdir=" + temporary)));
        assertMapped(copyIn(temp.resolve("natives")), runs.get(0));
        assertFailed(List.of("pavrel.library.path=" + temp.resolve("none.so") + ": there is no such file."), runs.get(1));
        assertFailed(List.of("reading the system properties pavrel.debug and pavrel.library.path:"
                + " java.security.AccessControlException", "Caused by: java.security.AccessControlException"), runs.get(2));
        // Its advice is for a JVM that denies native access alone.
        assertFalse(runs.get(2).stderr().contains("native access"), runs.get(2)::toString);
        assertMapped(copyIn(temporary.resolve("pavrel-0")), runs.get(3));
        assertTrue(runs.get(3).stderr().contains("pavrel: java.library.path=" + LIBRARY.getParent() + ": skipped, as"
                + " reading it failed: java.security.AccessControlException: access denied"), runs.get(3)::toString);
        assertTrue(runs.get(3).stderr().contains(": preparing it failed: java.security.AccessControlException: access"
                + " denied (\"java.io.FilePermission\" \"" + temp.resolve("cache")), runs.get(3)::toString);
    }

    /**
     * A library that is not Pavrel's: named outright, it is loaded, as the user asked, and named as not Pavrel's; found
     * on java.library.path, as an unrelated library an administrator left under Pavrel's name, it is skipped before any
     * of its code runs, and the bundled native's copy loads.
     */
    @Test
    void aLibraryThatIsNotPavrelsIsNamedAsSuchOrSkippedUnloaded() throws Exception {
        Path notPavrel = Path.of(System.getProperty("pavrel.test.not.pavrel"));
        Path folder = Files.createDirectory(temp.resolve("impostor"));
        Path onLibraryPath = Files.copy(notPavrel, folder.resolve("libPavrel.so"));
        List<Run> runs = ForkedJvm.runAll(List.of(nativesCheck(temp, "-Dpavrel.library.path=" + notPavrel),
                nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.library.path=" + folder)));
        String constructorRan = "not_pavrel: constructor ran";
        assertFailed(List.of("pavrel.library.path=" + notPavrel + ": " + notPavrel + " is not Pavrel's library: it has no"
                + " native 'void com.ulvarn.kethra.mc.impl.Pavrel.init_sleep()': name Pavrel's with"
                + " -Dpavrel.library.path=FILE, or remove the property to use the native this jar carries."), runs.get(0));
        assertTrue(runs.get(0).stderr().contains(constructorRan), runs.get(0)::toString);
        assertMapped(copyIn(temp.resolve("cache/pavrel")), runs.get(1));
        assertTrue(runs.get(1).stderr().startsWith("pavrel: java.library.path=" + folder + ": skipped " + onLibraryPath
                + ": it exports no Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis: it is not Pavrel's"
                + " library\n"), runs.get(1)::toString);
        assertFalse(runs.get(1).stderr().contains(constructorRan), runs.get(1)::toString);
    }

    /** A library of Pavrel's name that binds three of its four natives, whichever is missing, is no more Pavrel's. */
    @Test
    void aLibraryMissingAnyOneNativeIsNamedWithTheOneItLacks() throws Exception {
        String[] partial = System.getProperty("pavrel.test.partial.pavrels").split(":");
        String[] natives = {"long com.ulvarn.kethra.mc.impl.Pavrel._timeStampMillis()",
            "long com.ulvarn.kethra.mc.impl.Pavrel._sleep(long)", "void com.ulvarn.kethra.mc.impl.Pavrel.init_sleep()",
            "void com.ulvarn.kethra.mc.impl.Pavrel.uninit_sleep()"};
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String library : partial) {
            jvms.add(nativesCheck(temp, "-Dpavrel.library.path=" + library));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < natives.length; i++) {
            assertFailed(List.of(partial[i] + " is not Pavrel's library: it has no native '" + natives[i] + "': name"
                    + " Pavrel's with -Dpavrel.library.path=FILE"), runs.get(i));
        }
    }

    @Test
    void aRelativeExplicitPathNamesAFileInTheWorkingFolder() throws Exception {
        assertMapped(LIBRARY, nativesCheck(temp, "-Dpavrel.library.path=libPavrel.so").in(LIBRARY.getParent()).run());
    }

    @Test
    void aRelativeOrEmptyTemporaryFolderChangesNothing() throws Exception {
        Path relative = Files.createDirectory(temp.resolve("relative"));
        Path empty = Files.createDirectory(temp.resolve("empty"));
        List<Run> runs = ForkedJvm.runAll(List.of(nativesCheck(relative, "-Djava.io.tmpdir=relative/tmp"),
                nativesCheck(empty, "-Djava.io.tmpdir=")));
        assertMapped(copyIn(relative.resolve("cache/pavrel")), runs.get(0));
        assertMapped(copyIn(empty.resolve("cache/pavrel")), runs.get(1));
    }
}
