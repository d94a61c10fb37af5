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
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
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
import java.util.stream.Collectors;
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
                new Place("home/.cache/pavrel", folder -> nativesCheck(folder).environment("XDG_CACHE_HOME", "")),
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
            {"rwx------", "rwx------", "rwxrwxrwt", "SHA-256"},  // sticky shares only folders above the copy's own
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
            setPermissions(named.getParent(), cases[i][0]);
            setPermissions(named, cases[i][1]);
            setPermissions(copyIn(named).getParent(), cases[i][2]);
            jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + named));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            Path named = temp.resolve("case" + i).resolve("above/named");
            int refused = List.of("above", "named", "SHA-256").indexOf(cases[i][3]);
            Path folder = List.of(named.getParent(), named, copyIn(named).getParent()).get(refused);
            Run run = runs.get(i);
            assertNotEquals(0, run.exitCode(), run::toString);
            // Root is this JVM's user: a shared folder of root's above the copy's own is kept shared, made sticky.
            String fix = refused < 2 ? "make it sticky, as /tmp is (chmod +t " : "make it writable by its owner only"
                    + " (chmod go-w ";
            assertTrue(run.stderr().contains(folder + " (" + cases[i][refused] + ", owner root (uid 0)) can be written by"
                    + " other users, who could replace the library in it: " + fix + folder + "), or " + FOLDER_ADVICE),
                    run::toString);
            assertEquals(Set.of(), filesIn(named));
        }
    }

    /** PERMISSIONS as ls shows them, such as rwxrwxrwt. */
    private static void setPermissions(Path path, String permissions) throws IOException {
        Files.setPosixFilePermissions(path, PosixFilePermissions.fromString(permissions.replace('t', 'x')));
        if (permissions.endsWith("t")) {
            Files.setAttribute(path, "unix:mode", (Integer) Files.getAttribute(path, "unix:mode") | 01000);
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
     * copies of ours older than ten minutes are removed, a folder of their own with the copy in it as written now, or
     * a file as earlier versions wrote them; younger ones are kept (a JVM may be writing them), and no other file is ever
     * removed, however old.
     */
    @Test
    void whatACrashLeavesNeitherBreaksNorCluttersTheNextRun() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Path folder = privateFolderFor(copy);
        byte[] half = Arrays.copyOf(jarEntry(LINUX_NATIVE), jarEntry(LINUX_NATIVE).length / 2);
        Files.write(copy, half);
        Object[][] files = {  // name (in a folder of that name where it has a slash), minutes old, whether the run leaves it
            {"libPavrel.so.1234567890.tmp/libPavrel.so", 11, false},
            {"libPavrel.so.7.tmp/libPavrel.so", 60 * 24, false},
            {"libPavrel.so.8.tmp", 11, false},
            {"libPavrel.so.987654321.tmp/libPavrel.so", 9, true},
            {"libPavrel.so.55.tmp/libPavrel.so", 0, true},
            {"libPavrel.so.56.tmp", 9, true},
            {"libPavrel.so.57.tmp/notes", 60, true},
            {"notes.tmp", 60, true},
            {"libPavrel.so.backup.tmp/libPavrel.so", 60, true},
            {"libPavrel.so.12-3.tmp/libPavrel.so", 60, true},
            {"libPavrel.so..tmp", 60, true},
            {"libPavrel.so.123", 60, true},
            {"libPavrel.so.123.tmp.old", 60, true},
            {"other.so.123.tmp", 60, true},
        };
        Set<String> left = new TreeSet<>(Set.of(natives.relativize(copy).toString()));
        Set<String> removed = new TreeSet<>();
        for (Object[] file : files) {
            Path path = folder.resolve((String) file[0]);
            Files.createDirectories(path.getParent());
            Files.write(path, half);
            FileTime age = FileTime.fromMillis(System.currentTimeMillis() - (int) file[1] * MINUTE);
            Files.setLastModifiedTime(path, age);
            Files.setLastModifiedTime(folder.resolve(((String) file[0]).split("/")[0]), age);
            if ((boolean) file[2]) {
                left.add(natives.relativize(path).toString());
            } else {
                removed.add(folder.resolve(((String) file[0]).split("/")[0]).toString());
            }
        }
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives, "-Dpavrel.debug=true").run();
        assertLoadedCopy(copy, new Run(run.exitCode(), run.stdout(), ""));
        assertEquals(left, filesIn(natives));
        String traced = "removed the stale temporary copy ";
        assertEquals(removed, run.stderr().lines().filter(line -> line.contains(traced))
                .map(line -> line.substring(line.indexOf(traced) + traced.length())).collect(Collectors.toSet()),
                run::toString);
    }

    /**
     * Rounds of JVMs starting at once on a folder with no copy yet, each JVM killed a random 0 to 12 ms after it finds
     * no library on java.library.path: while it checks its folders, writes the copy, moves it into place, or loads it.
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
                Thread killer = new Thread(() -> killSoonAfterAnyOf(jvm, "pavrel: java.library.path="));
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
        try (Stream<Path> entries = Files.list(copy.getParent())) {
            for (Path leftover : entries.filter(entry -> !entry.equals(copy)).toList()) {
                // Young temporary copies stay, as a JVM may be writing them; a later run removes them once they are old.
                assertTrue(leftover.getFileName().toString().matches("libPavrel\\.so\\.\\d+\\.tmp"), leftover::toString);
                Files.setLastModifiedTime(leftover, FileTime.fromMillis(System.currentTimeMillis() - 11 * MINUTE));
            }
        }
        assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
        try (Stream<Path> entries = Files.list(copy.getParent())) {
            assertEquals(List.of(copy), entries.toList());
        }
    }

    /** The size of the file as one read finds it, or -1 while there is none. */
    private static int sizeOf(Path file) throws IOException {
        try {
            return Files.readAllBytes(file).length;
        } catch (NoSuchFileException none) {
            return -1;
        }
    }

    /** Sends SIGKILL to the JVM a random 0 to 12 ms after it prints a line starting with one of the PREFIXES. */
    private static void killSoonAfterAnyOf(Process jvm, String... prefixes) {
        try (BufferedReader stderr = jvm.errorReader()) {
            for (String line = stderr.readLine(); line != null; line = stderr.readLine()) {
                if (Stream.of(prefixes).anyMatch(line::startsWith)) {
                    LockSupport.parkNanos(ThreadLocalRandom.current().nextLong(12_000_000));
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
        assertTrue(run.stderr().contains(" of the native bundled for linux-x86_64: could not replace it (permission denied),"
                + " but another JVM has just written the same bytes\n"), run::toString);
        assertEquals(Set.of(natives.relativize(copy).toString()), filesIn(natives));
    }

    /**
     * Moves into place refused: EBUSY, as for a file another program holds open, is tried again, the pauses doubling
     * from 2 ms to at most 128 ms, for about a second; a definite refusal (a read-only file system, an I/O error, no
     * space, permission denied) fails at once, naming its reason; an interrupted thread does not wait to try again.
     */
    @Test
    void onlyARefusalThatMayPassIsTriedAgain() throws Exception {
        String busy = " could not move the copy into place as %s for a second (Device or resource busy): another program,"
                + " such as a virus scanner or a search indexer, may be holding the file: try again, or " + FOLDER_ADVICE;
        Object[][] cases = {  // errno, refusals (-1: every one), NativesCheck's arguments, the pauses traced, the error
            {"EBUSY", "2", "", List.of(2, 4), null},
            {"EBUSY", "8", "", List.of(2, 4, 8, 16, 32, 64, 128, 128), null},
            {"EBUSY", "-1", "", null, busy},
            {"EBUSY", "-1", "interrupted", List.of(), " could not move the copy into place as %s (Device or resource busy),"
                    + " and did not try again, as the thread loading Pavrel was interrupted: try again, or " + FOLDER_ADVICE},
            {"EROFS", "-1", "", List.of(), ": Read-only file system: " + FOLDER_ADVICE},
            {"EIO", "-1", "", List.of(), ": Input/output error: " + FOLDER_ADVICE},
            {"ENOSPC", "-1", "", List.of(), ": No space left on device: " + FOLDER_ADVICE},
            {"EACCES", "-1", "", List.of(), ": permission denied: " + FOLDER_ADVICE},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (int i = 0; i < cases.length; i++) {
            ForkedJvm jvm = nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("case" + i), "-Dpavrel.debug=true")
                    .environment("LD_PRELOAD", System.getProperty("pavrel.test.refused.files"))
                    .environment("PAVREL_TEST_RENAME_ERROR", (String) cases[i][0])
                    .environment("PAVREL_TEST_RENAME_REFUSALS", (String) cases[i][1]);
            jvms.add(cases[i][2].equals("") ? jvm : jvm.arguments((String) cases[i][2]));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            Path natives = temp.resolve("case" + i);
            Path copy = copyIn(natives);
            Run run = runs.get(i);
            List<Integer> pauses = run.stderr().lines().filter(line -> line.contains("trying again in "))
                    .map(line -> Integer.valueOf(line.replaceAll(".*trying again in (\\d+) ms", "$1"))).toList();
            long refusals = count(run.stderr(), "refused_files: refused PAVREL_TEST_RENAME_REFUSALS");
            if (cases[i][4] == null) {
                assertEquals("mapped " + copy, run.stdout().strip(), run::toString);
                assertEquals(Set.of(natives.relativize(copy).toString()), filesIn(natives));
            } else {
                String error = ((String) cases[i][4]).replace("%s", copy.toString());
                assertNotEquals(0, run.exitCode(), run::toString);
                assertTrue(run.stderr().contains(copy + " of the native bundled for linux-x86_64: could not write it: ")
                        || error.startsWith(" could"), run::toString);
                assertTrue(run.stderr().contains(error), () -> error + " in " + run);
                assertEquals(Set.of(), filesIn(natives));
            }
            if (cases[i][3] != null) {
                assertEquals(cases[i][3], pauses, run::toString);
                assertEquals(pauses.size() + 1L - (cases[i][4] == null ? 1 : 0), refusals, run::toString);
            } else {
                assertTrue(pauses.size() >= 7 && pauses.subList(0, 7).equals(List.of(2, 4, 8, 16, 32, 64, 128))
                        && pauses.stream().skip(7).allMatch(pause -> pause == 128), () -> pauses + " in " + run);
                assertEquals(pauses.size() + 1L, refusals, run::toString);
            }
        }
    }

    /**
     * A thread interrupted while it pauses between attempts tries no more: every refusal but none after the interruption
     * is followed by a pause.
     */
    @Test
    void anInterruptionDuringAPauseEndsTheAttempts() throws Exception {
        Path natives = temp.resolve("natives");
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives, "-Dpavrel.debug=true")
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.refused.files"))
                .environment("PAVREL_TEST_RENAME_REFUSALS", "-1").arguments("interrupted-pausing").run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("(Device or resource busy), and did not try again, as the thread loading Pavrel"
                + " was interrupted"), run::toString);
        long pauses = count(run.stderr(), "trying again in ");
        assertTrue(pauses > 0, run::toString);
        assertEquals(pauses, count(run.stderr(), "refused_files: refused PAVREL_TEST_RENAME_REFUSALS"), run::toString);
    }

    /** Removing what a copy was written in, when refused for a moment, is tried again, and leaves nothing. */
    @Test
    void aRemovalRefusedForAMomentIsTriedAgain() throws Exception {
        Path natives = temp.resolve("natives");
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives, "-Dpavrel.debug=true")
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.windows.rename") + ":"
                        + System.getProperty("pavrel.test.refused.files"))
                .environment("PAVREL_TEST_REMOVAL_REFUSALS", "2").run();
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals(2, count(run.stderr(), "refused_files: refused PAVREL_TEST_REMOVAL_REFUSALS"), run::toString);
        assertEquals(2, count(run.stderr(), "trying again in "), "a pause before each new attempt: " + run);
        assertEquals(Set.of(natives.relativize(copyIn(natives)).toString()), filesIn(natives));
        try (Stream<Path> entries = Files.list(copyIn(natives).getParent())) {
            assertEquals(1, entries.count(), "no temporary folder is left");
        }
    }

    /** A temporary folder's name another JVM took a moment before is passed over for the next; nothing is left. */
    @Test
    void aTemporaryFolderNameAnotherJvmTookIsPassedOver() throws Exception {
        Path natives = temp.resolve("natives");
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives)
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.refused.files"))
                .environment("PAVREL_TEST_MAKE_ERROR", "EEXIST").environment("PAVREL_TEST_MAKE_REFUSALS", "2").run();
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals(2, count(run.stderr(), "refused_files: refused PAVREL_TEST_MAKE_REFUSALS"), run::toString);
        assertEquals(Set.of(natives.relativize(copyIn(natives)).toString()), filesIn(natives));
        try (Stream<Path> entries = Files.list(copyIn(natives).getParent())) {
            assertEquals(1, entries.count(), "no temporary folder is left");
        }
    }

    /**
     * A link another program put where the copy's folder was being made, a moment before the loader made it: what is
     * there is checked as the loader's own folder, so the link is refused, and nothing is written where it leads.
     */
    @Test
    void aLinkPutWhereTheCopysFolderIsBeingMadeIsRefused() throws Exception {
        Path natives = Files.createDirectory(temp.resolve("natives"));
        Path elsewhere = Files.createDirectory(temp.resolve("elsewhere"));
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + natives)
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.refused.files"))
                .environment("PAVREL_TEST_LINK_AT", copyIn(natives).getParent().toString())
                .environment("PAVREL_TEST_LINK_TO", elsewhere.toString()).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(": " + copyIn(natives).getParent() + " is a symbolic link owned by "),
                run::toString);
        assertEquals(Set.of(), filesIn(elsewhere));
    }

    /**
     * A temporary copy as the writer names it, left where its removal failed for good: kept while young, as a JVM may
     * still be writing it, removed once ten minutes old.
     */
    @Test
    void aTemporaryCopyLeftBehindIsRemovedOnceStale() throws Exception {
        Path natives = temp.resolve("natives");
        Path copy = copyIn(natives);
        Run failed = nativesCheck(temp, "-Dpavrel.native.dir=" + natives)
                .environment("LD_PRELOAD", System.getProperty("pavrel.test.refused.files"))
                .environment("PAVREL_TEST_RENAME_ERROR", "EIO").environment("PAVREL_TEST_RENAME_REFUSALS", "-1")
                .environment("PAVREL_TEST_REMOVAL_ERROR", "EIO").environment("PAVREL_TEST_REMOVAL_REFUSALS", "-1").run();
        assertNotEquals(0, failed.exitCode(), failed::toString);
        // No moment's refusal: the copy and its folder are each tried once.
        assertEquals(2, count(failed.stderr(), "refused_files: refused PAVREL_TEST_REMOVAL_REFUSALS"), failed::toString);
        List<Path> leftovers;
        try (Stream<Path> entries = Files.list(copy.getParent())) {
            leftovers = entries.toList();
        }
        assertEquals(1, leftovers.size(), leftovers::toString);
        Path leftover = leftovers.get(0);
        assertEquals(List.of(leftover.resolve("libPavrel.so")), filesUnder(leftover));
        // In a folder the loader refuses, nothing is touched, however stale.
        Files.setLastModifiedTime(leftover, FileTime.fromMillis(System.currentTimeMillis() - 11 * MINUTE));
        setPermissions(copy.getParent(), "rwxrwx---");
        Run refused = nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run();
        assertNotEquals(0, refused.exitCode(), refused::toString);
        assertTrue(refused.stderr().contains(copy.getParent() + " (rwxrwx---, owner root (uid 0)) can be written by other"
                + " users"), refused::toString);
        assertEquals(List.of(leftover.resolve("libPavrel.so")), filesUnder(leftover));
        setPermissions(copy.getParent(), "rwx------");
        for (int minutes : new int[] {9, 11}) {
            Files.setLastModifiedTime(leftover, FileTime.fromMillis(System.currentTimeMillis() - minutes * MINUTE));
            assertLoadedCopy(copy, nativesCheck(temp, "-Dpavrel.native.dir=" + natives).run());
            assertEquals(minutes < 10, Files.exists(leftover), () -> minutes + " minutes old");
        }
    }

    private static List<Path> filesUnder(Path folder) throws IOException {
        try (Stream<Path> files = Files.walk(folder)) {
            return files.filter(Files::isRegularFile).toList();
        }
    }

    /**
     * A cleaner of temporary folders removing the copy's folders while the copy is written, or the copy before the JVM
     * loads it: the copy is prepared again, once, and loads; a copy removed again is named as removed.
     */
    @Test
    void whatACleanerRemovesMeanwhileIsPreparedAgain() throws Exception {
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String vanishing : List.of("folder", "copy")) {
            jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve(vanishing).resolve("natives"),
                    "-Dpavrel.debug=true").environment("LD_PRELOAD", System.getProperty("pavrel.test.vanishing.copy"))
                    .environment("PAVREL_TEST_VANISH", vanishing));
        }
        Path again = copyIn(temp.resolve("again"));
        jvms.add(nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("again")).environment("LD_PRELOAD",
                System.getProperty("pavrel.test.vanishing.copy")).environment("PAVREL_TEST_VANISH", "copy")
                .environment("PAVREL_TEST_VANISH_TIMES", "2"));
        List<Run> runs = ForkedJvm.runAll(jvms);
        Run removedAgain = runs.remove(2);
        assertNotEquals(0, removedAgain.exitCode(), removedAgain::toString);
        assertEquals(2, count(removedAgain.stderr(), "vanishing_copy: removed " + again), removedAgain::toString);
        assertTrue(removedAgain.stderr().contains("the copy " + again + " of the native bundled for linux-x86_64: the JVM"
                + " could not load it: it was removed meanwhile."), removedAgain::toString);
        for (int i = 0; i < runs.size(); i++) {
            Run run = runs.get(i);
            assertLoadedCopy(copyIn(temp.resolve(i == 0 ? "folder" : "copy").resolve("natives")),
                    new Run(run.exitCode(), run.stdout(), ""));
            assertEquals(1, count(run.stderr(), "vanishing_copy: removed "), run::toString);
            assertTrue(run.stderr().contains(i == 0 ? "was removed meanwhile: preparing the copy again"
                    : "removed before it could load: preparing it again"), run::toString);
        }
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

    /** A cache folder whose path this JVM cannot pass on, under a C locale: the fallback takes the copy, or the error says why not. */
    @Test
    void aCacheFolderTheJvmCannotNameGivesWayToTheFallback() throws Exception {
        Path temporary = Files.createDirectory(temp.resolve("tmp"));
        String linuxCache = temp.resolve("naïve/cache").toString();
        List<ForkedJvm> jvms = List.of(
                nativesCheck(temp, "-Djava.io.tmpdir=" + temporary).environment("XDG_CACHE_HOME", linuxCache),
                nativesCheck(temp, "-Djava.io.tmpdir=").environment("XDG_CACHE_HOME", linuxCache));
        for (ForkedJvm jvm : jvms) {
            jvm.environment("LC_ALL", "C").environment("LANG", null);
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        assertLoadedCopy(copyIn(temporary.resolve("pavrel-0")), runs.get(0));
        Run noFallback = runs.get(1);
        assertNotEquals(0, noFallback.exitCode(), noFallback::toString);
        assertTrue(noFallback.stderr().contains("ANSI_X3.4-1968, cannot represent it: run Java in a UTF-8 locale, such as"
                + " LANG=C.UTF-8; the fallback folder, for the native bundled for linux-x86_64: there is no fallback folder,"
                + " as java.io.tmpdir= names none: set XDG_CACHE_HOME to a folder of your own, " + FOLDER_ADVICE),
                noFallback::toString);
        try (Stream<Path> made = Files.list(temp)) {
            assertFalse(made.anyMatch(path -> path.getFileName().toString().startsWith("na")), "nothing under a mangled name");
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
     * The user's cache folder is taken at its real path, so a link to a folder of the user's own serves; where it cannot
     * be made, below a file, the copy goes to the fallback instead.
     */
    @Test
    void theCacheFolderIsTakenAtItsRealPathOrGivenUpForTheFallback() throws Exception {
        Path real = Files.createDirectory(temp.resolve("real"), PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwx------")));
        Path link = Files.createSymbolicLink(temp.resolve("link"), real);
        Path file = Files.writeString(temp.resolve("a-file"), "");
        Path temporary = Files.createDirectory(temp.resolve("tmp"));
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Djava.io.tmpdir=" + temporary, "-Dpavrel.debug=true")
                        .environment("XDG_CACHE_HOME", link.toString()),
                nativesCheck(temp, "-Djava.io.tmpdir=" + temporary, "-Dpavrel.debug=true")
                        .environment("XDG_CACHE_HOME", file.resolve("cache").toString())));
        Run throughLink = runs.get(0);
        assertLoadedCopy(copyIn(real.resolve("pavrel")), new Run(throughLink.exitCode(), throughLink.stdout(), ""));
        assertTrue(throughLink.stderr().contains(" of the native bundled for linux-x86_64: its real path is "
                + copyIn(real.resolve("pavrel")) + "\n"), throughLink::toString);
        Run belowAFile = runs.get(1);
        assertEquals("mapped " + copyIn(temporary.resolve("pavrel-0")), belowAFile.stdout().strip(), belowAFile::toString);
        assertTrue(belowAFile.stderr().contains(": " + file + " is a file owned by root (uid 0), not a folder: remove it\n"),
                belowAFile::toString);
    }

    /**
     * A root that other users may write, as a chroot or a container image made carelessly may have: the walk reads it
     * as every other folder, and refuses it.
     */
    @Test
    void aRootOtherUsersCanWriteIsRefused() throws Exception {
        Path root = Files.createDirectory(temp.resolve("root"));
        Files.setPosixFilePermissions(root, PosixFilePermissions.fromString("rwxrwxrwx"));
        Path fixture = ForkedJvm.fixtureForAnyUser(temp);
        String script = "set -e\nfor folder in usr etc proc dev tmp fixture; do mkdir \"$ROOT/$folder\"; done\n"
                + "for link in bin lib lib64 sbin; do ln -s usr/$link \"$ROOT/$link\"; done\n"
                + "mount --rbind /usr \"$ROOT/usr\"; mount --rbind /etc \"$ROOT/etc\"; mount --rbind /dev \"$ROOT/dev\"\n"
                + "mount -t proc proc \"$ROOT/proc\"; mount --bind \"$FIXTURE\" \"$ROOT/fixture\"\n"
                + "exec chroot \"$ROOT\" \"$@\"\n";
        Run run = ForkedJvm.java(ForkedJvm.JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir=/natives",
                "-cp", "/fixture/pavrel.jar:/fixture/tests.jar", ForkedJvm.NATIVES_CHECK)
                .environment("ROOT", root.toString()).environment("FIXTURE", fixture.toString())
                .through("unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh").run();
        assumeTrue(!run.stderr().contains("mount: "), () -> "cannot mount here: " + run);
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("the copy /natives/" + ForkedJvm.sha256Of(LINUX_NATIVE) + "/libPavrel.so of the"
                + " native bundled for linux-x86_64: / (rwxrwxrwx, owner root (uid 0)) can be written by other users, who"
                + " could replace the library in it: make it sticky, as /tmp is (chmod +t /), or " + FOLDER_ADVICE),
                run::toString);
        assertFalse(Files.exists(root.resolve("natives")), "nothing is made below it");
    }

    /**
     * The native comes from where the classes came from: a jar, or the jar unpacked in a folder as IDEs run it; a jar
     * or a folder that lacks it is named.
     */
    @Test
    void theNativeIsReadFromWhereTheClassesAre() throws Exception {
        Path unpacked = Files.createDirectory(temp.resolve("unpacked"));
        Path unpackedLacking = Files.createDirectory(temp.resolve("unpacked-lacking"));
        Path lacking = temp.resolve("lacking.jar");
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(ForkedJvm.JAR));
             ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(lacking))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                byte[] bytes = in.readAllBytes();
                for (Path folder : List.of(unpacked, unpackedLacking)) {
                    if (!entry.isDirectory() && (folder == unpacked || !entry.getName().equals(LINUX_NATIVE))) {
                        Path file = folder.resolve(entry.getName());
                        Files.createDirectories(file.getParent());
                        Files.write(file, bytes);
                    }
                }
                if (!entry.getName().equals(LINUX_NATIVE)) {
                    out.putNextEntry(new ZipEntry(entry.getName()));
                    out.write(bytes);
                }
            }
        }
        List<Run> runs = ForkedJvm.runAll(List.of(
                ForkedJvm.java(ForkedJvm.JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir="
                        + temp.resolve("from-folder"), "-cp", unpacked + ":" + ForkedJvm.TESTS, ForkedJvm.NATIVES_CHECK),
                ForkedJvm.java(ForkedJvm.JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir="
                        + temp.resolve("from-lacking"), "-cp", lacking + ":" + ForkedJvm.TESTS, ForkedJvm.NATIVES_CHECK),
                ForkedJvm.java(ForkedJvm.JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-Dpavrel.native.dir="
                        + temp.resolve("from-lacking-folder"), "-cp", unpackedLacking + ":" + ForkedJvm.TESTS,
                        ForkedJvm.NATIVES_CHECK)));
        assertLoadedCopy(copyIn(temp.resolve("from-folder")), runs.get(0));
        assertNotEquals(0, runs.get(1).exitCode(), runs.get(1)::toString);
        assertTrue(runs.get(1).stderr().contains("could not read /" + LINUX_NATIVE + " from " + lacking
                + ": java.io.IOException: it has no such entry"), runs.get(1)::toString);
        assertNotEquals(0, runs.get(2).exitCode(), runs.get(2)::toString);
        assertTrue(runs.get(2).stderr().contains("could not read /" + LINUX_NATIVE + " from " + unpackedLacking
                + ": java.io.IOException: it has no such resource"), runs.get(2)::toString);
        assertEquals(Set.of(), filesIn(temp.resolve("from-lacking-folder")));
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
                + " No space left on device: " + FOLDER_ADVICE), run::toString);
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

    /**
     * A cache folder on a file system mounted noexec, where no library can run, gives way to the fallback folder, as one
     * that cannot be written does, the trace saying why; where the fallback cannot run one either, the error names both.
     */
    @Test
    void aNoexecCacheFolderGivesWayToTheFallback() throws Exception {
        Path cache = Files.createDirectory(temp.resolve("cache"));  // the JVMs' XDG_CACHE_HOME
        Path temporary = Files.createDirectory(temp.resolve("tmp"));
        String script = "mount -t tmpfs -o noexec,mode=700 pavrel \"$NATIVES\" || exit 200\nexec \"$@\"\n";
        Run run = inPrivateMounts(nativesCheck(temp, "-Dpavrel.debug=true", "-Djava.io.tmpdir=" + temporary), cache,
                script);
        Run noFallback = inPrivateMounts(nativesCheck(temp, "-Djava.io.tmpdir=" + cache), cache, script);
        String left = "the JVM could not load it: %s: %s: failed to map segment from shared object. The folder %s may be"
                + " on a file system mounted noexec, where no library can run: " + FOLDER_ADVICE;
        Path cached = copyIn(cache.resolve("pavrel"));
        // The JVM loaded the fallback's copy; the noexec one stays mapped, unrun, where the system could not map it whole.
        assertEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stdout().lines().anyMatch(("mapped " + copyIn(temporary.resolve("pavrel-0")))::equals),
                run::toString);
        assertTrue(run.stderr().contains("pavrel:   " + String.format(left, cached, cached, cached.getParent()
                .getParent()) + "\npavrel: the copy " + copyIn(temporary.resolve("pavrel-0"))), run::toString);
        // A copy that is there but cannot run is not prepared again, as one a cleaner removed would be.
        assertEquals(1, run.stderr().lines().filter(line -> line.startsWith("pavrel: the copy " + cached + " ")).count(),
                run::toString);
        assertArrayEquals(jarEntry(LINUX_NATIVE), Files.readAllBytes(copyIn(temporary.resolve("pavrel-0"))));
        Path fallback = copyIn(cache.resolve("pavrel-0"));
        assertNotEquals(0, noFallback.exitCode(), noFallback::toString);
        assertTrue(noFallback.stderr().contains(": " + String.format(left, cached, cached, cached.getParent()
                .getParent()) + "; the copy " + fallback + " of the native bundled for linux-x86_64: " + String.format(
                left, fallback, fallback, fallback.getParent().getParent())), noFallback::toString);
    }

    /**
     * java.io.tmpdir as the JDK takes it: a relative one from the working folder; one that is not there is not made,
     * all its parents with it, as root once made /nonexistent: the fallback is made in it alone.
     */
    @Test
    void theFallbackGoesInTheTemporaryFolderAsTheJdkTakesItNeverMakingIt() throws Exception {
        Path file = Files.writeString(temp.resolve("a-file"), "");  // no cache folder can be made below it
        Path work = Files.createDirectories(temp.resolve("work/tmp")).getParent();
        Path missing = temp.resolve("missing/tmp");
        List<Run> runs = ForkedJvm.runAll(List.of(
                nativesCheck(temp, "-Djava.io.tmpdir=tmp").in(work).environment("XDG_CACHE_HOME", file + "/cache"),
                nativesCheck(temp, "-Djava.io.tmpdir=" + missing).environment("XDG_CACHE_HOME", file + "/cache")));
        assertLoadedCopy(copyIn(work.resolve("tmp/pavrel-0")), runs.get(0));
        assertNotEquals(0, runs.get(1).exitCode(), runs.get(1)::toString);
        assertTrue(runs.get(1).stderr().contains("; the copy " + copyIn(missing.resolve("pavrel-0")) + " of the native"
                + " bundled for linux-x86_64: " + missing + " is not"
                + " there: set XDG_CACHE_HOME to a folder of your own, " + FOLDER_ADVICE), runs.get(1)::toString);
        assertFalse(Files.exists(missing.getParent()), "the temporary folder, and its parents, are the system's to make");
    }

    /**
     * Where /proc/self/mountinfo cannot be read, nothing tells which file systems other users mounted: no route is
     * trusted, and the one error says why, once for each.
     */
    @Test
    void anUnreadableMountinfoTrustsNothingAndSaysSo() throws Exception {
        Path socket = temp.resolve("socket");  // what no one can open, bound over the JVM's mountinfo
        try (ServerSocketChannel bound = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            bound.bind(UnixDomainSocketAddress.of(socket));
        }
        String script = "mount --bind \"$SOCKET\" /proc/1/mountinfo || exit 200\nexec \"$@\"\n";  // the JVM is pid 1
        Run run = nativesCheck(temp, "-Dpavrel.native.dir=" + temp.resolve("natives"))
                .environment("SOCKET", socket.toString())
                .through("unshare", "--pid", "--fork", "--mount", "--mount-proc", "sh", "-c", script, "sh").run();
        assumeTrue(run.exitCode() != 200 && !run.stderr().startsWith("unshare: "), () -> "cannot mount here: " + run);
        String unknown = ": this JVM cannot tell which file systems other users mounted, as it could not read them:"
                + " /proc/self/mountinfo (No such device or address)";
        assertNotEquals(0, run.exitCode(), run::toString);
        String stderr = run.stderr();  // once for java.library.path, once for the folder named
        assertEquals(2, (stderr.length() - stderr.replace(unknown, "").length()) / unknown.length(), run::toString);
        assertFalse(Files.exists(temp.resolve("natives")), "nothing is made");
    }

    /** Runs SCRIPT, then the JVM, with NATIVES set, in a mount namespace of their own, where SCRIPT may mount. */
    private static Run inPrivateMounts(ForkedJvm jvm, Path natives, String script) throws Exception {
        Run run = jvm.environment("NATIVES", natives.toString()).through("unshare", "--mount", "sh", "-c", script, "sh").run();
        assumeTrue(run.exitCode() != 200 && !run.stderr().startsWith("unshare: "),
                "cannot mount a tmpfs in a mount namespace of our own here (needs root or CAP_SYS_ADMIN): " + run.stderr());
        return run;
    }
}
