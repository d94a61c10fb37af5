package com.ulvarn.kethra.mc.bench;

import com.ulvarn.kethra.mc.impl.Pavrel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * What the first call costs along each way of loading the native: from just before the program first touches
 * {@code Pavrel} to the return of its first {@code _timeStampMillis()}, so loading the class, finding and loading the
 * library, and the call. Every sample is a fresh JVM; the routes take turns, so a slower spell of the machine falls on
 * all of them alike. Prints one line per sample: "sample", the route, "ms", the cost.
 *
 * <p>usage: StartupBenchmark [--smoke] LIBPAVREL.SO
 */
public final class StartupBenchmark {
    private static final int SAMPLES = 21;
    private static final int SMOKE_SAMPLES = 2;
    private static final String FIRST_CALL = "--first-call";
    private static final long NANOS_PER_MILLI = 1_000_000;

    public static void main(String[] args) throws Exception {
        if (args[0].equals(FIRST_CALL)) {
            firstCall();
            return;
        }
        int samples = args[0].equals("--smoke") ? SMOKE_SAMPLES : SAMPLES;
        Path library = Path.of(args[args.length - 1]).toAbsolutePath();
        Path folders = Files.createTempDirectory("pavrel-startup");
        try {
            measure(samples, library, folders);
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

    private static void measure(int samples, Path library, Path folders) throws Exception {
        Path reused = folders.resolve("reused");
        fork("-Dpavrel.native.dir=" + reused);  // writes the copy the reused route then finds
        for (int sample = 0; sample < samples; sample++) {
            Map<String, String> routes = new LinkedHashMap<>();
            routes.put("java.library.path", "-Djava.library.path=" + library.getParent());
            routes.put("pavrel.library.path", "-Dpavrel.library.path=" + library);
            routes.put("bundled copy, first extraction", "-Dpavrel.native.dir=" + folders.resolve("first" + sample));
            routes.put("bundled copy, reused", "-Dpavrel.native.dir=" + reused);
            for (Map.Entry<String, String> route : routes.entrySet()) {
                System.out.printf("sample\t%s\tms\t%.4f%n", route.getKey(), fork(route.getValue()) / 1e6);
            }
        }
    }

    /** Runs the first call in a fresh JVM with the ROUTE's property; its cost in nanoseconds. */
    private static long fork(String route) throws Exception {
        Process jvm = new ProcessBuilder(ProcessHandle.current().info().command().orElseThrow(),
                "--enable-native-access=ALL-UNNAMED", route, "-cp", System.getProperty("java.class.path"),
                StartupBenchmark.class.getName(), FIRST_CALL).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        String output = new String(jvm.getInputStream().readAllBytes(), StandardCharsets.UTF_8).strip();
        if (jvm.waitFor() != 0) {
            throw new IllegalStateException("the first call with " + route + " failed: " + output);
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
