package com.ulvarn.kethra.mc.bench;

import com.ulvarn.kethra.mc.impl.Pavrel;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * What one call costs: {@code _timeStampMillis()} against the JNI floor ({@code _sleep(0)}, an empty
 * native returning a long) and the JDK's own clock reads, then {@code _timeStampMillis()} from 1, 2,
 * 4 ... threads at once.
 *
 * <p>Every measurement runs in several forked JVMs. In each, a benchmark's loop is warmed up until
 * its iteration times settle (the JIT has compiled it), then measured for several iterations. Every
 * result is summed into a checksum that is printed, so no call is dead code. The parent reports the
 * median and the min-max over all forks' iterations.
 *
 * <p>usage: PavrelBenchmark [--smoke] RESULTS.tsv
 */
public final class PavrelBenchmark {
    record Settings(int forks, int warmupMin, int warmupMax, int iterations, long iterationNanos, double settledSpread) {}

    private static final Settings FULL = new Settings(3, 5, 40, 10, 200_000_000L, 0.02);
    private static final Settings SMOKE = new Settings(1, 1, 2, 2, 5_000_000L, 1.0);
    private static final int CALLS_PER_CHECK = 1 << 12;  // threads look at the stop flag this often

    interface Loop {
        long run(int calls);
    }

    private static final Map<String, Loop> SINGLE_THREAD = new LinkedHashMap<>();

    static {
        SINGLE_THREAD.put("Pavrel._timeStampMillis()", PavrelBenchmark::timeStampMillis);
        SINGLE_THREAD.put("Pavrel._sleep(0)", PavrelBenchmark::sleepZero);
        SINGLE_THREAD.put("System.nanoTime()", PavrelBenchmark::nanoTime);
        SINGLE_THREAD.put("System.currentTimeMillis()", PavrelBenchmark::currentTimeMillis);
    }

    // One loop per benchmark, so each call site is compiled on its own.
    static long timeStampMillis(int calls) {
        long sum = 0;
        for (int i = 0; i < calls; i++) {
            sum += Pavrel._timeStampMillis();
        }
        return sum;
    }

    static long sleepZero(int calls) {
        long sum = 0;
        for (int i = 0; i < calls; i++) {
            sum += Pavrel._sleep(0);
        }
        return sum;
    }

    static long nanoTime(int calls) {
        long sum = 0;
        for (int i = 0; i < calls; i++) {
            sum += System.nanoTime();
        }
        return sum;
    }

    static long currentTimeMillis(int calls) {
        long sum = 0;
        for (int i = 0; i < calls; i++) {
            sum += System.currentTimeMillis();
        }
        return sum;
    }

    private static long checksum;

    public static void main(String[] args) throws Exception {
        boolean smoke = args[0].equals("--smoke");
        Settings settings = smoke ? SMOKE : FULL;
        if (args[args.length - 1].equals("--fork")) {
            runFork(settings);
        } else {
            runForks(settings, smoke, Path.of(args[args.length - 1]));
        }
    }

    // --- parent: forks, collects each fork's iterations, reports median and min-max

    private static void runForks(Settings settings, boolean smoke, Path results) throws Exception {
        Map<String, List<Double>> samples = new LinkedHashMap<>();
        for (int fork = 1; fork <= settings.forks(); fork++) {
            List<String> command = new ArrayList<>(List.of(ProcessHandle.current().info().command().orElseThrow(),
                    "-cp", System.getProperty("java.class.path"), PavrelBenchmark.class.getName()));
            if (smoke) {
                command.add("--smoke");
            }
            command.add("--fork");
            Process child = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
            String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (child.waitFor() != 0) {
                throw new IllegalStateException("fork " + fork + " failed:\n" + output);
            }
            for (String line : output.lines().toList()) {
                String[] fields = line.split("\t");
                if (fields[0].equals("sample")) {
                    samples.computeIfAbsent(fields[1] + "\t" + fields[2], k -> new ArrayList<>()).add(Double.parseDouble(fields[3]));
                } else {
                    System.out.println("fork " + fork + ": " + line);
                }
            }
        }
        try (PrintStream out = new PrintStream(Files.newOutputStream(results), true, StandardCharsets.UTF_8)) {
            out.println("benchmark\tunit\tmedian\tmin\tmax\tsamples");
            System.out.printf("%-32s %-14s %12s %12s %12s%n", "benchmark", "unit", "median", "min", "max");
            for (Map.Entry<String, List<Double>> entry : samples.entrySet()) {
                double[] values = entry.getValue().stream().mapToDouble(Double::doubleValue).sorted().toArray();
                double median = values.length % 2 == 1 ? values[values.length / 2]
                        : (values[values.length / 2 - 1] + values[values.length / 2]) / 2;
                String[] key = entry.getKey().split("\t");
                out.printf("%s\t%s\t%.4f\t%.4f\t%.4f\t%d%n", key[0], key[1], median, values[0], values[values.length - 1], values.length);
                System.out.printf("%-32s %-14s %12.3f %12.3f %12.3f%n", key[0], key[1], median, values[0], values[values.length - 1]);
            }
        }
    }

    // --- fork: warm up, measure, print one line per measured iteration

    private static void runFork(Settings settings) throws Exception {
        for (Map.Entry<String, Loop> benchmark : SINGLE_THREAD.entrySet()) {
            Loop loop = benchmark.getValue();
            int calls = callsPerIteration(loop, settings.iterationNanos());
            warmUp(loop, calls, settings);
            for (int iteration = 0; iteration < settings.iterations(); iteration++) {
                System.out.printf("sample\t%s\tns/call\t%.4f%n", benchmark.getKey(), nanosPerCall(loop, calls));
            }
        }
        int cores = Runtime.getRuntime().availableProcessors();
        for (int threads : threadCounts(cores)) {
            for (int iteration = 0; iteration < settings.iterations(); iteration++) {
                double callsPerSecond = callsPerSecond(threads, settings.iterationNanos());
                System.out.printf("sample\t%d threads\tcalls/s\t%.1f%n", threads, callsPerSecond);
            }
        }
        System.out.println("checksum " + checksum + ", cores " + cores);
    }

    private static int callsPerIteration(Loop loop, long iterationNanos) {
        int calls = 1_000;
        long elapsed;
        do {
            calls *= 2;
            long start = System.nanoTime();
            checksum += loop.run(calls);
            elapsed = System.nanoTime() - start;
        } while (elapsed < iterationNanos / 4 && calls < (1 << 29));
        return (int) Math.min(Integer.MAX_VALUE, (long) calls * iterationNanos / Math.max(elapsed, 1));
    }

    /** Runs iterations until three in a row lie within the settled spread of each other. */
    private static void warmUp(Loop loop, int calls, Settings settings) {
        double[] recent = new double[3];
        for (int iteration = 0; iteration < settings.warmupMax(); iteration++) {
            recent[iteration % 3] = nanosPerCall(loop, calls);
            if (iteration + 1 >= Math.max(settings.warmupMin(), 3)) {
                double[] sorted = recent.clone();
                Arrays.sort(sorted);
                if (sorted[2] - sorted[0] <= settings.settledSpread() * sorted[0]) {
                    return;
                }
            }
        }
    }

    private static double nanosPerCall(Loop loop, int calls) {
        long start = System.nanoTime();
        checksum += loop.run(calls);
        return (double) (System.nanoTime() - start) / calls;
    }

    private static List<Integer> threadCounts(int cores) {
        List<Integer> counts = new ArrayList<>();
        for (int threads = 1; threads < cores; threads *= 2) {
            counts.add(threads);
        }
        counts.add(cores);
        return counts;
    }

    /** All threads call _timeStampMillis() for one iteration's time; the aggregate rate. */
    private static double callsPerSecond(int threads, long iterationNanos) throws Exception {
        AtomicBoolean stop = new AtomicBoolean();
        CyclicBarrier start = new CyclicBarrier(threads + 1);
        long[] calls = new long[threads];
        long[] sums = new long[threads];
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            int worker = t;
            workers.add(new Thread(() -> {
                try {
                    start.await();
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
                long count = 0;
                long sum = 0;
                while (!stop.get()) {
                    sum += timeStampMillis(CALLS_PER_CHECK);
                    count += CALLS_PER_CHECK;
                }
                calls[worker] = count;
                sums[worker] = sum;
            }));
        }
        workers.forEach(Thread::start);
        start.await();
        long began = System.nanoTime();
        Thread.sleep(iterationNanos / 1_000_000);
        stop.set(true);
        for (Thread worker : workers) {
            worker.join();
        }
        long elapsed = System.nanoTime() - began;
        checksum += Arrays.stream(sums).sum();
        return Arrays.stream(calls).sum() * 1e9 / elapsed;
    }

    private PavrelBenchmark() {}
}
