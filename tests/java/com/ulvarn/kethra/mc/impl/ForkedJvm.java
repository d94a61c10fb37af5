package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;
import java.util.jar.JarFile;
import java.util.stream.Collectors;
import java.util.stream.IntStream;
import java.util.stream.Stream;

/**
 * A JVM of its own for one case, as a user starts it: no java.library.path set, and the user's cache folder
 * and home inside the test's temporary folder, so no case reads or writes the real user's.
 */
final class ForkedJvm {
    static final String JAVA = ProcessHandle.current().info().command().orElseThrow();
    /** A JDK 24 or later, where installed, or "": it checks native access. */
    static final String NEWER_JAVA = System.getProperty("pavrel.test.newer.java", "");
    static final Path JAR = Path.of(System.getProperty("pavrel.test.jar"));
    static final Path LIBRARY = Path.of(System.getProperty("pavrel.test.library"));
    static final Path TESTS = Path.of(NativesCheck.class.getProtectionDomain().getCodeSource().getLocation().getPath());
    static final String NATIVES_CHECK = NativesCheck.class.getName();
    static final String LINUX_NATIVE = "natives/linux-x86_64/libPavrel.so";

    record Run(int exitCode, String stdout, String stderr) {
        @Override
        public String toString() {
            return "exit code " + exitCode + "\nstdout:\n" + stdout + "\nstderr:\n" + stderr;
        }
    }

    private final ProcessBuilder builder;
    private final Path output;

    private ForkedJvm(ProcessBuilder builder, Path output) {
        this.builder = builder;
        this.output = output;
    }

    /** JAVA with ARGUMENTS; the user's home is TEMP/home, the cache folder TEMP/cache. */
    static ForkedJvm java(String java, Path temp, String... arguments) throws IOException {
        List<String> command = new ArrayList<>(List.of(java, "-Duser.home=" + temp.resolve("home")));
        command.addAll(List.of(arguments));
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("XDG_CACHE_HOME", temp.resolve("cache").toString());
        builder.environment().remove("LOCALAPPDATA");
        return new ForkedJvm(builder, Files.createTempDirectory(temp, "output"));
    }

    /** NativesCheck with pavrel.jar on the class path, after OPTIONS. */
    static ForkedJvm nativesCheck(Path temp, String... options) throws IOException {
        List<String> arguments = new ArrayList<>(List.of("--enable-native-access=ALL-UNNAMED"));
        arguments.addAll(List.of(options));
        arguments.addAll(List.of("-cp", JAR + ":" + TESTS, NATIVES_CHECK));
        return java(JAVA, temp, arguments.toArray(String[]::new));
    }

    /**
     * NativesCheck run as the user UID, which the passwd file need not list (setpriv, as root), from FIXTURE's copies of
     * the jars, after OPTIONS; no user.home is given, and no cache folder.
     */
    static ForkedJvm nativesCheckAs(int uid, Path temp, Path fixture, String... options) throws IOException {
        List<String> command = new ArrayList<>(List.of("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                JAVA, "--enable-native-access=ALL-UNNAMED"));
        command.addAll(List.of(options));
        command.addAll(List.of("-cp", fixture.resolve("pavrel.jar") + ":" + fixture.resolve("tests.jar"), NATIVES_CHECK));
        ProcessBuilder builder = new ProcessBuilder(command).directory(fixture.toFile());
        builder.environment().remove("XDG_CACHE_HOME");
        builder.environment().remove("LOCALAPPDATA");
        return new ForkedJvm(builder, Files.createTempDirectory(temp, "output"));
    }

    /**
     * COUNT uids in a row that the passwd file does not list: users of no name, as in containers. Where they start
     * depends on this JVM's pid, so that test runs side by side play different users, with fallback folders apart.
     */
    static int[] unlistedUids(int count) throws IOException {
        Set<Integer> listed;
        try (Stream<String> passwd = Files.lines(Path.of("/etc/passwd"))) {
            listed = passwd.map(line -> Integer.valueOf(line.split(":")[2])).collect(Collectors.toSet());
        }
        int first = 60001 + (int) (ProcessHandle.current().pid() % 1000) * 4;
        while (IntStream.range(first, first + count).anyMatch(listed::contains)) {
            first += count;
        }
        return IntStream.range(first, first + count).toArray();
    }

    /** FOLDER/fixture, with copies of the jars that any user can read, down a path any user can search. */
    static Path fixtureForAnyUser(Path temp) throws IOException {
        Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path fixture = Files.createDirectory(temp.resolve("fixture"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwxr-xr-x")));
        for (Path jar : List.of(JAR, TESTS)) {
            Path copy = Files.copy(jar, fixture.resolve(jar.equals(JAR) ? "pavrel.jar" : "tests.jar"));
            Files.setPosixFilePermissions(copy, PosixFilePermissions.fromString("rw-r--r--"));
        }
        return fixture;
    }

    /** The copy of the bundled native for linux-x86_64 in FOLDER, named by the native's SHA-256. */
    static Path copyIn(Path folder) throws IOException {
        return folder.resolve(sha256Of(LINUX_NATIVE)).resolve("libPavrel.so");
    }

    /** The SHA-256 of the jar's entry NAME, in lower-case hexadecimal. */
    static String sha256Of(String name) throws IOException {
        try {
            return HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(jarEntry(name)));
        } catch (NoSuchAlgorithmException unavailable) {
            throw new IllegalStateException(unavailable);
        }
    }

    static byte[] jarEntry(String name) throws IOException {
        try (JarFile jar = new JarFile(JAR.toFile()); InputStream in = jar.getInputStream(jar.getEntry(name))) {
            return in.readAllBytes();
        }
    }

    ForkedJvm environment(String name, String value) {
        if (value == null) {
            builder.environment().remove(name);
        } else {
            builder.environment().put(name, value);
        }
        return this;
    }

    /** Passes ARGUMENTS to the program the JVM runs, after those it has. */
    ForkedJvm arguments(String... arguments) {
        builder.command().addAll(List.of(arguments));
        return this;
    }

    /** Runs the JVM through a PROGRAM that ends by running "$@", such as a shell script. */
    ForkedJvm through(String... program) {
        List<String> command = new ArrayList<>(List.of(program));
        command.addAll(builder.command());
        builder.command(command);
        return this;
    }

    /** Runs the JVM through a PROGRAM that ends by running the rest of its command line, as the user the JVM runs as. */
    ForkedJvm throughAsTheUser(String... program) {
        List<String> command = builder.command();
        command.addAll(command.indexOf(JAVA), List.of(program));
        return this;
    }

    /** Runs JAVA in place of the default JDK's java. */
    ForkedJvm withJava(String java) {
        List<String> command = builder.command();
        command.set(command.indexOf(JAVA), java);
        return this;
    }

    ForkedJvm in(Path directory) {
        builder.directory(directory.toFile());
        return this;
    }

    Process start() throws IOException {
        builder.redirectOutput(output.resolve("stdout").toFile()).redirectError(output.resolve("stderr").toFile());
        return builder.start();
    }

    /** Starts the JVM with its output in pipes, for the caller to read. */
    Process startPiped() throws IOException {
        return builder.start();
    }

    Run finish(Process jvm) throws IOException, InterruptedException {
        int exitCode = jvm.waitFor();
        return new Run(exitCode, Files.readString(output.resolve("stdout")), Files.readString(output.resolve("stderr")));
    }

    Run run() throws IOException, InterruptedException {
        return finish(start());
    }

    /** Runs the JVMs at once, and returns their runs in the same order. */
    static List<Run> runAll(List<ForkedJvm> jvms) throws IOException, InterruptedException {
        List<Process> started = new ArrayList<>();
        for (ForkedJvm jvm : jvms) {
            started.add(jvm.start());
        }
        List<Run> runs = new ArrayList<>();
        for (int i = 0; i < jvms.size(); i++) {
            runs.add(jvms.get(i).finish(started.get(i)));
        }
        return runs;
    }
}
