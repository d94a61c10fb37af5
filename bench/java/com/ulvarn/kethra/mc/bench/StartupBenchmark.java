package com.ulvarn.kethra.mc.bench;

import com.ulvarn.kethra.mc.impl.Pavrel;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * What the first call costs along each way of loading the native: from just before the program first touches
 * {@code Pavrel} to the return of its first {@code _timeStampMillis()}, so loading the class, finding and loading the
 * library, and the call. Every sample is a fresh JVM; the routes take turns, so a slower spell of the machine falls on
 * all of them alike. Prints one line per sample: "sample", the route, "ms", the cost.
 *
 * <p>Beneath the routes, the floor: a fresh JVM whose stand-in {@code Pavrel} class loads the same file with a bare
 * {@code System.load} (a class loaded, a library loaded, the call), with no loader at all.
 *
 * <p>Beside the routes, the JDK's own calls that each checked route cannot do without, timed alone in a fresh JVM that
 * never touches {@code Pavrel}: for a reused copy, a look for the library on {@code java.library.path} that finds none,
 * then the owner and mode of every folder from the root down to the copy; for {@code java.library.path}, the look that
 * finds it, then the owner and mode of every folder down to it, and its own. That is the least those routes can cost,
 * whatever the loader's own code.
 *
 * <p>usage: StartupBenchmark [--smoke] BARE_LOAD_JAR LIBPAVREL.SO
 */
public final class StartupBenchmark {
    private static final int SAMPLES = 21;
    private static final int SMOKE_SAMPLES = 2;
    private static final String FIRST_CALL = "--first-call";
    private static final String JDK_CHECKS = "--jdk-checks";
    private static final String JDK_LIBRARY_CHECKS = "--jdk-library-checks";
    private static final String JDK_CHECKS_ROUTE = "JDK calls a reused copy needs";
    private static final String JDK_LIBRARY_CHECKS_ROUTE = "JDK calls a checked java.library.path needs";
    private static final String BARE_LOAD_ROUTE = "bare System.load, no loader";
    private static final long NANOS_PER_MILLI = 1_000_000;

    public static void main(String[] args) throws Exception {
        if (args[0].equals(FIRST_CALL)) {
            firstCall();
            return;
        }
        if (args[0].equals(JDK_CHECKS)) {
            jdkChecks(args[1]);
            return;
        }
        if (args[0].equals(JDK_LIBRARY_CHECKS)) {
            jdkLibraryChecks();
            return;
        }
        int samples = args[0].equals("--smoke") ? SMOKE_SAMPLES : SAMPLES;
        Path bareLoadJar = Path.of(args[args.length - 2]).toAbsolutePath();
        Path library = Path.of(args[args.length - 1]).toAbsolutePath();
        Path folders = Files.createTempDirectory("pavrel-startup");
        try {
            measure(samples, bareLoadJar, library, folders);
        } finally {
            removeAll(folders);
        }
    }

    /**
     * In the forked JVM: the first call's cost in nanoseconds. Its time stamp must lie within the System.nanoTime()
     * reads around it (the same clock on Linux, with a millisecond's slack each side), or the sample is refused.
     */
    private static void firstCall() {
        long start = System.nanoTime();
        long stamp = Pavrel._timeStampMillis();
        long end = System.nanoTime();
        if (stamp < start / NANOS_PER_MILLI - 1 || stamp > end / NANOS_PER_MILLI + 1) {
            throw new IllegalStateException("first call: time stamp " + stamp + " ms outside System.nanoTime()'s ["
                    + start + ", " + end + "] ns");
        }
        System.out.println(end - start);
    }

    /**
     * In the forked JVM: the cost in nanoseconds of missing Pavrel on java.library.path, then reading the owner and mode
     * of each folder on the real path of FOLDER, as the loader's checks do.
     */
    private static void jdkChecks(String folder) throws Exception {
        long start = System.nanoTime();
        if (fileOnLibraryPath() != null) {
            throw new IllegalStateException("Pavrel found on java.library.path: the sample would measure another route");
        }
        readOwnersAndModesDownTo(Path.of(folder).toRealPath());  // the first Path sets up the file system
        long end = System.nanoTime();
        System.out.println(end - start);
    }

    /**
     * In the forked JVM: the cost in nanoseconds of finding Pavrel on java.library.path, then reading the owner and mode
     * of each folder on the real path down to it, and its own.
     */
    private static void jdkLibraryChecks() throws Exception {
        long start = System.nanoTime();
        Path found = fileOnLibraryPath();
        if (found == null) {
            throw new IllegalStateException("no Pavrel on java.library.path: the sample would measure another route");
        }
        Path real = readOwnersAndModesDownTo(found.getParent().toRealPath()).resolve(found.getFileName());
        Files.readAttributes(real, "unix:mode,uid,dev", LinkOption.NOFOLLOW_LINKS);
        long end = System.nanoTime();
        System.out.println(end - start);
    }

    /** The first libPavrel.so in the JDK's own folders and java.library.path's, as the loader looks for it; or null. */
    private static Path fileOnLibraryPath() {
        String fileName = System.mapLibraryName("Pavrel");
        for (String folders : new String[] {System.getProperty("sun.boot.library.path"),
                System.getProperty("java.library.path")}) {
            for (String folder : folders.split(File.pathSeparator, -1)) {
                File file = folder.isEmpty() ? new File(fileName) : new File(folder, fileName);
                if (file.exists()) {
                    return file.getAbsoluteFile().toPath();
                }
            }
        }
        return null;
    }

    /** Reads the owner, mode and file system of every folder from the root down to REAL, which it returns. */
    private static Path readOwnersAndModesDownTo(Path real) throws Exception {
        int folders = 0;
        for (Path path = real; path != null; path = path.getParent()) {
            if (Files.readAttributes(path, "unix:mode,uid,dev", LinkOption.NOFOLLOW_LINKS).get("mode") != null) {
                folders++;
            }
        }
        if (folders != real.getNameCount() + 1) {
            throw new IllegalStateException("read " + folders + " of the " + (real.getNameCount() + 1) + " folders of "
                    + real);
        }
        return real;
    }

    private static void measure(int samples, Path bareLoadJar, Path library, Path folders) throws Exception {
        String classPath = System.getProperty("java.class.path");
        // The stand-in Pavrel in place of pavrel.jar's, beside this benchmark's own classes.
        String bareLoadClassPath = bareLoadJar + File.pathSeparator
                + Path.of(StartupBenchmark.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Path reused = folders.resolve("reused");
        fork(classPath, List.of("-Dpavrel.native.dir=" + reused, FIRST_CALL));  // the copy the reused route finds
        Path reusedCopyFolder;
        try (var copyFolders = Files.list(reused)) {
            reusedCopyFolder = copyFolders.findFirst().orElseThrow();
        }
        for (int sample = 0; sample < samples; sample++) {
            Map<String, List<String>> routes = new LinkedHashMap<>();
            routes.put(BARE_LOAD_ROUTE, List.of("-Dpavrel.bench.library=" + library, FIRST_CALL));
            routes.put("java.library.path", List.of("-Djava.library.path=" + library.getParent(), FIRST_CALL));
            routes.put("pavrel.library.path", List.of("-Dpavrel.library.path=" + library, FIRST_CALL));
            routes.put("bundled copy, first extraction",
                    List.of("-Dpavrel.native.dir=" + folders.resolve("first" + sample), FIRST_CALL));
            routes.put("bundled copy, reused", List.of("-Dpavrel.native.dir=" + reused, FIRST_CALL));
            routes.put(JDK_CHECKS_ROUTE, List.of(JDK_CHECKS, reusedCopyFolder.toString()));
            routes.put(JDK_LIBRARY_CHECKS_ROUTE, List.of("-Djava.library.path=" + library.getParent(),
                    JDK_LIBRARY_CHECKS));
            for (Map.Entry<String, List<String>> route : routes.entrySet()) {
                long nanos = fork(route.getKey().equals(BARE_LOAD_ROUTE) ? bareLoadClassPath : classPath,
                        route.getValue());
                System.out.printf("sample\t%s\tms\t%.4f%n", route.getKey(), nanos / 1e6);
            }
        }
    }

    /**
     * Runs this class in a fresh JVM on the CLASS_PATH with the ARGUMENTS: any JVM options (those starting with -D),
     * then the mode and its own; the cost the fork prints, in nanoseconds.
     */
    private static long fork(String classPath, List<String> arguments) throws Exception {
        List<String> command = new ArrayList<>(List.of(ProcessHandle.current().info().command().orElseThrow(),
                "--enable-native-access=ALL-UNNAMED"));
        arguments.stream().filter(argument -> argument.startsWith("-D")).forEach(command::add);
        command.addAll(List.of("-cp", classPath, StartupBenchmark.class.getName()));
        arguments.stream().filter(argument -> !argument.startsWith("-D")).forEach(command::add);
        Process jvm = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String output = new String(jvm.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
        if (jvm.waitFor() != 0) {
            throw new IllegalStateException("the fork with " + arguments + " failed: " + output);
        }
        return Long.parseLong(output);
    }

    private static void removeAll(Path folder) throws Exception {
        try (var paths = Files.walk(folder)) {
            for (Path path : paths.sorted((a, b) -> b.compareTo(a)).toList()) {
                Files.delete(path);
            }
        }
    }

    private StartupBenchmark() {}
}
