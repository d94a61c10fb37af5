package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.WindowsAcls.ADMINISTRATORS;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.CREATE;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.EVERYONE;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.MODIFY;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.TRUSTED_INSTALLER;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.USERS;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.SYSTEM;
import static com.ulvarn.kethra.mc.impl.WindowsAcls.entry;
import static java.nio.file.attribute.AclEntryFlag.DIRECTORY_INHERIT;
import static java.nio.file.attribute.AclEntryFlag.FILE_INHERIT;
import static java.nio.file.attribute.AclEntryFlag.INHERIT_ONLY;
import static java.nio.file.attribute.AclEntryType.ALLOW;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The loader's Windows branch, driven here as a user of a Windows machine would meet it: os.name and os.arch a 64-bit
 * Windows JVM's, the file system showing owners and ACLs as Windows keeps them ({@link WindowsAcls}), %SystemRoot%\System32
 * and %ProgramData% with Windows's own ACLs, and the user's whole profile (USERPROFILE, LOCALAPPDATA, APPDATA, TEMP,
 * TMP, user.home, java.io.tmpdir) under one folder named for the user. The JVM runs as a uid the passwd file does not
 * list, the user; the DLL it writes then fails to load here, naming the copy, as a Windows DLL on Linux must.
 */
class PavrelWindowsTest {
    private static final String DLL = "natives/windows-x86_64/Pavrel.dll";
    private static final String AUTHENTICATED = WindowsAcls.AUTHENTICATED_USERS;
    private static final Set<AclEntryPermission> FULL = WindowsAcls.FULL_CONTROL;
    private static final Set<AclEntryPermission> READ = WindowsAcls.READ_AND_EXECUTE;
    private static final AclEntry SYSTEM_FULL = entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT);
    private static final AclEntry ADMINISTRATORS_FULL = entry(ALLOW, ADMINISTRATORS, FULL, FILE_INHERIT,
            DIRECTORY_INHERIT);
    private static final AclEntry CREATOR_OWNER_FULL = entry(ALLOW, WindowsAcls.CREATOR_OWNER, FULL, FILE_INHERIT,
            DIRECTORY_INHERIT, INHERIT_ONLY);
    /** As Windows gives it to C:\\ and %ProgramData%: generic rights alone, which Java shows as none. */
    private static final AclEntry CREATOR_OWNER_GENERIC = entry(ALLOW, WindowsAcls.CREATOR_OWNER, Set.of(),
            FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY);
    private static final String WAYS_AROUND = PrivateCopy.WAYS_AROUND;
    /** A token whose user Windows could not name: the JDK shows its SID alone. */
    private static final String NAMELESS = "";
    /** Иван, as the JDK reads the name of a token through the code page 1251. */
    private static final String IVAN_MISREAD = "\u00c8\u00e2\u00e0\u00ed";

    @TempDir
    Path temp;
    private Path fixture;
    private int user;
    private String userName;
    private Path programData;
    private Path profile;

    @BeforeEach
    void machine() throws IOException {
        assumeTrue(System.getProperty("user.name").equals("root"), "only root can run JVMs as other users");
        user = ForkedJvm.unlistedUids(1)[0];
        userName = Integer.toString(user);
        fixture = ForkedJvm.fixtureForAnyUser(temp);
        Path system32 = Files.createDirectories(temp.resolve("Windows/System32"));
        WindowsAcls.give(system32, TRUSTED_INSTALLER, List.of(entry(ALLOW, TRUSTED_INSTALLER, FULL, DIRECTORY_INHERIT),
                entry(ALLOW, SYSTEM, MODIFY), entry(ALLOW, SYSTEM, FULL, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY),
                entry(ALLOW, ADMINISTRATORS, MODIFY), entry(ALLOW, USERS, READ, FILE_INHERIT, DIRECTORY_INHERIT),
                CREATOR_OWNER_FULL));
        // Every user may make files and folders in %ProgramData%, and below it; no more.
        programData = folder("ProgramData", 0, "rwxrwxrwt");
        WindowsAcls.give(programData, SYSTEM, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, CREATOR_OWNER_GENERIC,
                entry(ALLOW, USERS, READ, FILE_INHERIT, DIRECTORY_INHERIT), entry(ALLOW, USERS, CREATE, DIRECTORY_INHERIT)));
        folder("Users", 0, "rwxr-xr-x");
        profile = folder("Users/Иван", user, "rwx------");
        WindowsAcls.give(profile, SYSTEM, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL,
                entry(ALLOW, userName, FULL, FILE_INHERIT, DIRECTORY_INHERIT)));
        for (String inside : List.of("AppData", "AppData/Local", "AppData/Roaming", "AppData/Local/Temp")) {
            folder("Users/Иван/" + inside, user, "rwx------");
        }
        Path token = Path.of(System.getProperty("pavrel.test.windows.token.classes"));
        try (Stream<Path> classes = Files.walk(token)) {
            for (Path made : classes.toList()) {  // where the user may read them
                Files.copy(made, fixture.resolve("token").resolve(token.relativize(made).toString()));
            }
        }
    }

    /** TEMP/NAME, owned by UID with the permissions given (made as Unix keeps it, for the JVM to be able to write). */
    private Path folder(String name, int uid, String permissions) throws IOException {
        Path folder = Files.createDirectories(temp.resolve(name));
        Files.setAttribute(folder, "unix:uid", uid);
        Files.setPosixFilePermissions(folder, PosixFilePermissions.fromString(permissions.replace('t', 'x')));
        if (permissions.endsWith("t")) {
            Files.setAttribute(folder, "unix:mode", (Integer) Files.getAttribute(folder, "unix:mode") | 01000);
        }
        return folder;
    }

    /**
     * The user's JVM, a 64-bit Windows one of JAVA_VERSION whose ANSI code page is CODE_PAGE, in the LOCALE (C for one
     * that can name no such profile at all), after the OPTIONS; its token the user's.
     */
    private ForkedJvm windowsJvm(String javaVersion, String codePage, String locale, String... options)
            throws IOException {
        return windowsJvmAs(user, userName, javaVersion, codePage, locale, options);
    }

    /**
     * The same, as the Unix user UID, with a token whose user has the user's SID and, as the JDK reads it, the
     * TOKEN_NAME (NAMELESS: none, as where Windows cannot name the account), or without a token (null), as a run-time
     * image without jdk.security.auth shows none.
     */
    private ForkedJvm windowsJvmAs(int uid, String tokenName, String javaVersion, String codePage, String locale,
            String... options) throws IOException {
        Path local = profile.resolve("AppData/Local");
        List<String> all = new ArrayList<>(List.of("-Dos.name=Windows 10", "-Dos.arch=amd64", "-Djava.library.path=",
                "-Duser.home=" + profile, "-Djava.io.tmpdir=" + local.resolve("Temp"),
                "-Djava.nio.file.spi.DefaultFileSystemProvider=" + WindowsAcls.class.getName()));
        if (tokenName != null) {
            all.addAll(List.of("--patch-module", "jdk.security.auth=" + fixture.resolve("token"),
                    "-Dpavrel.test.windows.token.sid=" + WindowsAcls.sidOf(userName)));
        }
        if (tokenName != null && !tokenName.equals(NAMELESS)) {
            all.add("-Dpavrel.test.windows.token.user=" + tokenName);
        }
        all.addAll(List.of(options));
        ForkedJvm jvm = ForkedJvm.nativesCheckAs(uid, temp, fixture, all.toArray(String[]::new))
                .environment("USERPROFILE", profile.toString()).environment("LOCALAPPDATA", local.toString())
                .environment("APPDATA", profile.resolve("AppData/Roaming").toString())
                .environment("TEMP", local.resolve("Temp").toString()).environment("TMP", local.resolve("Temp").toString())
                .environment("ProgramData", programData.toString())
                .environment("SystemRoot", temp.resolve("Windows").toString())
                .environment("LC_ALL", locale).environment("LANG", null)
                .arguments("java.class.version=" + (Integer.parseInt(javaVersion.replace("1.8", "8")) + 44) + ".0");
        return codePage == null ? jvm : jvm.arguments("sun.jnu.encoding=" + codePage);
    }

    /** Where the user's fallback folder is: pavrel-ID in %ProgramData%, ID a CRC-32 of the account's name. */
    private Path fallback() {
        CRC32 crc = new CRC32();
        crc.update(userName.getBytes(StandardCharsets.UTF_8));
        return programData.resolve("pavrel-" + Long.toHexString(crc.getValue()));
    }

    private static Path copyIn(Path folder) throws IOException {
        return folder.resolve(ForkedJvm.sha256Of(DLL)).resolve("Pavrel.dll");
    }

    private static void assertTriedToLoad(Path copy, Run run) throws IOException {
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains("the copy " + copy + " of the native bundled for windows-x86_64: the JVM could"
                + " not load it: "), run::toString);
        assertArrayEquals(ForkedJvm.jarEntry(DLL), Files.readAllBytes(copy));
    }

    private static void assertRefused(String problem, Run run) {
        assertNotEquals(0, run.exitCode(), run::toString);
        assertTrue(run.stderr().contains(problem), () -> problem + " in " + run);
    }

    private static Set<String> filesIn(Path folder) throws IOException {
        try (Stream<Path> files = Files.walk(folder)) {
            return files.filter(path -> !path.equals(folder)).map(path -> folder.relativize(path).toString())
                    .collect(Collectors.toCollection(TreeSet::new));
        }
    }

    /**
     * Java 8 to 16 load a library through the ANSI code page, which cannot name a profile in Cyrillic on a Western
     * Windows: the copy goes to %ProgramData%, and who the JVM runs as is learnt there too. Java 17 and later keep it in
     * %LOCALAPPDATA%. Nothing is written in the profile but by Java 17, nor left in %ProgramData% but the user's folder.
     */
    @Test
    void aProfileTheAnsiCodePageCannotNameLoadsFromProgramDataOnJava8To16AndFromItselfOn17() throws Exception {
        Object[][] cases = {  // Java version, ANSI code page (null: the JVM's own), locale, where the copy goes
            {"1.8", "Cp1252", "C.UTF-8", "fallback"},
            {"11", "Cp1252", "C.UTF-8", "fallback"},
            {"16", null, "C", "fallback"},  // a JVM that can name no Cyrillic at all
            {"17", "Cp1252", "C.UTF-8", "profile"},
            {"25", "Cp1252", "C.UTF-8", "profile"},
            {"17", "Cp1251", "C.UTF-8", "profile"},
        };
        Path local = profile.resolve("AppData/Local/pavrel");
        for (Object[] c : cases) {
            Run run = windowsJvm((String) c[0], (String) c[1], (String) c[2]).run();
            Path copy = copyIn(c[3].equals("fallback") ? fallback() : local);
            assertTriedToLoad(copy, run);
            // No DLL loads here: after the profile's copy, the fallback's is tried, as where a folder cannot run one.
            assertEquals(c[3].equals("profile"), run.stderr().contains("the copy " + copyIn(local)), run::toString);
            assertEquals(Set.of(fallback().getFileName().toString()), Set.copyOf(filesInTop(programData)),
                    run::toString);
            assertEquals(c[3].equals("profile"), Files.exists(local), run::toString);
            if (c[3].equals("fallback")) {
                assertTrue(run.stderr().contains("this JVM cannot load a library from " + profile.resolve("AppData/Local")
                        + ": Java 8 to 16 load libraries through the ANSI code page") || c[2].equals("C"), run::toString);
            }
            deleteAll(fallback());
            deleteAll(local);
        }
        assertEquals(Set.of("AppData", "AppData/Local", "AppData/Local/Temp", "AppData/Roaming"), filesIn(profile),
                "nothing is written in the profile, under a mangled name or any other");
    }

    /**
     * The cache folder: %LOCALAPPDATA%, else AppData\\Local in user.home, never in $HOME, as a Unix-like shell on Windows
     * sets it; for the JVM's own platform, 32-bit or 64-bit. The file that tells who the user is, left where its removal
     * was refused, is removed as the JVM ends.
     */
    @Test
    void theCopyIsInTheUsersLocalAppDataForTheJvmsPlatform() throws Exception {
        Path local = profile.resolve("AppData/Local/pavrel");
        List<Run> runs = ForkedJvm.runAll(List.of(windowsJvm("17", null, "C.UTF-8", "-Dos.arch=x86"),
                windowsJvm("17", null, "C.UTF-8").environment("LOCALAPPDATA", null),
                windowsJvm("17", null, "C.UTF-8", "-Duser.home=").environment("LOCALAPPDATA", null)
                        .environment("HOME", profile.toString()),
                windowsJvm("17", null, "C.UTF-8").environment("LD_PRELOAD", refusedFiles().toString())
                        .environment("PAVREL_TEST_REMOVAL_REFUSALS", "1")));
        assertTriedToLoad(copyIn(fallback()), runs.get(2));
        assertTrue(runs.get(2).stderr().contains("there is no cache folder, as user.home= is not a folder"),
                runs.get(2)::toString);
        assertEquals(1, runs.get(3).stderr().lines().filter(line -> line.startsWith("refused_files: refused")).count(),
                runs.get(3)::toString);
        assertEquals(Set.of(fallback().getFileName().toString()), Set.copyOf(filesInTop(programData)),
                "no file is left in %ProgramData% but the user's fallback folder");
        Path x86 = local.resolve(ForkedJvm.sha256Of("natives/windows-x86/Pavrel.dll")).resolve("Pavrel.dll");
        assertTrue(runs.get(0).stderr().contains("the copy " + x86 + " of the native bundled for windows-x86: the JVM"
                + " could not load it: "), runs.get(0)::toString);
        assertArrayEquals(ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll"), Files.readAllBytes(x86));
        assertTriedToLoad(copyIn(local), runs.get(1));
    }

    /**
     * %LOCALAPPDATA% is walked as every base folder is: one a launcher points into a folder that inherits Modify for
     * Authenticated Users, as every folder made directly in C:\\ does, is refused, and one the JDK cannot take as a
     * path is skipped, naming it; the fallback loads. The folders the loader makes are the user's and the
     * administrators' alone, whatever their parent passes on.
     */
    @Test
    void theCacheFolderIsWalkedAndWhatTheLoaderMakesIsPrivate() throws Exception {
        Path drive = driveRoot();
        Path apps = Files.createDirectories(drive.resolve("Apps/Local"));
        List<Run> runs = ForkedJvm.runAll(List.of(
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.debug=true").environment("LOCALAPPDATA", apps.toString()),
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.debug=true").environment("LOCALAPPDATA", profile
                        + "/AppData/Lo|cal")));
        for (Run run : runs) {
            assertTriedToLoad(copyIn(fallback()), run);
        }
        assertTrue(runs.get(0).stderr().contains(": " + drive.resolve("Apps") + " lets " + AUTHENTICATED + " delete or"
                + " rename it: they could replace the library\n"), runs.get(0)::toString);
        assertTrue(runs.get(1).stderr().contains("pavrel: the user's cache folder, for the native bundled for"
                + " windows-x86_64: LOCALAPPDATA=" + profile + "/AppData/Lo|cal is no path this JVM can take: Illegal char"
                + " <|> at "), runs.get(1)::toString);
        assertEquals(Set.of(), filesIn(apps), "nothing is made where others could replace it");
        List<AclEntry> mine = List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, TRUSTED_INSTALLER, FULL,
                FILE_INHERIT, DIRECTORY_INHERIT), entry(ALLOW, userName, FULL, FILE_INHERIT, DIRECTORY_INHERIT));
        for (Path made : List.of(fallback(), copyIn(fallback()).getParent())) {
            assertEquals(Set.copyOf(mine), Set.copyOf(WindowsAcls.aclKept(made)), made::toString);
        }
    }

    /**
     * A folder to be made where its parent passes on Modify to Authenticated Users, as C:\\ does, would let any of them
     * open a handle to it, and keep it, before it is made private: it is not made, and the error says why. One already
     * there, the user's alone, is used whatever its parent passes on.
     */
    @Test
    void noFolderIsMadeWhereItsParentWouldOpenItToOthers() throws Exception {
        Path drive = driveRoot();
        Run run = windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + drive.resolve("pavrel")).run();
        assertRefused(drive + " passes on to the folders made in it a right for " + AUTHENTICATED + " to delete or rename"
                + " it, which a handle opened at once keeps after this loader has made the folder its own: make the"
                + " folder yourself, take that right away from it (its Properties, Security), and name it, or "
                + WAYS_AROUND, run);
        assertFalse(Files.exists(drive.resolve("pavrel")), "no folder is made there, not for an instant");
        Path usersOwn = folder(temp.relativize(copyIn(drive).getParent()).toString(), user, "rwx------");
        WindowsAcls.give(usersOwn, userName, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, userName, FULL,
                FILE_INHERIT, DIRECTORY_INHERIT)));
        assertTriedToLoad(copyIn(drive), windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + drive).run());
    }

    /**
     * One account, elevated or not: run elevated (as root here, whose files show as Administrators'), its token is still
     * the user's. Each run uses the copy the other made, in either order.
     */
    @Test
    void elevatedAndNotElevatedRunsOfOneAccountUseEachOthersCopy() throws Exception {
        Path local = profile.resolve("AppData/Local/pavrel");
        String elevated = "-Dpavrel.test.windows.root=" + ADMINISTRATORS;
        // The token's user is known by its SID, however the JDK reads its name: right, misread, misread as another
        // account's, or not at all.
        for (String tokenName : List.of(userName, IVAN_MISREAD, Integer.toString(user + 1), NAMELESS)) {
            for (boolean elevatedFirst : List.of(true, false)) {
                // Access denied for a moment, as while a virus scanner holds the new copy: its own, tried again.
                ForkedJvm first = windowsJvmAs(elevatedFirst ? 0 : user, tokenName, "17", null, "C.UTF-8", elevated,
                        "-Dpavrel.debug=true").environment("LD_PRELOAD", refusedFiles().toString())
                        .environment("PAVREL_TEST_RENAME_ERROR", "EACCES")
                        .environment("PAVREL_TEST_RENAME_REFUSALS", "1");
                Run made = first.through("sh", "-c", "umask 000 && exec \"$@\"", "sh").run();
                assertTriedToLoad(copyIn(local), made);
                assertTrue(made.stderr().contains("written from the jar's"), made::toString);
                Path copy = copyIn(local);
                assertEquals(elevatedFirst ? 0 : user, Files.getAttribute(copy.getParent(), "unix:uid"), "who made it");
                Run used = windowsJvmAs(elevatedFirst ? user : 0, tokenName, "17", null, "C.UTF-8", elevated,
                        "-Dpavrel.debug=true").run();
                assertTriedToLoad(copy, used);
                assertTrue(used.stderr().contains(": it matches the jar's /natives/windows-x86_64/Pavrel.dll\n"),
                        used::toString);
                deleteAll(local);
            }
        }
        // Elevated, with a profile whose ACL does not name the user, the token's name does.
        assertTriedToLoad(copyIn(local), windowsJvmAs(0, userName, "17", null, "C.UTF-8", elevated,
                "-Duser.home=" + temp.resolve("Windows")).run());
        // Elevated, with the name misread, the user's own folder under the profile is the user's.
        Path games = folder("Users/Иван/Games", user, "rwx------");
        assertTriedToLoad(copyIn(games), windowsJvmAs(0, IVAN_MISREAD, "17", null, "C.UTF-8", elevated,
                "-Dpavrel.native.dir=" + games).run());
    }

    /**
     * A token whose user is none the JDK can find (a domain account with no controller to ask, say), or whose SID the
     * JDK does not show, is unknown, not fatal: the owner of the files the JVM makes decides who the user is, and the
     * trace says why, once, though a Pavrel.dll on PATH is checked before the copy; one whose SID that owner has is known.
     */
    @Test
    void anUnknownTokenLeavesItToTheFilesMade() throws Exception {
        Path tools = folder("Tools", 0, "rwxr-xr-x");
        WindowsAcls.give(tools, ADMINISTRATORS, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, USERS, READ,
                FILE_INHERIT, DIRECTORY_INHERIT), entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT)));
        Files.write(tools.resolve("Pavrel.dll"), ForkedJvm.jarEntry(DLL));
        Object[][] cases = {  // the JVM, what its trace says of the token
            {windowsJvmAs(user, NAMELESS, "17", null, "C.UTF-8", "-Djava.library.path=" + tools,
                    "-Dpavrel.test.windows.token.sid=S-1-5-21-9-9-9-1001", "-Dpavrel.debug=true"), "this process's"
                    + " user, S-1-5-21-9-9-9-1001, is neither the owner of the files it makes, nor found by its name or"
                    + " in the permissions of its profile: who it is, the files it makes tell"},
            {windowsJvmAs(user, null, "17", null, "C.UTF-8", "--patch-module", "jdk.security.auth="
                    + fixture.resolve("token"), "-Dpavrel.debug=true"), "the JDK shows no SID for this process's user:"
                    + " who it is, the files it makes tell"},
            // No token at all: this JDK's NTSystem, here on Linux, has no native code to read one.
            {windowsJvmAs(user, null, "17", null, "C.UTF-8", "-Dpavrel.debug=true"), "this process's user is unknown"
                    + " (java.lang.reflect.InvocationTargetException): who it is, the files it makes tell"},
            // Known, as the owner of the files it makes, though neither its name nor its profile tell: nothing to say.
            {windowsJvmAs(user, NAMELESS, "17", null, "C.UTF-8", "-Duser.home=" + temp.resolve("Windows"),
                    "-Dpavrel.debug=true"), null},
        };
        for (Object[] c : cases) {
            Run run = ((ForkedJvm) c[0]).run();
            assertTriedToLoad(copyIn(profile.resolve("AppData/Local/pavrel")), run);
            String said = c[1] != null ? (String) c[1] : "this process's user";
            assertEquals(c[1] != null ? 1 : 0, run.stderr().split(Pattern.quote(said), -1).length - 1, run::toString);
        }
    }

    /**
     * A domain account is found by its domain and name, as the token gives them: its name alone may name a local
     * account of the same name, another user.
     */
    @Test
    void aDomainAccountIsFoundByItsDomainAndName() throws Exception {
        Path theirs = folder("theirs", 0, "rwxr-xr-x");
        WindowsAcls.give(theirs, "PC\\olga", List.of(entry(ALLOW, "PC\\olga", FULL), entry(ALLOW, EVERYONE, READ)));
        assertRefused(theirs + " belongs to PC\\olga, not to CORP\\" + userName + ", the user this JVM runs as",
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.test.windows.token.domain=CORP",
                        "-Dpavrel.test.windows.token.sid=" + WindowsAcls.sidOf("CORP\\" + userName),
                        "-Dpavrel.native.dir=" + theirs).run());
    }

    /**
     * Who administers the system, System32 tells: where SystemRoot is unset, windir names it; where neither is, as
     * with an environment a service wrapper cleared, the JDK's library path, which has it from Windows.
     */
    @Test
    void system32IsFoundWithoutSystemRoot() throws Exception {
        Path windows = temp.resolve("Windows");
        String bin = Path.of(System.getProperty("java.home"), "bin").toString();
        String libraryPath = "-Djava.library.path=" + String.join(":", bin, windows.resolve("System32").toString(),
                windows.toString(), ".");
        Path local = profile.resolve("AppData/Local/pavrel");
        assertTriedToLoad(copyIn(local), windowsJvm("17", null, "C.UTF-8").environment("SystemRoot", null)
                .environment("windir", windows.toString()).run());
        assertTriedToLoad(copyIn(local), windowsJvm("17", null, "C.UTF-8", libraryPath)
                .environment("SystemRoot", null).run());
        assertRefused("neither SystemRoot, nor windir, nor java.library.path names System32, which tells who"
                + " administers this system", windowsJvm("17", null, "C.UTF-8", "-Djava.library.path=" + String.join(
                ":", windows.toString(), windows.resolve("System32").toString())).environment("SystemRoot", null).run());
    }

    /**
     * Where the JDK shows no token, and %ProgramData% lets no one create files, or is not named, nothing tells who the
     * user is; with a token, the token does.
     */
    @Test
    void withNoTokenAndAProgramDataUsersCannotWriteTheErrorSaysSo() throws Exception {
        Files.setPosixFilePermissions(programData, PosixFilePermissions.fromString("rwxr-xr-x"));
        assertRefused("could not make a file in " + programData + " (Permission denied), which would tell which user"
                + " this JVM runs as: " + programData + " must let users create files, as Windows sets it up: where it"
                + " cannot, name the library with -Dpavrel.library.path=FILE.",
                windowsJvmAs(user, null, "17", null, "C.UTF-8").run());
        assertTriedToLoad(copyIn(profile.resolve("AppData/Local/pavrel")), windowsJvm("17", null, "C.UTF-8").run());
        assertRefused("ProgramData names no folder, where a file made would tell which user this JVM runs as",
                windowsJvmAs(user, null, "17", null, "C.UTF-8").environment("ProgramData", null).run());
        assertTriedToLoad(copyIn(profile.resolve("AppData/Local/pavrel")), windowsJvm("17", null, "C.UTF-8")
                .environment("ProgramData", null).run());
    }

    /** A folder as C:\\ is, which passes on Modify to Authenticated Users: TEMP/drive. */
    private Path driveRoot() throws IOException {
        Path drive = folder("drive", 0, "rwxrwxrwx");
        WindowsAcls.give(drive, TRUSTED_INSTALLER, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, CREATOR_OWNER_GENERIC,
                entry(ALLOW, USERS, READ, FILE_INHERIT, DIRECTORY_INHERIT),
                entry(ALLOW, AUTHENTICATED, EnumSet.of(AclEntryPermission.APPEND_DATA)),
                entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT, INHERIT_ONLY)));
        return drive;
    }

    /** %ProgramData% lets every user make folders there: a junction, a file or another user's folder in the way. */
    @Test
    void whatAnotherUserPutWhereTheFallbackShouldBeIsNamedNeverUsed() throws Exception {
        Path theirs = folder("theirs", 0, "rwxrwxrwx");
        Object[][] cases = {  // what is put in place of pavrel-ID, what the error says of it
            {"junction", " is a junction or a link, where this loader's folder should be: the library could be loaded"
                    + " from elsewhere than checked: "},
            {"file", " is a file owned by PC\\olga, where a folder should be: ask an administrator to remove it, or "
                    + WAYS_AROUND},
            {"folder", " belongs to PC\\olga, not to " + userName + ", the user this JVM runs as: another user made it"
                    + " where this loader's folder should be: ask an administrator to remove it, or " + WAYS_AROUND},
        };
        for (Object[] c : cases) {
            switch ((String) c[0]) {
                case "junction" -> Files.createSymbolicLink(fallback(), theirs);
                case "file" -> Files.writeString(fallback(), "");
                default -> Files.createDirectory(fallback());
            }
            if (!c[0].equals("junction")) {
                WindowsAcls.give(fallback(), "PC\\olga", List.of(entry(ALLOW, "PC\\olga", FULL)));
            }
            assertRefused(fallback() + (String) c[1], windowsJvm("11", "Cp1252", "C.UTF-8").run());
            assertEquals(Set.of(), filesIn(theirs), "nothing is made where another user could change it");
            deleteAll(fallback());
        }
    }

    /**
     * A folder named with pavrel.native.dir, held to the same checks: one made in C:\, which every authenticated user
     * may modify; one whose copy this user made running elevated, Administrators' now, which loads as it is, but cannot
     * be replaced without elevation; one holding another user's Pavrel.dll, which is replaced; and a link of this
     * user's own, as mklink /D makes, followed to the folder it leads to.
     */
    @Test
    void aFolderNamedIsTrustedOnlyWhereNoOneElseCanChangeIt() throws Exception {
        Path linked = folder("linked", user, "rwx------");
        Path links = folder("links", user, "rwx------");  // the link gets what its folder passes on, as on Windows
        WindowsAcls.give(links, userName, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, userName, FULL,
                FILE_INHERIT, DIRECTORY_INHERIT)));
        Path link = Files.createSymbolicLink(links.resolve("games"), linked);
        Files.setAttribute(link, "unix:uid", user, LinkOption.NOFOLLOW_LINKS);
        Run throughLink = windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + link).run();
        assertTriedToLoad(copyIn(link), throughLink);
        assertTrue(throughLink.stderr().contains("could not load it: " + copyIn(linked) + ": "), throughLink::toString);

        Path theirs = folder("theirs", 0, "rwxr-xr-x");
        WindowsAcls.give(theirs, "PC\\olga", List.of(entry(ALLOW, "PC\\olga", FULL), entry(ALLOW, EVERYONE, READ)));
        assertRefused(theirs + " belongs to PC\\olga, not to " + userName + ", the user this JVM runs as: its owner could"
                + " replace the library in it: " + WAYS_AROUND, windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir="
                + theirs).run());
        assertEquals(Set.of(), filesIn(theirs));

        Path games = folder("Games", user, "rwx------");
        WindowsAcls.give(games, userName, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, AUTHENTICATED,
                EnumSet.of(AclEntryPermission.DELETE, AclEntryPermission.WRITE_DATA), FILE_INHERIT, DIRECTORY_INHERIT)));
        assertRefused(games + " lets " + AUTHENTICATED + " delete or rename it: they could replace the library: take"
                + " that right away (the folder's Properties, Security), or " + WAYS_AROUND,
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + games).run());
        assertEquals(Set.of(), filesIn(games));

        Path elevated = folder("elevated", user, "rwx------");
        Path madeElevated = copyIn(elevated);
        folder(temp.relativize(madeElevated.getParent()).toString(), 0, "rwxr-xr-x");
        List<AclEntry> administrators = List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, userName, READ,
                FILE_INHERIT, DIRECTORY_INHERIT));
        WindowsAcls.give(madeElevated.getParent(), ADMINISTRATORS, administrators);
        Files.write(madeElevated, ForkedJvm.jarEntry(DLL));
        WindowsAcls.give(madeElevated, ADMINISTRATORS, administrators);
        assertTriedToLoad(madeElevated, windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + elevated).run());
        Files.write(madeElevated, "changed".getBytes());
        assertRefused(madeElevated + " belongs to " + ADMINISTRATORS + ", not to " + userName + ": a program"
                + " running elevated (as administrator) made it, and this one, not elevated, may not change it: remove it"
                + " from a command prompt run as administrator, or " + WAYS_AROUND,
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + elevated).run());
        // Its folder alone, the copy not written yet, as where the elevated run was stopped.
        Path folderElevated = folder("folder-elevated", user, "rwx------");
        Path emptyElevated = copyIn(folderElevated).getParent();
        folder(temp.relativize(emptyElevated).toString(), 0, "rwxr-xr-x");
        WindowsAcls.give(emptyElevated, ADMINISTRATORS, administrators);
        assertRefused(emptyElevated + " belongs to " + ADMINISTRATORS + ", not to " + userName + ": a program running"
                + " elevated (as administrator) made it, and this one, not elevated, may not change it: remove it from a"
                + " command prompt run as administrator, or " + WAYS_AROUND,
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + folderElevated).run());

        Path squatted = folder("squatted", user, "rwx------");
        Path theirCopy = copyIn(squatted);
        folder(temp.relativize(theirCopy.getParent()).toString(), user, "rwx------");
        Files.write(theirCopy, ForkedJvm.jarEntry(DLL));  // the very bytes, another user's, who may change its ACL
        WindowsAcls.give(theirCopy, "PC\\olga", List.of(entry(ALLOW, EVERYONE, READ)));
        assertTriedToLoad(theirCopy, windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + squatted).run());
        assertNull(WindowsAcls.ownerGiven(theirCopy), "the copy is written anew, the user's");

        // Where Windows refuses to replace it, another user's copy is named at once, not tried again for a second.
        Files.writeString(theirCopy, "another user's");
        WindowsAcls.give(theirCopy, "PC\\olga", List.of(entry(ALLOW, "PC\\olga", FULL), entry(ALLOW, EVERYONE, READ)));
        Path refusedFiles = refusedFiles();
        Run refused = windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + squatted)
                .environment("LD_PRELOAD", refusedFiles.toString()).environment("PAVREL_TEST_RENAME_ERROR", "EACCES")
                .environment("PAVREL_TEST_RENAME_REFUSALS", "-1").run();
        assertRefused(theirCopy + " belongs to PC\\olga, who made it where this loader's copy should be: ask an"
                + " administrator to remove it, or " + WAYS_AROUND, refused);
        assertEquals(1, refused.stderr().lines().filter(line -> line.startsWith("refused_files: refused")).count(),
                refused::toString);

        // Access denied, or a sharing violation (a bare FileSystemException, as EBUSY gives here), for a moment, as
        // while a virus scanner holds the new copy, is tried again.
        for (String error : List.of("EACCES", "EBUSY")) {
            Path scanned = folder("scanned-" + error, user, "rwx------");
            Run retried = windowsJvm("17", null, "C.UTF-8", "-Dpavrel.native.dir=" + scanned)
                    .environment("LD_PRELOAD", refusedFiles.toString()).environment("PAVREL_TEST_RENAME_ERROR", error)
                    .environment("PAVREL_TEST_RENAME_REFUSALS", "2").run();
            assertTriedToLoad(copyIn(scanned), retried);
            assertEquals(2, retried.stderr().lines().filter(line -> line.startsWith("refused_files: refused")).count(),
                    retried::toString);
        }
    }

    /**
     * java.library.path holds every folder on PATH: a Pavrel.dll in one made directly under C:\\, as installers make the
     * folder they put on PATH, which inherits Modify for Authenticated Users, is skipped, naming it and why, and the
     * bundled native's copy is used; one in a folder only administrators may change is loaded as it is (here the JVM,
     * a Linux one, cannot load a DLL, and says so).
     */
    @Test
    void aPavrelDllOnPathIsLoadedOnlyWhereNoOtherUserCanChangeIt() throws Exception {
        Path tools = folder("Tools", 0, "rwxr-xr-x");
        WindowsAcls.give(tools, ADMINISTRATORS, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, USERS, READ,
                FILE_INHERIT, DIRECTORY_INHERIT), entry(ALLOW, AUTHENTICATED, MODIFY, FILE_INHERIT, DIRECTORY_INHERIT)));
        Path application = folder("Program Files/Application", 0, "rwxr-xr-x");
        WindowsAcls.give(application, TRUSTED_INSTALLER, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, USERS,
                READ, FILE_INHERIT, DIRECTORY_INHERIT)));
        for (Path folder : List.of(tools, application)) {
            Files.write(folder.resolve("Pavrel.dll"), ForkedJvm.jarEntry(DLL));
        }
        Path local = profile.resolve("AppData/Local/pavrel");
        List<Run> runs = ForkedJvm.runAll(List.of(
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.debug=true", "-Djava.library.path=" + tools),
                windowsJvm("17", null, "C.UTF-8", "-Dpavrel.debug=true", "-Djava.library.path=" + application)));
        assertTriedToLoad(copyIn(local), runs.get(0));
        assertTrue(runs.get(0).stderr().contains("pavrel: java.library.path=" + tools + ": skipped "
                + tools.resolve("Pavrel.dll") + ": " + tools + " lets " + AUTHENTICATED + " delete or rename it: they could"
                + " replace the library\n"), runs.get(0)::toString);
        assertTriedToLoad(copyIn(local), runs.get(1));
        assertTrue(runs.get(1).stderr().contains("pavrel: java.library.path=" + application + ": "
                + application.resolve("Pavrel.dll") + ": "), runs.get(1)::toString);
        assertFalse(runs.get(1).stderr().contains("skipped"), runs.get(1)::toString);
    }

    /**
     * A 32-bit JVM binds the stdcall-decorated names: a Pavrel.dll on PATH exporting one of them undecorated, as an
     * older build did, is not Pavrel's to it, and is skipped before any of its code could run.
     */
    @Test
    void aPavrelDllWithoutTheDecoratedNativesIsSkippedUnloaded() throws Exception {
        Path application = folder("Program Files (x86)/Application", 0, "rwxr-xr-x");
        WindowsAcls.give(application, TRUSTED_INSTALLER, List.of(SYSTEM_FULL, ADMINISTRATORS_FULL, entry(ALLOW, USERS,
                READ, FILE_INHERIT, DIRECTORY_INHERIT)));
        String x86 = new String(ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll"), StandardCharsets.ISO_8859_1);
        Files.write(application.resolve("Pavrel.dll"), x86.replace("Millis@8", "Millis_8")
                .getBytes(StandardCharsets.ISO_8859_1));
        Run run = windowsJvm("1.8", null, "C.UTF-8", "-Dos.arch=x86", "-Dpavrel.debug=true",
                "-Djava.library.path=" + application).run();
        assertTrue(run.stderr().contains("pavrel: java.library.path=" + application + ": skipped "
                + application.resolve("Pavrel.dll") + ": it exports no"
                + " _Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis@8: it is not Pavrel's library\n"),
                run::toString);
        assertTrue(run.stderr().contains("the native bundled for windows-x86"), run::toString);
    }

    /** The library that refuses renames and removals, where the user may read it. */
    private Path refusedFiles() throws IOException {
        Path copy = fixture.resolve("refused_files.so");
        return Files.exists(copy) ? copy : Files.copy(Path.of(System.getProperty("pavrel.test.refused.files")), copy);
    }

    private static List<String> filesInTop(Path folder) throws IOException {
        try (Stream<Path> files = Files.list(folder)) {
            return files.map(path -> path.getFileName().toString()).toList();
        }
    }

    private static void deleteAll(Path path) throws IOException {
        if (Files.isSymbolicLink(path) || Files.isRegularFile(path)) {
            Files.delete(path);
        } else if (Files.exists(path)) {
            try (Stream<Path> paths = Files.walk(path)) {
                for (Path inside : paths.sorted((a, b) -> b.compareTo(a)).toList()) {
                    Files.delete(inside);
                }
            }
        }
    }
}
