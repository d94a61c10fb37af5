package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.LINUX_NATIVE;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.copyIn;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.jarEntry;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Pavrel as other local users start it, one of them hostile: each JVM runs as a uid the passwd file does not list
 * (setpriv, as root), from copies of the jars any user can read.
 */
class PavrelOtherUsersTest {
    private static final int ROUNDS = 15;
    private static final int WATCHED_ROUNDS = 8;

    @TempDir
    Path temp;
    private Path fixture;
    private int victim;
    private int attacker;

    @BeforeEach
    void usersAndFixture() throws IOException {
        assumeTrue(System.getProperty("user.name").equals("root"), "only root can run JVMs as other users");
        int[] uids = ForkedJvm.unlistedUids(2);
        victim = uids[0];
        attacker = uids[1];
        fixture = ForkedJvm.fixtureForAnyUser(temp);
    }

    /** The folder NAME below the test's folder, owned by UID with the MODE given as ls shows it, such as rwxrwxrwt. */
    private Path folderOf(int uid, String mode, String name) throws IOException {
        return ownedFolder(temp.resolve(name), uid, mode);
    }

    /** FOLDER, made where missing, owned by UID with the MODE given as ls shows it. */
    private static Path ownedFolder(Path folder, int uid, String mode) throws IOException {
        Files.createDirectories(folder);
        Files.setAttribute(folder, "unix:uid", uid);
        Files.setAttribute(folder, "unix:gid", uid);
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString(mode.replace('t', 'x')));
        if (mode.endsWith("t")) {
            Files.setAttribute(folder, "unix:mode", (Integer) Files.getAttribute(folder, "unix:mode") | 01000);
        }
        return folder;
    }

    /** FILE with CONTENT, owned by UID, with the permissions given. */
    private static void fileOf(int uid, String permissions, Path file, byte[] content) throws IOException {
        Files.write(file, content);
        Files.setAttribute(file, "unix:uid", uid);
        Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(permissions));
    }

    private static void assertLoaded(Path copy, Run run) throws IOException {
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + copy, run.stdout().strip(), run::toString);
        assertArrayEquals(jarEntry(LINUX_NATIVE), Files.readAllBytes(copy));
    }

    /** Containers run with uids their images do not list; Java 17 then has user.home=?, and the home is in $HOME. */
    @Test
    void aUidThePasswdFileDoesNotListLoadsFromItsOwnHome() throws Exception {
        Path home = folderOf(victim, "rwx------", "home");
        List<String> javas = new ArrayList<>(List.of(ForkedJvm.JAVA));
        if (!ForkedJvm.NEWER_JAVA.isEmpty()) {
            javas.add(ForkedJvm.NEWER_JAVA);  // takes user.home from $HOME itself
        }
        for (String java : javas) {
            Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture).withJava(java)
                    .environment("HOME", home.toString()).run();
            assertLoaded(copyIn(home.resolve(".cache/pavrel")), run);
            assertEquals(victim, Files.getAttribute(copyIn(home.resolve(".cache/pavrel")), "unix:uid"));
        }
    }

    /**
     * java.library.path is walked as every folder is: a libPavrel.so another user put in the working folder, which an
     * empty entry of LD_LIBRARY_PATH (a common slip in shell profiles) puts on it, is skipped, with the trace naming it
     * and why, and the user's copy of the bundled native loads; one root installed loads from where it is.
     */
    @Test
    void aLibraryAnotherUserPutOnTheLibraryPathIsSkipped() throws Exception {
        Path home = folderOf(victim, "rwx------", "home");
        Path shared = folderOf(0, "rwxrwxrwt", "shared");
        Path planted = shared.resolve("libPavrel.so");
        fileOf(attacker, "rwxr-xr-x", planted, Files.readAllBytes(Path.of(System.getProperty(
                "pavrel.test.foreign.pavrel"))));
        Path installed = folderOf(0, "rwxr-xr-x", "installed");
        fileOf(0, "rw-r--r--", installed.resolve("libPavrel.so"), Files.readAllBytes(ForkedJvm.LIBRARY));
        List<Run> runs = ForkedJvm.runAll(List.of(
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true").in(shared)
                        .environment("HOME", home.toString()).environment("LD_LIBRARY_PATH", "/usr/local/lib:"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture).in(shared)
                        .environment("HOME", home.toString()).environment("LD_LIBRARY_PATH", installed + ":")));
        Run skipped = runs.get(0);
        assertLoaded(copyIn(home.resolve(".cache/pavrel")), new Run(skipped.exitCode(), skipped.stdout(), ""));
        assertTrue(skipped.stderr().lines().anyMatch(line -> line.startsWith("pavrel: java.library.path=/usr/local/lib::")
                && line.endsWith(": skipped " + planted + ": " + planted + " (rwxr-xr-x) belongs to uid " + attacker
                + ", not to uid " + victim + ", the user this JVM runs as: its owner could replace it: ask an"
                + " administrator to remove it")), skipped::toString);
        assertEquals(0, runs.get(1).exitCode(), runs.get(1)::toString);
        assertEquals("mapped " + installed.resolve("libPavrel.so"), runs.get(1).stdout().strip(), runs.get(1)::toString);
    }

    /**
     * A file system another user mounted, at the base folder or above it, shows whatever owners and modes they chose:
     * here, stock bindfs showing a folder of theirs as the user's private one. It is refused, naming it; the user's own
     * FUSE mount and root's tmpfs still serve.
     */
    @Test
    void aFileSystemAnotherUserMountedAtOrAboveTheBaseFolderIsRefused() throws Exception {
        Path theirs = folderOf(attacker, "rwx------", "theirs");
        Files.createDirectory(theirs.resolve("natives"));
        Files.setAttribute(theirs.resolve("natives"), "unix:uid", attacker);
        Path mine = folderOf(victim, "rwx------", "mine");
        Path mounted = folderOf(0, "rwxr-xr-x", "mounted");
        String asAttacker = "setpriv --reuid=" + attacker + " --regid=" + attacker + " --clear-groups";
        String asVictim = "setpriv --reuid=" + victim + " --regid=" + victim + " --clear-groups";
        String fuse = "$MOUNTER --inh-caps=+sys_admin,+dac_override --ambient-caps=+sys_admin,+dac_override"
                + " bindfs -f -o allow_other $OPTIONS \"$SOURCE\" \"$MOUNTED\" & daemon=$!\n"
                + "for i in $(seq 100); do mountpoint -q \"$MOUNTED\" && break; sleep 0.05; done\n"
                + "mountpoint -q \"$MOUNTED\" || exit 200\n\"$@\"; status=$?; umount \"$MOUNTED\"; wait; exit $status\n";
        String tmpfs = "mount -t tmpfs -o mode=755 pavrel \"$MOUNTED\" || exit 200\nmkdir \"$MOUNTED/natives\"\n"
                + "chown " + victim + " \"$MOUNTED/natives\"\nexec \"$@\"\n";
        Object[][] cases = {  // who mounts, the source, bindfs's options, pavrel.native.dir below the mount point, refused
            {asAttacker, theirs, "--force-user=" + victim + " --perms=0700", "", true},
            {asAttacker, theirs, "--force-user=" + victim + " --perms=0700", "/natives", true},
            {asVictim, mine, "", "", false},
            {"root", null, null, "/natives", false},
        };
        for (Object[] c : cases) {
            Path named = Path.of(mounted + (String) c[3]);
            ForkedJvm jvm = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + named)
                    .environment("MOUNTED", mounted.toString());
            Run run = (c[1] == null ? jvm : jvm.environment("MOUNTER", (String) c[0])
                    .environment("SOURCE", c[1].toString()).environment("OPTIONS", (String) c[2]))
                    .through("unshare", "--mount", "sh", "-c", c[1] == null ? tmpfs : fuse, "sh").run();
            assumeTrue(run.exitCode() != 200, () -> "cannot mount here: " + run);
            if ((Boolean) c[4]) {
                assertNotEquals(0, run.exitCode(), run::toString);
                assertTrue(run.stderr().contains(": " + mounted + " is the fuse file system '" + theirs + "' mounted on "
                        + mounted + " by uid " + attacker + ", which another user mounted: this loader reads nothing"
                        + " there, as a file system that never answers would hang this JVM: ask an administrator to"
                        + " unmount it, or " + PrivateCopy.WAYS_AROUND), run::toString);
            } else {
                assertEquals(0, run.exitCode(), run::toString);
                assertEquals("mapped " + copyIn(named), run.stdout().strip(), run::toString);
            }
        }
        try (Stream<Path> made = Files.list(theirs.resolve("natives"))) {
            assertEquals(0, made.count(), "nothing is made on another user's file system");
        }
    }

    /** An entry in root's folder that no one else may enter cannot even be looked at: said so, not taken for a mount. */
    @Test
    void anEntryTheUserMayNotLookAtIsNamedAsSuch() throws Exception {
        Path natives = folderOf(0, "rwx------", "closed").resolve("natives");
        Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + natives).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(": " + natives + " cannot be read by this JVM: permission denied: ask an"
                + " administrator to remove it, or "), run::toString);
    }

    /** Homes made with umask 002 and a group per user: the cache folder is refused, and the fallback loads. */
    @Test
    void aUserWhoseHomeAndCacheAreGroupWritableLoadsFromTheFallback() throws Exception {
        Path home = folderOf(victim, "rwxrwxr-x", "home");
        folderOf(victim, "rwxrwxr-x", "home/.cache");
        Path temporary = folderOf(0, "rwxrwxrwt", "tmp");
        Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.io.tmpdir=" + temporary)
                .environment("HOME", home.toString()).run();
        assertLoaded(copyIn(temporary.resolve("pavrel-" + victim)), run);
        assertTrue(run.stderr().contains(" of the native bundled for linux-x86_64: " + home + " (rwxrwxr-x, owner uid "
                + victim + ") can be written by other users, who could replace the library in it: make it writable by its"
                + " owner only (chmod go-w " + home + ")\n"), run::toString);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(temporary.resolve(
                "pavrel-" + victim))));
    }

    /** user.name is the user's to set: naming another user with it must not make that user's folders trusted. */
    @Test
    void anotherUsersFolderIsRefusedWhateverUserNameSays() throws Exception {
        Path theirs = folderOf(attacker, "rwxr-xr-x", "theirs");
        Path squatted = folderOf(attacker, "rwxr-xr-x", "tmp/pavrel");
        List<ForkedJvm> jvms = new ArrayList<>();
        for (String userName : List.of(Integer.toString(attacker), "root", "nobody")) {
            jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Duser.name=" + userName,
                    "-Dpavrel.native.dir=" + theirs));
        }
        jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + squatted));
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < runs.size(); i++) {
            Path refused = i < 3 ? theirs : squatted;
            Run run = runs.get(i);
            assertNotEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stderr().contains("the copy " + copyIn(refused) + " of the native bundled for linux-x86_64: "
                    + refused + " (rwxr-xr-x) belongs to uid " + attacker + ", not to uid " + victim + ", the user this JVM"
                    + " runs as: its owner could replace the library in it: " + PrivateCopy.WAYS_AROUND), run::toString);
            assertFalse(run.stderr().contains("may be full or read-only"), run::toString);
        }
        try (Stream<Path> left = Files.list(theirs)) {
            assertEquals(0, left.count(), "nothing is made in another user's folder");
        }
    }

    /**
     * A copy of the jar's very bytes, or of its size, that is not the user's alone is written anew, the user's rw-------:
     * another user's, one the group can write, and root's that the user cannot read.
     */
    @Test
    void aCopyThatIsNotTheUsersAloneIsReplaced() throws Exception {
        byte[] genuine = jarEntry(LINUX_NATIVE);
        Object[][] cases = {  // owner, permissions, content
            {attacker, "rw-r--r--", genuine},
            {victim, "rw-rw-r--", genuine},
            {0, "rw-------", new byte[genuine.length]},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (int i = 0; i < cases.length; i++) {
            Path named = folderOf(victim, "rwx------", "case" + i);
            folderOf(victim, "rwx------", temp.relativize(copyIn(named).getParent()).toString());
            fileOf((Integer) cases[i][0], (String) cases[i][1], copyIn(named), (byte[]) cases[i][2]);
            jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + named));
        }
        List<Run> runs = ForkedJvm.runAll(jvms);
        for (int i = 0; i < cases.length; i++) {
            Path copy = copyIn(temp.resolve("case" + i));
            assertLoaded(copy, runs.get(i));
            assertEquals(victim, Files.getAttribute(copy, "unix:uid"), copy::toString);
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(copy)));
        }
    }

    /**
     * What stands where the fallback folder, pavrel-UID in a shared /tmp, should be, or where pavrel.native.dir points
     * at no folder: named, with whose it is, never used. The user's cache is group-writable, so the fallback is tried.
     */
    @Test
    void whatStandsWhereTheCopysFolderShouldBeIsNamedWithWhoseItIs() throws Exception {
        Path home = folderOf(victim, "rwxrwxr-x", "home");
        Path temporary = folderOf(0, "rwxrwxrwt", "tmp");
        Path fallback = temporary.resolve("pavrel-" + victim);
        Path source = folderOf(victim, "rwx------", "mounted");
        String otherUsers = " belongs to uid " + attacker + ", not to uid " + victim + ", the user this JVM runs as:"
                + " another user made it where this loader's folder should be: ask an administrator to remove it, or ";
        String fuse = "bindfs -f $OPTIONS " + source + " \"$FALLBACK\" & daemon=$!\n"
                + "for i in $(seq 100); do mountpoint -q \"$FALLBACK\" && break; sleep 0.05; done\n"
                + "mountpoint -q \"$FALLBACK\" || exit 200\n\"$@\"; status=$?; kill $daemon; wait; exit $status\n";
        Object[][] cases = {  // what is put there (a shell command run as root in a mount namespace of the JVM's own), the error
            {"touch \"$FALLBACK\" && chown " + attacker + " \"$FALLBACK\" && exec \"$@\"", fallback + " is a file owned by uid "
                    + attacker + ", where this loader's folder should be: ask an administrator to remove it, or "},
            {"ln -s /nowhere \"$FALLBACK\" && chown -h " + attacker + " \"$FALLBACK\" && exec \"$@\"", fallback + " is a"
                    + " symbolic link owned by uid " + attacker + ", where this loader's folder should be: ask an"
                    + " administrator to remove it, or "},
            {"mkdir -m 755 \"$FALLBACK\" && chown " + attacker + " \"$FALLBACK\" && exec \"$@\"", fallback
                    + " (rwxr-xr-x)" + otherUsers},
            {"mkdir \"$FALLBACK\" && chmod 777 \"$FALLBACK\" && chown " + attacker + " \"$FALLBACK\" && exec \"$@\"",
                    fallback + " (rwxrwxrwx)" + otherUsers},
            // A file system that shows itself as the user's own, but is not the one /tmp is on.
            {"mkdir \"$FALLBACK\" && mount -t tmpfs -o mode=700,uid=" + victim + " pavrel \"$FALLBACK\" || exit 200\n"
                    + "exec \"$@\"", fallback + " is on the tmpfs file system 'pavrel' mounted on " + fallback
                    + ", which this loader did not mount: the owners and modes it shows prove nothing: ask an"
                    + " administrator to unmount it, or "},
            // A FUSE file system that shows every entry as the user's; one only the one who mounted it may read.
            {"mkdir \"$FALLBACK\" && OPTIONS='--force-user=" + victim + " --perms=0700' && " + fuse, fallback + " is on the"
                    + " fuse file system '" + source + "' mounted on " + fallback + " by uid 0, which this loader did not"
                    + " mount: the owners and modes it shows prove nothing: ask an administrator to unmount it, or "},
            {"mkdir \"$FALLBACK\" && OPTIONS=--no-allow-other && " + fuse, fallback + " is the fuse file system '" + source
                    + "' mounted on " + fallback + " by uid 0, which this JVM may not read: ask an administrator to unmount"
                    + " it, or "},
        };
        List<ForkedJvm> jvms = new ArrayList<>();
        for (Object[] c : cases) {
            jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=" + temporary)
                    .environment("HOME", home.toString()).environment("FALLBACK", fallback.toString())
                    .through("unshare", "--mount", "sh", "-c", (String) c[0], "sh"));
        }
        Path file = Files.writeString(temp.resolve("a-file"), "");
        Files.setAttribute(file, "unix:uid", victim);
        // A copy's folder made by a program run as root, with the user's copy to be replaced in it.
        Path sudoed = folderOf(victim, "rwx------", "sudoed");
        folderOf(0, "rwxr-xr-x", temp.relativize(copyIn(sudoed).getParent()).toString());
        fileOf(0, "rw-r--r--", copyIn(sudoed), "an older build\n".getBytes());
        // The same so far down that the copy's path is just short enough, the temporary folder's too long: that is said.
        Path deep = temp.resolve("deep");
        while (deep.toString().length() < 4015 - 251) {
            deep = deep.resolve("d".repeat(250));
        }
        deep = folderOf(victim, "rwx------", temp.relativize(deep.resolve("d".repeat(4015 - deep.toString().length()
                - 1))).toString());
        folderOf(0, "rwxr-xr-x", temp.relativize(copyIn(deep).getParent()).toString());
        fileOf(0, "rw-r--r--", copyIn(deep), "an older build\n".getBytes());
        for (Path named : List.of(file, file.resolve("natives"), sudoed, deep)) {
            jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + named));
        }
        String namedFile = file + " is a file owned by uid " + victim + ", not a folder: remove it, or ";
        String rootsFolder = copyIn(sudoed).getParent() + " belongs to root, who made it (as a program run with sudo does),"
                + " and this user may not change it: remove it as root, or leave it and set XDG_CACHE_HOME to a folder of"
                + " your own, or name one with -Dpavrel.native.dir=FOLDER.";
        String tooLong = ": File name too long: ";
        // One at a time: each puts its own entry where the fallback should be.
        for (int i = 0; i < jvms.size(); i++) {
            Run run = jvms.get(i).run();
            assumeTrue(run.exitCode() != 200, () -> "cannot mount here: " + run);
            // Where the fallback fails too, the user's cache folder can still be named; root's folder has ways of its own.
            String problem = i < cases.length ? cases[i][1] + "set XDG_CACHE_HOME to a folder of your own, "
                    + PrivateCopy.WAYS_AROUND : i < jvms.size() - 2 ? namedFile + PrivateCopy.WAYS_AROUND
                    : i < jvms.size() - 1 ? rootsFolder : tooLong + PrivateCopy.WAYS_AROUND;
            assertNotEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stderr().contains(problem), () -> problem + " in " + run);
            if (Files.isDirectory(fallback, LinkOption.NOFOLLOW_LINKS)) {
                try (Stream<Path> made = Files.list(fallback)) {
                    assertEquals(0, made.count(), "nothing is made in what is not the user's");
                }
                Files.delete(fallback);
            } else {
                Files.deleteIfExists(fallback);
            }
        }
    }
    /**
     * Another user who may enter the copy's folder watches it and opens for writing whatever is made there, as the copy
     * is written: under umask 000, and under umask 022 with a default ACL granting them rw there, they never open it.
     */
    @Test
    void anotherUserWatchingTheCopysFolderNeverOpensTheNewCopy() throws Exception {
        for (String setting : List.of("umask 000", "umask 022 and a default ACL")) {
            Path named = folderOf(victim, "rwxr-xr-x", setting.replace(' ', '-'));
            Path copy = copyIn(named);
            Path copyFolder = folderOf(victim, "rwx--x--x", temp.relativize(copy.getParent()).toString());
            run("setfacl", "-m", "u:" + attacker + ":rx", copyFolder.toString());  // that they may watch it
            if (setting.contains("ACL")) {
                run("setfacl", "-d", "-m", "u:" + attacker + ":rw", copyFolder.toString());
            }
            Path opened = temp.resolve(setting.replace(' ', '-') + ".opened");
            Process watcher = new ProcessBuilder("setpriv", "--reuid=" + attacker, "--regid=" + attacker, "--clear-groups",
                    System.getProperty("pavrel.test.open.new.files"), copyFolder.toString()).redirectErrorStream(true)
                    .redirectOutput(opened.toFile()).start();
            try {
                while (watcher.isAlive() && !Files.readString(opened).startsWith("watching\n")) {
                    Thread.onSpinWait();
                }
                for (int round = 0; round < WATCHED_ROUNDS; round++) {
                    Files.deleteIfExists(copy);
                    assertLoaded(copy, ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + named)
                            .through("sh", "-c", setting.substring(0, "umask 000".length()) + " && exec \"$@\"", "sh").run());
                }
            } finally {
                watcher.destroyForcibly().waitFor();
            }
            assertEquals(List.of("watching"), Files.readAllLines(opened), setting + ": what the watcher opened");
        }
    }

    private static void run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes());
        assertEquals(0, process.waitFor(), () -> String.join(" ", command) + ": " + output);
    }

    /**
     * A JVM running as the overflow uid, as a service or a rootless container running as nobody does, cannot tell the
     * folders it shows as its own from anyone's, and says what works; root's it can, and loads a library installed there.
     * The overflow uid is the one /proc/sys says, the kernel's default where it says none.
     */
    @Test
    void aJvmRunningAsTheOverflowUidTrustsOnlyRootsFolders() throws Exception {
        int overflow = overflowUid();
        Path theirs = folderOf(overflow, "rwxr-xr-x", "theirs");
        plant(overflow, "rwxr-xr-x", "rwxr-xr-x", theirs, Files.readAllBytes(Path.of(System.getProperty(
                "pavrel.test.foreign.pavrel"))));
        Path victims = folderOf(victim, "rwxr-xr-x", "victims");
        Path installed = folderOf(0, "rwxr-xr-x", "installed");
        fileOf(0, "rw-r--r--", installed.resolve("libPavrel.so"), Files.readAllBytes(ForkedJvm.LIBRARY));
        Path said = Files.writeString(temp.resolve("overflowuid"), victim + "\n");
        String instead = "mount --bind \"$INSTEAD\" /proc/sys/kernel/overflowuid || exit 200\nexec \"$@\"\n";
        List<Run> runs = ForkedJvm.runAll(List.of(
                ForkedJvm.nativesCheckAs(overflow, temp, fixture, "-Dpavrel.native.dir=" + theirs),
                ForkedJvm.nativesCheckAs(overflow, temp, fixture, "-Djava.library.path=" + installed),
                ForkedJvm.nativesCheckAs(overflow, temp, fixture, "-Dpavrel.native.dir=" + theirs)
                        .environment("INSTEAD", "/dev/null").through("unshare", "--mount", "sh", "-c", instead, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + victims)
                        .environment("INSTEAD", said.toString()).through("unshare", "--mount", "sh", "-c", instead, "sh")));
        for (Run run : runs) {
            assumeTrue(run.exitCode() != 200, () -> "cannot mount here: " + run);
        }
        for (Run run : List.of(runs.get(0), runs.get(2), runs.get(3))) {
            Path refused = run == runs.get(3) ? victims : theirs;
            int uid = run == runs.get(3) ? victim : overflow;
            assertNotEquals(0, run.exitCode(), run::toString);
            assertEquals("", run.stdout(), "nothing loaded");
            assertTrue(run.stderr().contains(": " + refused + " (rwxr-xr-x) belongs to uid " + uid + ", which this JVM"
                    + " runs as: the overflow uid, nobody, which other programs run as nobody share, and which the kernel"
                    + " shows for owners it cannot map, so what it shows as this user's cannot be told from another"
                    + " user's: install the library where only root can write and name it with"
                    + " -Dpavrel.library.path=FILE, or put its folder on java.library.path."), run::toString);
        }
        assertEquals(0, runs.get(1).exitCode(), runs.get(1)::toString);
        assertEquals("mapped " + installed.resolve("libPavrel.so"), runs.get(1).stdout().strip(), runs.get(1)::toString);
    }

    /**
     * Sandboxes that leave the host's root unmapped, mapping the user alone (Flatpak, toolbox, Steam's runtime) or as
     * root (rootless build tools), show root's folders as the overflow uid: the copy loads from the user's cache folder
     * and from the fallback in /tmp; a folder another user made in /tmp, which shows as the overflow uid too, is refused,
     * as outside the sandbox.
     */
    @Test
    void aSandboxTrustsRootsFoldersByDescentAndNoOneElses() throws Exception {
        Path roots = Files.createTempDirectory(Path.of("/run"), "pavrel-test");
        Path theirs = Files.createTempDirectory(Path.of("/tmp"), "pavrel-app");
        Path fallback = Path.of("/tmp/pavrel-" + victim);
        try {
            Files.setPosixFilePermissions(roots, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path home = Files.createDirectory(roots.resolve("home"));
            Files.setAttribute(home, "unix:uid", victim);
            // Each JVM a home of its own: two writing one copy at once would replace what the other has mapped.
            Path rootsHome = Files.createDirectory(roots.resolve("home-as-root"));
            Files.setAttribute(rootsHome, "unix:uid", victim);
            Path sharedHome = Files.createDirectories(roots.resolve("shared/home"));
            Files.setAttribute(sharedHome, "unix:uid", victim);
            Files.setPosixFilePermissions(sharedHome, PosixFilePermissions.fromString("rwxrwxr-x"));
            Files.setAttribute(theirs, "unix:uid", attacker);
            Files.setPosixFilePermissions(theirs, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path inTheirs = Files.createDirectory(theirs.resolve("natives"));
            Files.setAttribute(inTheirs, "unix:uid", victim);
            String[] mapCurrentUser = {"unshare", "--user", "--map-current-user"};
            String[] mapRootUser = {"unshare", "--user", "--map-root-user"};
            List<Run> runs = ForkedJvm.runAll(List.of(
                    ForkedJvm.nativesCheckAs(victim, temp, fixture).environment("HOME", home.toString())
                            .throughAsTheUser(mapCurrentUser),
                    ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Duser.home=" + rootsHome)
                            .throughAsTheUser(mapRootUser),
                    ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=/tmp")
                            .environment("HOME", sharedHome.toString()).throughAsTheUser(mapCurrentUser),
                    ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + inTheirs)
                            .throughAsTheUser(mapCurrentUser),
                    ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.native.dir=" + inTheirs)));
            assertLoaded(copyIn(home.resolve(".cache/pavrel")), runs.get(0));
            assertLoaded(copyIn(rootsHome.resolve(".cache/pavrel")), runs.get(1));
            assertLoaded(copyIn(fallback), runs.get(2));
            String refused = ": " + theirs + " (rwxr-xr-x) belongs to %s, not to uid " + victim + ", the user this JVM"
                    + " runs as: its owner could replace the library in it: " + PrivateCopy.WAYS_AROUND;
            for (Run run : runs.subList(3, 5)) {
                String problem = String.format(refused, run == runs.get(3) ? "uid " + overflowUid() + " (the overflow"
                        + " uid, which stands for any user this user namespace does not map)" : "uid " + attacker);
                assertNotEquals(0, run.exitCode(), run::toString);
                assertTrue(run.stderr().contains(problem), () -> problem + " in " + run);
            }
            try (Stream<Path> made = Files.list(inTheirs)) {
                assertEquals(0, made.count(), "nothing is made in the folder another user made");
            }
        } finally {
            for (Path made : List.of(roots, theirs, fallback)) {
                deleteAll(made);
            }
        }
    }

    /**
     * In a sandbox that leaves every other user unmapped (unshare with the user alone or as root, bubblewrap), another
     * user's folder under root's /home shows as the overflow uid, as root's own do: a libPavrel.so there, named by an
     * absolute or a relative java.library.path entry, is skipped, named, and the copy of the bundled native loads; the
     * user's own library on the path still loads.
     */
    @Test
    void inASandboxAnotherUsersLibraryOnThePathIsSkippedAndTheUsersOwnLoads() throws Exception {
        Path roots = Files.createTempDirectory(Path.of("/run"), "pavrel-test");  // as /home, no one else's to write
        try {
            Files.setPosixFilePermissions(roots, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path theirs = ownedFolder(roots.resolve("other"), attacker, "rwxr-xr-x");
            Path theirLibrary = ownedFolder(theirs.resolve("lib"), attacker, "rwxr-xr-x");
            fileOf(attacker, "rwxr-xr-x", theirLibrary.resolve("libPavrel.so"), Files.readAllBytes(Path.of(
                    System.getProperty("pavrel.test.foreign.pavrel"))));
            Path own = ownedFolder(roots.resolve("victim"), victim, "rwx------");
            Path ownLibrary = ownedFolder(own.resolve("lib"), victim, "rwx------");
            fileOf(victim, "rw-r--r--", ownLibrary.resolve("libPavrel.so"), Files.readAllBytes(ForkedJvm.LIBRARY));
            String[][] sandboxes = {{"unshare", "--user", "--map-current-user"}, {"unshare", "--user", "--map-root-user"},
                {"bwrap", "--unshare-user", "--bind", "/", "/"}};
            Object[][] entries = {  // java.library.path, the working folder
                {theirLibrary.toString(), fixture}, {"lib", theirs}, {".", theirLibrary}, {ownLibrary.toString(), fixture}};
            List<ForkedJvm> jvms = new ArrayList<>();
            for (String[] sandbox : sandboxes) {
                for (Object[] entry : entries) {
                    jvms.add(ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true",
                            "-Djava.library.path=" + entry[0]).in((Path) entry[1])
                            .environment("XDG_CACHE_HOME", own.resolve("cache-" + jvms.size()).toString())
                            .throughAsTheUser(sandbox));
                }
            }
            List<Run> runs = ForkedJvm.runAll(jvms);
            for (int i = 0; i < runs.size(); i++) {
                Run run = runs.get(i);
                if (i % entries.length == entries.length - 1) {
                    assertLoaded(ownLibrary.resolve("libPavrel.so"), new Run(run.exitCode(), run.stdout(), ""));
                    continue;
                }
                assertLoaded(copyIn(own.resolve("cache-" + i + "/pavrel")), new Run(run.exitCode(), run.stdout(), ""));
                String refused = theirLibrary + " (rwxr-xr-x) belongs to uid " + overflowUid() + " (the overflow uid, which"
                        + " stands for any user this user namespace does not map), not to uid " + (i / entries.length == 1
                        ? 0 : victim) + ", the user this JVM runs as: its owner could replace the library in it";
                assertTrue(run.stderr().contains(": skipped " + entries[i % entries.length][0].toString()
                        .replaceFirst("^(lib|\\.)$", ((Path) entries[i % entries.length][1]).resolve("$1").toString())
                        + "/libPavrel.so: " + refused + "\n"), () -> refused + " in " + run);
            }
        } finally {
            deleteAll(roots);
        }
    }

    /**
     * A link on java.library.path chooses which library loads: another user's, in a folder anyone may add to, is refused
     * and named, whatever it leads to; root's and the user's own are followed to the library, loaded at its real path.
     */
    @Test
    void aLinkAnotherUserOwnsOnTheLibraryPathIsRefused() throws Exception {
        Path shared = folderOf(0, "rwxrwxrwt", "shared");
        Path installed = folderOf(0, "rwxr-xr-x", "installed");
        fileOf(0, "rw-r--r--", installed.resolve("libPavrel.so"), Files.readAllBytes(ForkedJvm.LIBRARY));
        Path home = folderOf(victim, "rwx------", "home");
        Path theirs = linkOf(attacker, shared.resolve("theirs"), installed);
        Path roots = linkOf(0, shared.resolve("roots"), installed);
        Path own = linkOf(victim, home.resolve("lib"), installed);
        List<Run> runs = ForkedJvm.runAll(List.of(
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.library.path=" + theirs)
                        .environment("HOME", home.toString()),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.library.path=" + roots),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.library.path=" + own)));
        Run refused = runs.get(0);
        assertLoaded(copyIn(home.resolve(".cache/pavrel")), new Run(refused.exitCode(), refused.stdout(), ""));
        assertTrue(refused.stderr().contains(": skipped " + theirs.resolve("libPavrel.so") + ": " + theirs + " (a symbolic"
                + " link) belongs to uid " + attacker + ", not to uid " + victim + ", the user this JVM runs as: its owner"
                + " chose where it leads, and could change that\n"), refused::toString);
        for (Run run : runs.subList(1, 3)) {  // loaded by the path the walk checked, not the one named
            assertLoaded(installed.resolve("libPavrel.so"), new Run(run.exitCode(), run.stdout(), ""));
            assertEquals("pavrel: loaded " + installed.resolve("libPavrel.so"), run.stderr().strip(), run::toString);
        }
    }

    /**
     * Under a C locale, names this JVM cannot represent end nothing: a file system mounted on one is passed over, never
     * read, and a java.library.path entry holding one is skipped, named, though another user made the folder the JDK's
     * own java.io would have taken it for, with ? for each character, and put a library there.
     */
    @Test
    void underACLocaleANameTheJvmCannotRepresentEndsNothing() throws Exception {
        Path home = folderOf(victim, "rwx------", "home");
        Path shared = folderOf(0, "rwxrwxrwt", "shared");
        Path mountPoint = folderOf(attacker, "rwx------", "shared/Cl\u00e9");
        Path question = folderOf(attacker, "rwxr-xr-x", "shared/Cl??");
        fileOf(attacker, "rwxr-xr-x", question.resolve("libPavrel.so"), Files.readAllBytes(Path.of(
                System.getProperty("pavrel.test.foreign.pavrel"))));
        Path options = Files.writeString(temp.resolve("options"), "-Djava.library.path=" + shared.resolve("Cl\u00e9\n"),
                StandardCharsets.UTF_8);
        Files.setPosixFilePermissions(options, PosixFilePermissions.fromString("rw-r--r--"));
        // The cache folder on a file system of its own, so that the walk enters one, and reads which it is.
        String script = "mount -t tmpfs -o mode=700,uid=" + victim + " cache \"$HOME\" || exit 200\n"
                + "fuse=$($FUSE \"$MOUNT_POINT\" " + attacker + " folder) || exit 200\n"
                + "\"$@\"; status=$?; kill $fuse; exit $status\n";
        Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "@" + options)
                .environment("HOME", home.toString()).environment("LC_ALL", "C").environment("LANG", null)
                .environment("FUSE", System.getProperty("pavrel.test.silent.fuse"))
                .environment("MOUNT_POINT", mountPoint.toString())
                .through("unshare", "--mount", "sh", "-c", script, "sh").run();
        assumeTrue(run.exitCode() != 200, () -> "cannot mount here: " + run);
        assertEquals(0, run.exitCode(), run::toString);  // the copy went with the file system it was written on
        assertEquals("mapped " + copyIn(home.resolve(".cache/pavrel")), run.stdout().strip(), run::toString);
        // Printed in ASCII too, where each character the JVM could not decode is a ?.
        assertTrue(run.stderr().contains(": skipped the entry '" + shared + "/Cl??': this JVM cannot pass the path "
                + shared + "/Cl?? to the operating system: its file-name encoding,"
                + " sun.jnu.encoding=ANSI_X3.4-1968, cannot represent it: run Java in a UTF-8 locale, such as LANG=C.UTF-8\n"),
                run::toString);
    }

    /**
     * In a namespace mapping the user as root, as unshare -r and bwrap --uid 0 do, the fallback folder carries the uid
     * outside: another user's pavrel-0, where every namespaced root would otherwise meet, stands in no one's way.
     */
    @Test
    void whereTheUserIsMappedAsRootTheFallbackCarriesTheUidOutside() throws Exception {
        Path roots = Files.createTempDirectory(Path.of("/run"), "pavrel-test");  // root's alone, as /tmp's parent is
        try {
            Files.setPosixFilePermissions(roots, PosixFilePermissions.fromString("rwxr-xr-x"));
            Path temporary = ownedFolder(roots.resolve("tmp"), 0, "rwxrwxrwt");
            Path squatted = ownedFolder(temporary.resolve("pavrel-0"), attacker, "rwx------");
            Path rootsHome = ownedFolder(roots.resolve("root"), 0, "rwx------");  // as /root: no cache can be made there
            Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=" + temporary, "-Duser.home="
                    + rootsHome).throughAsTheUser("unshare", "--user", "--map-root-user").run();
            assertLoaded(copyIn(temporary.resolve("pavrel-" + victim)), run);
            try (Stream<Path> made = Files.list(squatted)) {
                assertEquals(0, made.count(), "nothing is made in another user's folder");
            }
        } finally {
            deleteAll(roots);
        }
    }

    /**
     * Another user's file system that never answers, mounted where the fallback folder should be, also after mounts
     * enough to make mountinfo longer than a page, or on a library file in a shared folder on java.library.path: never
     * read, not even stat'ed, so the JVM fails with the one error, or loads the copy, instead of waiting on it; a
     * relative entry is then walked from the working folder, as the JDK takes it, an entry that is a link is followed
     * before anything in it is looked at, and an entry that cannot be looked in, or holds a link to no library, is passed
     * over, as the JDK passes over it. A watchdog ends the file system after a minute, and says so.
     */
    @Test
    void aFileSystemThatNeverAnswersIsNeverWaitedOn() throws Exception {
        Path temporary = folderOf(0, "rwxrwxrwt", "tmp");
        Path fallback = folderOf(attacker, "rwx------", "tmp/pavrel-" + victim);
        Path libraries = folderOf(0, "rwxrwxrwt", "lib");
        Path library = libraries.resolve("libPavrel.so");
        fileOf(attacker, "rw-r--r--", library, new byte[0]);
        Path home = folderOf(victim, "rwxrwxr-x", "home");  // shared with a group: the fallback is tried
        Path natives = folderOf(victim, "rwx------", "natives");
        Path padding = folderOf(0, "rwxr-xr-x", "padding");
        Path own = folderOf(victim, "rwx------", "own/lib");
        Path ownNatives = folderOf(victim, "rwx------", "own/natives");
        fileOf(victim, "rw-r--r--", own.resolve("libPavrel.so"), Files.readAllBytes(ForkedJvm.LIBRARY));
        Path tooLong = temp.resolve("n".repeat(300));  // a name no system call takes: the entry cannot be looked in
        Path dangling = folderOf(0, "rwxr-xr-x", "dangling");
        Files.createSymbolicLink(dangling.resolve("libPavrel.so"), temp.resolve("nowhere"));  // no library, to the JDK
        Path linkedLibraries = Files.createSymbolicLink(temp.resolve("linked-lib"), libraries);  // as Debian's /lib
        Path linkedNatives = folderOf(victim, "rwx------", "linked-natives");
        String script = "for i in $(seq ${PADDING:-0}); do mount -t tmpfs " + "padding".repeat(20) + " \"$PADDING_AT\""
                + " || exit 200; done\n"
                + "fuse=$($FUSE \"$MOUNT_POINT\" " + attacker + " $KIND) || exit 200\n"
                + "\"$@\" & jvm=$!\n"
                + "for i in $(seq 600); do kill -0 $jvm 2>/dev/null || break; sleep 0.1; done\n"
                + "kill -0 $jvm 2>/dev/null && echo 'watchdog: the JVM waited on the file system'\n"
                + "kill $fuse; wait $jvm\n";
        String fuse = System.getProperty("pavrel.test.silent.fuse");
        List<Run> runs = ForkedJvm.runAll(List.of(
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=" + temporary)
                        .environment("HOME", home.toString()).environment("FUSE", fuse)
                        .environment("MOUNT_POINT", fallback.toString()).environment("KIND", "folder")
                        .through("unshare", "--mount", "sh", "-c", script, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=" + temporary)
                        .environment("HOME", home.toString()).environment("FUSE", fuse)
                        .environment("MOUNT_POINT", fallback.toString()).environment("KIND", "folder")
                        .environment("PADDING", "40").environment("PADDING_AT", padding.toString())
                        .through("unshare", "--mount", "sh", "-c", script, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.library.path=" + libraries,
                        "-Dpavrel.native.dir=" + natives).environment("FUSE", fuse)
                        .environment("MOUNT_POINT", library.toString()).environment("KIND", "file")
                        .through("unshare", "--mount", "sh", "-c", script, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.library.path=lib",
                        "-Dpavrel.native.dir=" + ownNatives).in(own.getParent())
                        .environment("FUSE", fuse).environment("MOUNT_POINT", library.toString())
                        .environment("KIND", "file").through("unshare", "--mount", "sh", "-c", script, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Dpavrel.debug=true", "-Djava.library.path="
                        + linkedLibraries, "-Dpavrel.native.dir=" + linkedNatives).environment("FUSE", fuse)
                        .environment("MOUNT_POINT", library.toString()).environment("KIND", "file")
                        .through("unshare", "--mount", "sh", "-c", script, "sh"),
                ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.library.path=" + tooLong + ":" + dangling + ":lib",
                        "-Dpavrel.native.dir=" + ownNatives).in(own.getParent())
                        .environment("FUSE", fuse).environment("MOUNT_POINT", library.toString())
                        .environment("KIND", "file").through("unshare", "--mount", "sh", "-c", script, "sh")));
        for (Run run : runs) {
            assumeTrue(run.exitCode() != 200, () -> "cannot mount here: " + run);
        }
        String unread = " mounted on %s by uid " + attacker + ", which another user mounted: this loader reads nothing"
                + " there, as a file system that never answers would hang this JVM: ask an administrator to unmount it";
        for (Run failed : runs.subList(0, 2)) {
            assertNotEquals(0, failed.exitCode(), failed::toString);
            assertFalse(failed.stdout().contains("watchdog"), failed::toString);
            assertTrue(failed.stderr().contains(": " + fallback + " is the fuse.silent file system 'silent'"
                    + String.format(unread, fallback)), failed::toString);
        }
        Run loaded = runs.get(2);
        assertLoaded(copyIn(natives), new Run(loaded.exitCode(), loaded.stdout(), ""));
        assertTrue(loaded.stderr().contains(": skipped the entry '" + libraries + "': " + library + " is the fuse.silent"
                + " file system 'silent'" + String.format(unread, library) + "\n"), loaded::toString);
        assertLoaded(own.resolve("libPavrel.so"), runs.get(3));
        Run throughLink = runs.get(4);
        assertLoaded(copyIn(linkedNatives), new Run(throughLink.exitCode(), throughLink.stdout(), ""));
        assertTrue(throughLink.stderr().contains(": skipped the entry '" + linkedLibraries + "': " + library + " is the"
                + " fuse.silent file system 'silent'" + String.format(unread, library) + "\n"), throughLink::toString);
        assertLoaded(own.resolve("libPavrel.so"), runs.get(5));
    }

    /** A symbolic LINK to TARGET, owned by UID. */
    private static Path linkOf(int uid, Path link, Path target) throws IOException {
        Files.createSymbolicLink(link, target);
        Files.setAttribute(link, "unix:uid", uid, LinkOption.NOFOLLOW_LINKS);
        return link;
    }

    private static int overflowUid() throws IOException {
        // In one read: a sysctl file says nothing to a read past its start, as Files.readString makes after a first byte.
        return Integer.parseInt(Files.readAllLines(Path.of("/proc/sys/kernel/overflowuid")).get(0).strip());
    }

    private static void deleteAll(Path path) throws IOException {
        if (Files.exists(path, LinkOption.NOFOLLOW_LINKS)) {
            try (Stream<Path> paths = Files.walk(path)) {
                for (Path inside : paths.sorted((a, b) -> b.compareTo(a)).toList()) {
                    Files.delete(inside);
                }
            }
        }
    }

    /**
     * A container whose every writable folder is shared, as emptyDir volumes are (0777, not sticky), and whose home is
     * read-only: the one error says what works there.
     */
    @Test
    void aContainerWithNoPrivateFolderIsToldToPutTheLibraryInTheImage() throws Exception {
        Path home = folderOf(0, "rwxr-xr-x", "home");
        Path emptyDir = folderOf(0, "rwxrwxrwx", "tmp");
        Run run = ForkedJvm.nativesCheckAs(victim, temp, fixture, "-Djava.io.tmpdir=" + emptyDir)
                .environment("HOME", home.toString()).run();
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("could not write it: " + home.resolve(".cache") + ": permission denied; "),
                run::toString);
        assertTrue(run.stderr().contains(": " + emptyDir + " (rwxrwxrwx, owner root (uid 0)) can be written by other users,"
                + " who could replace the library in it: name a folder no one else can write with"
                + " -Dpavrel.native.dir=FOLDER; where there is none, as in a container whose writable folders are all"
                + " emptyDir volumes, put the library in the image, where only root can write, and name it with"
                + " -Dpavrel.library.path=FILE (or put its folder on java.library.path).\n"), run::toString);
    }

    /**
     * Another user swapping folders and symbolic links on the copy's path while the victim's JVMs start, each swap an
     * atomic exchange in a loop: in a folder the attacker squatted, in a folder anyone can write to, and a symbolic link
     * in the attacker's folder that points at the victim's own cache folder or at the attacker's. The victim's JVM loads
     * the genuine copy (from its own folder or the fallback) or refuses, naming the folder; never the attacker's.
     */
    @Test
    void aHostileUserSwappingFoldersAndLinksNeverGetsTheirLibraryLoaded() throws Exception {
        byte[] genuine = jarEntry(LINUX_NATIVE);
        byte[] foreign = Files.readAllBytes(Path.of(System.getProperty("pavrel.test.foreign.pavrel")));
        Path temporary = folderOf(0, "rwxrwxrwt", "tmp");
        Path fallback = copyIn(temporary.resolve("pavrel-" + victim));
        Path home = folderOf(victim, "rwx------", "home");
        folderOf(victim, "rwx------", "home/.cache");
        Path victimsOwn = copyIn(home.resolve(".cache/pavrel"));

        Path squatted = folderOf(attacker, "rwxrwxrwx", "shared/squatted");
        Path open = folderOf(0, "rwxrwxrwx", "shared/open");
        Path links = folderOf(attacker, "rwxr-xr-x", "shared/links");
        for (Path cache : List.of(squatted, open)) {
            plant(victim, "rwx------", "rw-------", cache.resolve("pavrel"), genuine);
            plant(attacker, "rwxr-xr-x", "rwxr-xr-x", cache.resolve("evil"), foreign);
        }
        plant(victim, "rwx------", "rw-------", home.resolve(".cache/pavrel"), genuine);
        plant(attacker, "rwxr-xr-x", "rwxr-xr-x", links.resolve("theirs/pavrel"), foreign);
        Files.createSymbolicLink(links.resolve("cache"), home.resolve(".cache"));
        Files.createSymbolicLink(links.resolve("evil"), links.resolve("theirs"));

        List<Process> swappers = new ArrayList<>();
        for (Path[] pair : new Path[][] {{squatted.resolve("pavrel"), squatted.resolve("evil")},
                {open.resolve("pavrel"), open.resolve("evil")}, {links.resolve("cache"), links.resolve("evil")}}) {
            swappers.add(new ProcessBuilder("setpriv", "--reuid=" + attacker, "--regid=" + attacker, "--clear-groups",
                    System.getProperty("pavrel.test.swap.paths"), pair[0].toString(), pair[1].toString())
                    .redirectErrorStream(true).start());
        }
        List<Run> squattedRuns = new ArrayList<>();
        List<Run> openRuns = new ArrayList<>();
        List<Run> linkRuns = new ArrayList<>();
        List<Run> namedRuns = new ArrayList<>();
        try {
            for (int round = 0; round < ROUNDS; round++) {
                List<Run> runs = ForkedJvm.runAll(List.of(
                        victimJvm(home, temporary).environment("XDG_CACHE_HOME", squatted.toString()),
                        victimJvm(home, temporary).environment("XDG_CACHE_HOME", open.toString()),
                        victimJvm(home, temporary).environment("XDG_CACHE_HOME", links.resolve("cache").toString()),
                        victimJvm(home, temporary, "-Dpavrel.native.dir=" + squatted.resolve("pavrel"))));
                squattedRuns.add(runs.get(0));
                openRuns.add(runs.get(1));
                linkRuns.add(runs.get(2));
                namedRuns.add(runs.get(3));
            }
            for (Process swapper : swappers) {
                assertTrue(swapper.isAlive(), () -> "a swapper stopped: " + output(swapper));
            }
        } finally {
            for (Process swapper : swappers) {
                swapper.destroyForcibly().waitFor();
            }
        }
        // A JVM that loaded the fallback copy as another JVM replaced it with the same bytes keeps its own, now unnamed.
        Set<String> genuineLoads = Set.of("mapped " + fallback, "mapped " + fallback + " (deleted)", "mapped " + victimsOwn);
        for (List<Run> runs : List.of(squattedRuns, openRuns, linkRuns)) {
            for (Run run : runs) {
                assertEquals(0, run.exitCode(), run::toString);
                assertTrue(genuineLoads.contains(run.stdout().strip()), run::toString);
                assertTrue(runs == linkRuns || !run.stdout().contains(victimsOwn.toString()), run::toString);
            }
        }
        assertArrayEquals(genuine, Files.readAllBytes(fallback));
        assertArrayEquals(genuine, Files.readAllBytes(victimsOwn));
        for (Run run : namedRuns) {
            assertNotEquals(0, run.exitCode(), run::toString);
            assertTrue(run.stderr().contains(": " + squatted + " (rwxrwxrwx) belongs to uid " + attacker + ", not to uid "
                    + victim + ", the user this JVM runs as"), run::toString);
            assertFalse(run.stderr().contains("natives misbehave"), run::toString);
        }
    }

    private ForkedJvm victimJvm(Path home, Path temporary, String... options) throws IOException {
        List<String> all = new ArrayList<>(List.of("-Djava.io.tmpdir=" + temporary));
        all.addAll(List.of(options));
        return ForkedJvm.nativesCheckAs(victim, temp, fixture, all.toArray(String[]::new))
                .environment("HOME", home.toString());
    }

    /** FOLDER/SHA-256/libPavrel.so with LIBRARY, the folders and file owned by UID with the permissions given. */
    private void plant(int uid, String folderMode, String fileMode, Path folder, byte[] library) throws IOException {
        Path copy = copyIn(folder);
        Files.createDirectories(copy.getParent());
        for (Path made : List.of(folder, copy.getParent())) {
            Files.setAttribute(made, "unix:uid", uid);
            Files.setPosixFilePermissions(made, PosixFilePermissions.fromString(folderMode));
        }
        fileOf(uid, fileMode, copy, library);
    }

    private static String output(Process process) {
        try {
            return new String(process.getInputStream().readAllBytes());
        } catch (IOException unreadable) {
            return unreadable.toString();
        }
    }
}
