package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.LINUX_NATIVE;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.copyIn;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.jarEntry;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.nativesCheck;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.locks.LockSupport;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The private copy the bundled native is loaded from, as JVMs of their own leave it: each case in its own folder. */
class PavrelBundledCopyTest {
    private static final String FOLDER_ADVICE = PrivateCopy.WAYS_AROUND;
    private static final long MINUTE = 60_000;
    private static final int JVMS_AT_ONCE = 16;
    private static final int KILLING_ROUNDS = 4;

    @TempDir
    Path temp;

    private static void assertLoadedCopy(Path copy, Run run) throws IOException {
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + copy, run.stdout().strip(), run::toString);
        assertEquals("", run.stderr());
        assertArrayEquals(jarEntry(LINUX_NATIVE), Files.readAllBytes(copy));
    }

    /** Every file below FOLDER, relative to it. */
    private static Set<String> filesIn(Path folder) throws IOException {
        try (Stream<Path> files = Files.walk(folder)) {
            return files.filter(Files::isRegularFile).map(file -> folder.relativize(file).toString())
                    .collect(TreeSet::new, Set::add, Set::addAll);
        }
    }

    private static String permissions(Path path) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(path));
    }

    /** FOLDER/SHA-256 made as the loader makes it, for a case to put a copy in. */
    private static Path privateFolderFor(Path copy) throws IOException {
        return Files.createDirectories(copy.getParent(),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
    }

    interface JvmIn {
        ForkedJvm folder(Path folder) throws IOException;
    }

    /** Where the copy's SHA-256 folder goes, below a case's own folder, for a JVM started there. */
    record Place(String copyFolder, JvmIn jvm) {}

    @Test
    void theCopyIsInTheUsersCacheFolderOrTheOneNamed() throws Exception {
        List<Place> places = List.of(
                new Place("cache/pavrel", folder -> nativesCheck(folder)),
                new Place("xdg/pavrel", folder -> nativesCheck(folder)
                        .environment("XDG_CACHE_HOME", folder.resolve("xdg").toString())),
                new Place("home/.cache/pavrel", folder -> nativesCheck(folder).environment("XDG_CACHE_HOME", null)),
                new Place("home/.cache/pavrel", folder -> nativesCheck(folder)
                        .environment("XDG_CACHE_HOME", "relative/cache")),
                new Place("named", folder -> nativesCheck(folder, "-Dpavrel.native.dir=" + folder.resolve("named"))),
                new Place("relative/named", folder -> nativesCheck(folder, "-Dpavrel.native.dir=relative/named")
                        .in(folder)));
        List<ForkedJvm> jvms = new ArrayList<>();
        for (int i = 0; i < places.size(); i++) {
            Path folder = Files.createDirectory(temp.resolve("case" + i));
            jvms.add(places.get(i).jvm().folder(folder).environment("LOCALAPPDATA", folder.toString()));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < places.size(); i++) {
            assertLoadedCopy(copyIn(temp.resolve("case" + i).resolve(places.get(i).copyFolder())), runs.get(i));
        }
    }

    /** The path a Windows JVM takes, up to loading the DLL, which this Linux JVM then refuses. */
    @Test
    void onWindowsTheCopyIsInLocalAppData() throws Exception {
        Path empty = Files.createDirectory(temp.resolve("empty"));
        String[][] cases = {
            {"Windows 10", "x86", "windows-x86", temp.resolve("local/pavrel").toString()},
            {"Windows 11", "amd64", "windows-x86_64", temp.resolve("home/AppData/Local/pavrel").toString()},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String[] c : cases) {
            jvms.add(nativesCheck(temp, "-Dos.name=" + c[0], "-Dos.arch=" + c[1], "-Djava.library.path=" + empty)
                    .environment("LOCALAPPDATA", c[2].equals("windows-x86") ? temp.resolve("local").toString() : null));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            String dll = "natives/" + cases[i][2] + "/Pavrel.dll";
            Path copy = Path.of(cases[i][3], ForkedJvm.sha256Of(dll), "Pavrel.dll");
            Run run = runs.get(i);
            assertNotEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stderr().contains("the copy " + copy + " of the native bundled for " + cases[i][2]
                    + ": the JVM could not load it: "), run::toString);
            assertArrayEquals(jarEntry(dll), Files.readAllBytes(copy));
            assertEquals("rwx------", permissions(copy.getParent()));
        }
    }

    /** Even where the umask would let the group or others in. */
    @Test
    void createsItsFoldersForItsOwnerOnly() throws Exception {
        Path cache = temp.resolve("cache");
        Path copy = copyIn(cache.resolve("pavrel"));
        assertLoadedCopy(copy, nativesCheck(temp).through("sh", "-c", "umask 000 && exec \"$@\"", "sh").run());
        for (Path folder : List.of(cache, cache.resolve("pavrel"), copy.getParent())) {
            assertEquals("rwx------", permissions(folder), folder::toString);
        }
        assertEquals("rw-------", permissions(copy));
    }

    /** Writable by the group, by others alone, or above the folder named: every folder down to the copy counts. */
    @Test
    void refusesAFolderOtherUsersCanWriteIn() throws Exception {
        String[][] cases = {  // permissions of FOLDER/above, FOLDER/above/named and its SHA-256 folder; the one refused
            {"rwx------", "rwxrwxrwx", "rwx------", "named"},
            {"rwx------", "rwxrwx---", "rwx------", "named"},
            {"rwx------", "rwx---rwx", "rwx------", "named"},
            {"rwx------", "rwx----w-", "rwx------", "named"},
            {"rwx------", "rwx------", "rwx-w----", "SHA-256"},
            {"rwxrwxrwx", "rwx------", "rwx------", "above"},
            {"rwx---rwx", "rwx------", "rwx------", "above"},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (int i = 0; i < cases.length; i++) {
            Path named = temp.resolve("case" + i).resolve("above/named");
            Files.createDirectories(copyIn(named).getParent());
            Files.setPosixFilePermissions(named.getParent(), PosixFilePermissions.fromString(cases[i][0]));
            Files.setPosixFilePermissions(named, PosixFilePermissions.fromString(cases[i][1]));
            Files.setPosixFilePermissions(copyIn(named).getParent(), PosixFilePermissions.fromString(cases[i][2]));
            jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + named));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            Path named = temp.resolve("case" + i).resolve("above/named");
            int refused = List.of("above", "named", "SHA-256").indexOf(cases[i][3]);
            Path folder = List.of(named.getParent(), named, copyIn(named).getParent()).get(refused);
            Run run = runs.get(i);
            assertNotEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stderr().contains(folder + " (" + cases[i][refused] + ", owner root (uid 0)) can be written by"
                    + " other users, who could replace the library in it: make it writable by its owner only (chmod go-w "
                    + folder + "), or " + FOLDER_ADVICE), run::toString);
            assertEquals(Set.of(), filesIn(named));
        }
    }

    @Test
    void refusesAFolderAnotherUserOwns() throws Exception {
        assumeTrue(System.getProperty("user.name").equals("root"), "only root can give a folder to another user");
        Path folder = Files.createDirectories(temp.resolve("natives"));
        Files.setOwner(folder, folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + folder).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(folder + " (rwxr-xr-x) belongs to nobody (uid 65534), not to uid 0, the user this"
                + " JVM runs as: its owner could replace the library in it: " + FOLDER_ADVICE), run::toString);
        assertEquals(Set.of(), filesIn(folder));
    }

    @Test
    void manyRunsAndSixteenJvmsAtOnceLeaveOneCopy() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        List<ForkedJvm> atOnce = new ArrayList<>();
        for (int i = 0; i < JVMS_AT_ONCE; i++) {
            atOnce.add(nativesCheck(temp, "-Dpavrel.native.dir=" + natives));
        }
        for (Run run : ForkedJvm.runAll(atOnce)) {
            // A JVM that loaded a copy another then replaced with the same bytes keeps its own, now unnamed.
            assertEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stdout().lines().allMatch(line -> line.equals("mapped " + copy)
                    || line.equals("mapped " + copy + " (deleted)")), run::toString);
        }
        for (int run = 0; run < 3; run++) {
            assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
        }
        assertEquals(Set.of(natives.relativize(copy).toString()), filesIn(natives));
    }

    @Test
    void aChangedCopyIsReplacedAndNeverLoaded() throws Exception {
        byte[] library = jarEntry(LINUX_NATIVE);
        byte[] flipped = library.clone();
        flipped[library.length / 2] ^= 1;
        byte[] appended = Arrays.copyOf(library, library.length + 1);  // still a library the JVM would load
        byte[][] changes = {flipped, appended, Arrays.copyOf(library, library.length / 2), new byte[0],
            "not a library\n".getBytes()};
        List<ForkedJvm> jvms = new ArrayList<>();
        for (int i = 0; i < changes.length; i++) {
            Path copy = copyIn(temp.resolve("case" + i));
            Files.write(privateFolderFor(copy).resolve(copy.getFileName()), changes[i]);
            jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("case" + i)));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < changes.length; i++) {
            // Loaded from the copy now under that name: had the changed one been loaded, it would show as deleted.
            assertLoadedCopy(copyIn(temp.resolve("case" + i)), runs.get(i));
        }
    }

    /**
     * What a JVM killed while writing leaves, and what a crash or power loss may leave under the final name: temporary
     * copies of ours older than ten minutes are removed, younger ones kept (a JVM may be writing them), and no other file
     * is ever removed, however old.
     */
    @Test
    void whatACrashLeavesNeitherBreaksNorCluttersTheNextRun() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Path folder = privateFolderFor(copy);
        byte[] half = Arrays.copyOf(jarEntry(LINUX_NATIVE), jarEntry(LINUX_NATIVE).length / 2);
        Files.write(copy, half);
        Object[][] files = {  // name, minutes old, whether the run leaves it
            {"libPavrel.so.1234567890.tmp", 11, false},
            {"libPavrel.so.7.tmp", 60 * 24, false},
            {"libPavrel.so.987654321.tmp", 9, true},
            {"libPavrel.so.55.tmp", 0, true},
            {"notes.tmp", 60, true},
            {"libPavrel.so.backup.tmp", 60, true},
            {"libPavrel.so..tmp", 60, true},
            {"libPavrel.so.123", 60, true},
            {"libPavrel.so.123.tmp.old", 60, true},
            {"other.so.123.tmp", 60, true},
        };
        Set<String> left = new TreeSet<>(Set.of(natives.relativize(copy).toString()));
        for (Object[] file : files) {
            Path path = Files.write(folder.resolve((String) file[0]), half);
            Files.setLastModifiedTime(path, FileTime.fromMillis(System.currentTimeMillis() - (int) file[1] * MINUTE));
            if ((boolean) file[2]) {
                left.add(natives.relativize(path).toString());
            }
        }
        assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
        assertEquals(left, filesIn(natives));
    }

    /**
     * Rounds of JVMs starting at once on a folder with no copy yet, each JVM killed a random 0 to 3 ms after it starts
     * writing the copy, or after it finds the copy written: while it writes, moves the copy into place, or loads it.
     * All the while the copy is read back, and is missing or whole, never part written.
     */
    @Test
    void jvmsKilledBetweenWriteAndLoadLeaveNothingThatBreaksOrCluttersTheNextRuns() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Set<Integer> sizesSeen = new TreeSet<>();
        for (int round = 0; round < KILLING_ROUNDS; round++) {
            Files.deleteIfExists(copy);
            List<Thread> killers = new ArrayList<>();
            for (int i = 0; i < JVMS_AT_ONCE / KILLING_ROUNDS; i++) {
                Process jvm = nativesCheck(temp, "-Dpavrel.native.dir=" + natives, "-Dpavrel.debug=true").startPiped();
                Thread killer = new Thread(() -> killSoonAfterAnyOf(jvm, "pavrel: writing the copy", "pavrel: the copy matches"));
                killer.start();
                killers.add(killer);
            }
            while (killers.stream().anyMatch(Thread::isAlive)) {
                sizesSeen.add(sizeOf(copy));
            }
        }
        sizesSeen.remove(-1);
        assertTrue(Set.of(jarEntry(LINUX_NATIVE).length).containsAll(sizesSeen), "sizes under the final name: " + sizesSeen);
        assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
        for (String file : filesIn(natives)) {
            // Young temporary files stay, as a JVM may be writing them; a later run removes them once they are old.
            Path leftover = natives.resolve(file);
            if (!leftover.equals(copy)) {
                assertTrue(file.matches(".*/libPavrel\\.so\\.\\d+\\.tmp"), file);
                Files.setLastModifiedTime(leftover, FileTime.fromMillis(System.currentTimeMillis() - 11 * MINUTE));
            }
        }
        assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
        assertEquals(Set.of(natives.relativize(copy).toString()), filesIn(natives));
    }

    /** The size of the file as one read finds it, or -1 while there is none. */
    private static int sizeOf(Path file) throws IOException {
        try {
            return Files.readAllBytes(file).length;
        } catch (NoSuchFileException none) {
            return -1;
        }
    }

    /** Sends SIGKILL to the JVM a random 0 to 3 ms after it prints a line starting with one of the PREFIXES. */
    private static void killSoonAfterAnyOf(Process jvm, String... prefixes) {
        try (BufferedReader stderr = jvm.errorReader()) {
            for (String line = stderr.readLine(); line != null; line = stderr.readLine()) {
                if (Stream.of(prefixes).anyMatch(line::startsWith)) {
                    LockSupport.parkNanos(ThreadLocalRandom.current().nextLong(3_000_000));
                    break;
                }
            }
            jvm.destroyForcibly().waitFor();
        } catch (IOException | InterruptedException e) {
            throw new IllegalStateException(e);
        }
    }

    /** A copy another JVM has loaded cannot be replaced on Windows; rename() here then fails as it does there. */
    @Test
    void aCopyWindowsCannotReplaceIsReusedWhenAnotherJvmWroteTheSameBytes() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives, "-Dpavrel.debug=true")
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.windows.rename")).run();
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + copy, run.stdout().strip(), run::toString);
        assertTrue(run.stderr().contains("pavrel: could not replace the copy (java.nio.file.AccessDeniedException: "),
                run::toString);
        assertTrue(run.stderr().contains("but another JVM has just written the same bytes"), run::toString);
        assertEquals(Set.of(natives.relativize(copy).toString()), filesIn(natives));
    }

    /** Renames refused with EBUSY, as for a file a virus scanner holds open: tried again for about a second. */
    @Test
    void aMoveRefusedForAMomentIsTriedAgainAndOneRefusedForLongSaysWhy() throws Exception {
        String busyFiles = System.getProperty("pavrel.test.busy.files");
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String refusals : List.of("2", "-1")) {
            jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("refused" + refusals), "-Dpavrel.debug=true")
                    .environment("LD_PRELOAD", busyFiles).environment("PAVREL_TEST_RENAME_REFUSALS", refusals));
        }
        jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("removal"), "-Dpavrel.debug=true")
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.windows.rename") + ":" + busyFiles)
                .environment("PAVREL_TEST_UNLINK_REFUSALS", "2"));
        List<Run> runs = ForkedJvm.runAll(jvms);

        Path twice = copyIn(temp.resolve("refused2"));
        assertEquals(0, runs.get(0).exitCode(), runs.get(0)::toString);
        assertEquals("mapped " + twice, runs.get(0).stdout().strip(), runs.get(0)::toString);
        assertEquals(2, count(runs.get(0).stderr(), "busy_files: refused PAVREL_TEST_RENAME_REFUSALS"), runs.get(0)::toString);
        assertEquals(2, count(runs.get(0).stderr(), "Device or resource busy: trying again in "), runs.get(0)::toString);
        assertEquals(Set.of(temp.resolve("refused2").relativize(twice).toString()), filesIn(temp.resolve("refused2")));

        Run always = runs.get(1);
        Path never = copyIn(temp.resolve("refused-1"));
        assertNotEquals(0, always.exitCode(), always::toString);
        assertTrue(always.stderr().contains("the copy " + never + " of the native bundled for linux-x86_64: could not move"
                + " the copy into place as " + never + " for a second (java.nio.file.FileSystemException: "), always::toString);
        assertTrue(always.stderr().contains("Device or resource busy): another program, such as a virus scanner or a search"
                + " indexer, may be holding the file: try again, or " + FOLDER_ADVICE), always::toString);
        long attempts = count(always.stderr(), "busy_files: refused PAVREL_TEST_RENAME_REFUSALS");
        assertTrue(attempts >= 5 && attempts <= 30, () -> attempts + " attempts in a second, 2 to 128 ms apart");
        assertEquals(Set.of(), filesIn(temp.resolve("refused-1")));

        Path removed = copyIn(temp.resolve("removal"));
        assertEquals(0, runs.get(2).exitCode(), runs.get(2)::toString);
        assertEquals(2, count(runs.get(2).stderr(), "busy_files: refused PAVREL_TEST_UNLINK_REFUSALS"), runs.get(2)::toString);
        assertEquals(Set.of(temp.resolve("removal").relativize(removed).toString()), filesIn(temp.resolve("removal")));
    }

    private static long count(String text, String part) {
        return text.lines().filter(line -> line.contains(part)).count();
    }

    /** Rounds of JVMs replacing a changed copy at once: the copy's name is never missing, not for a moment. */
    @Test
    void whileOneJvmReplacesTheCopyAnotherNeverFindsItMissing() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        byte[] changed = jarEntry(LINUX_NATIVE);
        changed[changed.length / 2] ^= 1;
        long missing = 0;
        for (int round = 0; round < KILLING_ROUNDS; round++) {
            Files.write(privateFolderFor(copy).resolve(copy.getFileName()), changed);
            List<Process> jvms = new ArrayList<>();
            for (int i = 0; i < JVMS_AT_ONCE / KILLING_ROUNDS; i++) {
                jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + natives).start());
            }
            while (jvms.stream().anyMatch(Process::isAlive)) {
                missing += Files.exists(copy, LinkOption.NOFOLLOW_LINKS) ? 0 : 1;
            }
            for (Process jvm : jvms) {
                assertEquals(0, jvm.exitValue());
            }
        }
        assertEquals(0, missing, "times the copy was found missing");
        assertArrayEquals(jarEntry(LINUX_NATIVE), Files.readAllBytes(copy));
    }

    @Test
    void anEmptyFolderPropertyIsAnError() throws Exception {
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=").run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("pavrel.native.dir=: the property is empty: name a folder, or remove it to use the"
                + " user's cache folder."), run::toString);
        assertFalse(Files.exists(temp.resolve("cache")));
    }

    /**
     * A cache folder whose path this JVM cannot pass to the operating system, under a C locale here, as a user named in
     * Cyrillic on a Western Windows with Java 8 to 16: the fallback folder takes the copy, or the error says why not.
     */
    @Test
    void aCacheFolderTheJvmCannotNameGivesWayToTheFallback() throws Exception {
        Path temporary = Files.createDirectory(temp.resolve("tmp"));
        Path programData = temp.resolve("programdata");
        String linuxCache = temp.resolve("naïve/cache").toString();
        String windowsLocal = temp.resolve("Иван/AppData/Local").toString();
        String noFolders = "-Djava.library.path=" + Files.createDirectory(temp.resolve("empty"));
        List<ForkedJvm> jvms = List.of(
                nativesCheck(temp, "-Djava.io.tmpdir=" + temporary).environment("XDG_CACHE_HOME", linuxCache),
                nativesCheck(temp, "-Djava.io.tmpdir=").environment("XDG_CACHE_HOME", linuxCache),
                nativesCheck(temp, "-Dos.name=Windows 10", "-Dos.arch=amd64", noFolders)
                        .environment("LOCALAPPDATA", windowsLocal).environment("ProgramData", programData.toString()),
                nativesCheck(temp, "-Dos.name=Windows 10", "-Dos.arch=amd64", noFolders)
                        .environment("LOCALAPPDATA", windowsLocal).environment("ProgramData", null));
        for (ForkedJvm jvm : jvms) {
            jvm.environment("LC_ALL", "C").environment("LANG", null);
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        assertLoadedCopy(copyIn(temporary.resolve("pavrel-0")), runs.get(0));

        String unrepresentable = "ANSI_X3.4-1968, cannot represent it";
        Run noFallback = runs.get(1);
        assertNotEquals(0, noFallback.exitCode(), noFallback::toString);
        assertTrue(noFallback.stderr().contains(unrepresentable + ": run Java in a UTF-8 locale, such as LANG=C.UTF-8;"
                + " the fallback folder, for the native bundled for linux-x86_64: there is no fallback folder, as"
                + " java.io.tmpdir= names none: " + FOLDER_ADVICE), noFallback::toString);

        CRC32 user = new CRC32();
        user.update(Files.getOwner(temp).getName().getBytes(StandardCharsets.UTF_8));
        Path dll = programData.resolve("pavrel-" + Long.toHexString(user.getValue()))
                .resolve(ForkedJvm.sha256Of("natives/windows-x86_64/Pavrel.dll")).resolve("Pavrel.dll");
        Run windows = runs.get(2);
        assertTrue(windows.stderr().contains("the copy " + dll + " of the native bundled for windows-x86_64: the JVM could"
                + " not load it: "), windows::toString);
        assertArrayEquals(jarEntry("natives/windows-x86_64/Pavrel.dll"), Files.readAllBytes(dll));

        Run windowsWithoutFallback = runs.get(3);
        assertTrue(windowsWithoutFallback.stderr().contains(unrepresentable + " (Java 17 and later load libraries from any"
                + " path); the fallback folder, for the native bundled for windows-x86_64: there is no fallback folder, as"
                + " ProgramData names none: " + FOLDER_ADVICE), windowsWithoutFallback::toString);
        try (Stream<Path> made = Files.list(temp)) {
            assertFalse(made.anyMatch(path -> path.getFileName().toString().startsWith("na")), "nothing under a mangled name");
        }
    }

    /** On Windows a folder named must be owned by the user the JVM's files are owned by; the Windows branch here. */
    @Test
    void onWindowsAFolderAnotherUserOwnsIsRefused() throws Exception {
        assumeTrue(System.getProperty("user.name").equals("root"), "only root can give a folder to another user");
        Path folder = Files.createDirectories(temp.resolve("theirs"));
        Files.setOwner(folder, folder.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody"));
        Run run = nativesCheck(temp, "-Dos.name=Windows 10", "-Dos.arch=amd64", "-Dpavrel.native.dir=" + folder,
                "-Djava.library.path=" + Files.createDirectory(temp.resolve("empty"))).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(folder + " belongs to nobody, not to root, the user this JVM runs as: its owner could"
                + " replace the library in it: " + FOLDER_ADVICE), run::toString);
        assertEquals(Set.of(), filesIn(folder));
        try (Stream<Path> made = Files.list(folder)) {
            assertEquals(0, made.count(), "nothing is made in another user's folder");
        }
    }

    @Test
    void aFolderInPlaceOfTheCopyIsNamedAsSuch() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Files.createDirectories(privateFolderFor(copy).resolve(copy.getFileName()).resolve("in the way"));
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("the copy " + copy + " of the native bundled for linux-x86_64: " + copy + " is a"
                + " folder, where the library should be: remove it, or " + FOLDER_ADVICE), run::toString);
        assertFalse(run.stderr().contains("may be full or read-only"), run::toString);
        assertEquals(Set.of(), filesIn(natives));
    }

    /**
     * A jar damaged on disk, one bit of the native's stored bytes flipped: with no copy yet nothing is written or loaded;
     * beside a copy that matches what the build recorded, that copy loads.
     */
    @Test
    void aDamagedJarIsNeitherCopiedNorLoaded() throws Exception {
        Path damaged = temp.resolve("damaged.jar");
        byte[] library = jarEntry(LINUX_NATIVE);
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(ForkedJvm.JAR));
             ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(damaged))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                byte[] bytes = in.readAllBytes();
                ZipEntry stored = new ZipEntry(entry.getName());
                stored.setMethod(ZipEntry.STORED);
                stored.setSize(bytes.length);
                CRC32 crc = new CRC32();
                crc.update(bytes);
                stored.setCrc(crc.getValue());
                out.putNextEntry(stored);
                out.write(bytes);
            }
        }
        byte[] jar = Files.readAllBytes(damaged);
        int offset = indexOf(jar, library);
        jar[offset + library.length / 2] ^= 1;
        Files.write(damaged, jar);

        Path genuine = copyIn(temp.resolve("genuine"));
        Files.write(privateFolderFor(genuine).resolve(genuine.getFileName()), library);
        List<Path> folders = List.of(temp.resolve("none"), temp.resolve("genuine"));
        List<ForkedJvm> jvms = new ArrayList<>();
        for (Path folder : folders) {
            jvms.add(ForkedJvm.java(ForkedJvm.JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir=" + folder,
                    "-cp", damaged + ":" + ForkedJvm.TESTS, ForkedJvm.NATIVES_CHECK));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        assertNotEquals(0, runs.get(0).exitCode(), runs.get(0)::toString);
        assertTrue(runs.get(0).stderr().contains("the jar's /" + LINUX_NATIVE + " is damaged: it does not match the size and"
                + " CRC-32 recorded for it when the jar was built. Download the jar again."), runs.get(0)::toString);
        assertEquals(Set.of(), filesIn(folders.get(0)));
        assertLoadedCopy(genuine, runs.get(1));
    }

    private static int indexOf(byte[] bytes, byte[] part) {
        for (int i = 0; i + part.length <= bytes.length; i++) {
            if (Arrays.equals(bytes, i, i + part.length, part, 0, part.length)) {
                return i;
            }
        }
        throw new AssertionError("not found");
    }

    @Test
    void aFolderThatCannotBeMadeIsNamedWithTheWaysAround() throws Exception {
        Path natives = Files.writeString(temp.resolve("a-file"), "").resolve("natives");
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("the copy " + copyIn(natives) + " of the native bundled for linux-x86_64: could not"
                + " write it: "), run::toString);
        assertTrue(run.stderr().contains("The folder " + natives + " may be full or read-only: " + FOLDER_ADVICE), run::toString);
    }

    /** Why the folder property exists: a folder where the copy cannot be written, or cannot run. */
    @Test
    void aFullFolderLeavesNoHalfWrittenCopyAndTheNextRunLoads() throws Exception {
        Path natives = Files.createDirectory(temp.resolve("natives"));
        Path copy = copyIn(natives);
        String script = "mount -t tmpfs -o size=8k,mode=700 pavrel \"$NATIVES\" || exit 200\n"
                + "\"$@\"; echo \"full: exit $?\"; find \"$NATIVES\" -type f -printf 'full: %P\\n'\n"
                + "mount -o remount,size=1m \"$NATIVES\"\n"
                + "\"$@\" 2>/dev/null; echo \"next: exit $?\"; find \"$NATIVES\" -type f -printf 'next: %P\\n'\n";
        Run run = inPrivateMounts(nativesCheck(temp, "-Dpavrel.native.dir=" + natives), natives, script);
        assertTrue(run.stderr().contains("the copy " + copy + " of the native bundled for linux-x86_64: could not write it:"
                + " java.io.IOException: No space left on device. The folder " + natives + " may be full or read-only: "
                + FOLDER_ADVICE), run::toString);
        assertEquals(List.of("full: exit 1", "mapped " + copy, "next: exit 0", "next: " + natives.relativize(copy)),
                run.stdout().lines().toList());
    }

    @Test
    void aNoexecFolderIsNamedWithTheWaysAround() throws Exception {
        Path natives = Files.createDirectory(temp.resolve("natives"));
        Path copy = copyIn(natives);
        String script = "mount -t tmpfs -o noexec,mode=700 pavrel \"$NATIVES\" || exit 200\nexec \"$@\"\n";
        Run run = inPrivateMounts(nativesCheck(temp, "-Dpavrel.native.dir=" + natives), natives, script);
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("the copy " + copy + " of the native bundled for linux-x86_64: the JVM could not"
                + " load it: " + copy + ": " + copy + ": failed to map segment from shared object. The folder " + natives
                + " may be on a file system mounted noexec, where no library can run: " + FOLDER_ADVICE), run::toString);
    }

    /** Runs SCRIPT, then the JVM, with NATIVES set, in a mount namespace of their own, where SCRIPT may mount. */
    private static Run inPrivateMounts(ForkedJvm jvm, Path natives, String script) throws Exception {
        Run run = jvm.environment("NATIVES", natives.toString()).through("unshare", "--mount", "sh", "-c", script, "sh").run();
        assumeTrue(run.exitCode() != 200 && !run.stderr().startsWith("unshare: "),
                "cannot mount a tmpfs in a mount namespace of our own here (needs root or CAP_SYS_ADMIN): " + run.stderr());
        return run;
    }
}
