package com.ulvarn.kethra.mc.bench;

import com.ulvarn.kethra.mc.impl.Pavrel;
import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.IntToLongFunction;

/**
 * One fork of the Java benchmark (bench/report.py runs several and pairs their figures fork by
 * fork): what one call costs, beside the floor it is held against, measured in the same JVM; then
 * {@code _timeStampMillis()} from 1, 2, 4 ... threads at once.
 *
 * <p>The floor: the shipped library's export with the conversion left out (the benchmark-only
 * raw-counter library), plus the conversion alone, natively; and the JNI floor {@code _sleep(0)}
 * beside {@code System.nanoTime()}. The raw-counter library is bound by a second {@link Pavrel},
 * defined by a class loader of its own, so that both exports run in this one JVM, in turn, under
 * the same conditions. Each benchmark is warmed up until its iteration times settle; then all are
 * measured in turn, round after round.
 *
 * <p>Every loop's results are checked against what they must be; a wrong one ends the fork with an
 * exception naming the benchmark, so no figure comes from a loop that did not do its work.
 *
 * <p>usage: PavrelBenchmark [--smoke] RAW_COUNTER_LIBRARY CONVERSION_CHAIN_LIBRARY
 * <br>prints: sample TAB benchmark TAB unit TAB value, one line per measured iteration
 */
public final class PavrelBenchmark {
    record Settings(int warmupMin, int warmupMax, int iterations, long iterationNanos, double settledSpread) {}

    private static final Settings FULL = new Settings(5, 40, 10, 200_000_000L, 0.02);
    private static final Settings SMOKE = new Settings(1, 2, 2, 5_000_000L, 1.0);
    private static final int CALLS_PER_CHECK = 1 << 12;  // threads look at the stop flag this often
    private static final long NANOS_PER_MILLI = 1_000_000;
    private static final double NANOSECOND_COUNTER_FREQUENCY = 1e9;  // the Linux stand-in's counter
    private static final String LIBRARY_PATH_PROPERTY = "pavrel.library.path";

    /** What each result of a loop must lie within, given System.nanoTime() read before and after it. */
    interface Expected {
        Range each(long startNanos, long endNanos);
    }

    record Range(long low, long high) {}

    record Benchmark(String name, IntToLongFunction loop, Expected expected) {}

    public static void main(String[] args) throws Exception {
        Settings settings = args[0].equals("--smoke") ? SMOKE : FULL;
        System.load(Path.of(args[args.length - 1]).toAbsolutePath().toString());
        IntToLongFunction timeStamps = new TimeStampLoop();
        timeStamps.applyAsLong(1);  // binds the shipped library before the raw-counter one is named
        List<Benchmark> benchmarks = List.of(
                new Benchmark("Pavrel._timeStampMillis()", timeStamps, PavrelBenchmark::timeStampsBetween),
                new Benchmark("raw counter through JNI", onRawCounter(args[args.length - 2]), Range::new),
                conversionChain(),
                new Benchmark("Pavrel._sleep(0)", PavrelBenchmark::sleepZero, (start, end) -> new Range(0, 0)),
                new Benchmark("System.nanoTime()", PavrelBenchmark::nanoTime, Range::new));

        int[] calls = new int[benchmarks.size()];
        for (int b = 0; b < calls.length; b++) {
            calls[b] = callsPerIteration(benchmarks.get(b), settings.iterationNanos());
            warmUp(benchmarks.get(b), calls[b], settings);
        }
        for (int iteration = 0; iteration < settings.iterations(); iteration++) {
            for (int b = 0; b < calls.length; b++) {
                System.out.printf("sample\t%s\tns/call\t%.4f%n", benchmarks.get(b).name(), nanosPerCall(benchmarks.get(b), calls[b]));
            }
        }
        for (int threads : threadCounts(Runtime.getRuntime().availableProcessors())) {
            for (int iteration = 0; iteration < settings.iterations(); iteration++) {
                double callsPerSecond = callsPerSecond(timeStamps, threads, settings.iterationNanos());
                System.out.printf("sample\t%d threads\tcalls/s\t%.1f%n", threads, callsPerSecond);
            }
        }
    }

    /**
     * The Linux stand-in counts the nanoseconds System.nanoTime() reads (CLOCK_MONOTONIC); a millisecond's
     * slack each side, since the double arithmetic may round a count at a millisecond's edge across it.
     */
    static Range timeStampsBetween(long startNanos, long endNanos) {
        return new Range(Math.floorDiv(startNanos, NANOS_PER_MILLI) - 1, Math.floorDiv(endNanos, NANOS_PER_MILLI) + 1);
    }

    /**
     * TimeStampLoop defined again, by a class loader of its own over the same class path (delegating
     * only to the platform's), so that its Pavrel is a second class, bound while the loader's path
     * property names the raw-counter library.
     */
    private static IntToLongFunction onRawCounter(String library) throws Exception {
        List<URL> classPath = new ArrayList<>();
        for (String entry : System.getProperty("java.class.path").split(File.pathSeparator)) {
            classPath.add(Path.of(entry).toUri().toURL());
        }
        ClassLoader loader = new URLClassLoader(classPath.toArray(URL[]::new), ClassLoader.getPlatformClassLoader());
        System.setProperty(LIBRARY_PATH_PROPERTY, library);
        try {
            IntToLongFunction loop = (IntToLongFunction) loader.loadClass(TimeStampLoop.class.getName())
                    .getConstructor().newInstance();
            loop.applyAsLong(1);
            return loop;
        } finally {
            System.clearProperty(LIBRARY_PATH_PROPERTY);
        }
    }

    /** A count half-way through a millisecond, so rounding cannot move it across one: its result is known. */
    private static Benchmark conversionChain() {
        long now = System.nanoTime();
        long count = now - now % NANOS_PER_MILLI + NANOS_PER_MILLI / 2;
        long expected = count / NANOS_PER_MILLI;
        return new Benchmark("conversion chain (native)",
                calls -> ConversionChain.run(count, NANOSECOND_COUNTER_FREQUENCY, expected, calls),
                (start, end) -> new Range(expected, expected));
    }

    // One loop per benchmark, so each call site is compiled on its own.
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

    private static int callsPerIteration(Benchmark benchmark, long iterationNanos) {
        int calls = 1_000;
        double nanosPerCall;
        do {
            calls *= 2;
            nanosPerCall = nanosPerCall(benchmark, calls);
        } while (nanosPerCall * calls < iterationNanos / 4.0 && calls < (1 << 29));
        return (int) Math.min(Integer.MAX_VALUE, iterationNanos / Math.max(nanosPerCall, 1e-3));
    }

    /** Runs iterations until three in a row lie within the settled spread of each other. */
    private static void warmUp(Benchmark benchmark, int calls, Settings settings) {
        double[] recent = new double[3];
        for (int iteration = 0; iteration < settings.warmupMax(); iteration++) {
            recent[iteration % 3] = nanosPerCall(benchmark, calls);
            if (iteration + 1 >= Math.max(settings.warmupMin(), 3)) {
                double[] sorted = recent.clone();
                Arrays.sort(sorted);
                if (sorted[2] - sorted[0] <= settings.settledSpread() * sorted[0]) {
                    return;
                }
            }
        }
    }

    private static double nanosPerCall(Benchmark benchmark, int calls) {
        long start = System.nanoTime();
        long sum = benchmark.loop().applyAsLong(calls);
        long end = System.nanoTime();
        expectEachWithin(benchmark.name(), sum, calls, benchmark.expected().each(start, end));
        return (double) (end - start) / calls;
    }

    /** Throws unless {@code calls} results adding up to {@code sum} (modulo 2^64) could each lie within the range. */
    static void expectEachWithin(String benchmark, long sum, long calls, Range each) {
        long excess = sum - calls * each.low();  // wraps as the sum did
        if (each.low() > each.high() || Long.compareUnsigned(excess, calls * (each.high() - each.low())) > 0) {
            throw new IllegalStateException(benchmark + ": " + calls + " results add up to " + sum
                    + " (modulo 2^64); each must lie within [" + each.low() + ", " + each.high() + "]");
        }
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
    private static double callsPerSecond(IntToLongFunction timeStamps, int threads, long iterationNanos) throws Exception {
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
                    sum += timeStamps.applyAsLong(CALLS_PER_CHECK);
                    count += CALLS_PER_CHECK;
                }
                calls[worker] = count;
                sums[worker] = sum;
            }));
        }
        long before = System.nanoTime();
        workers.forEach(Thread::start);
        start.await();
        long began = System.nanoTime();
        Thread.sleep(iterationNanos / 1_000_000);
        stop.set(true);
        for (Thread worker : workers) {
            worker.join();
        }
        long elapsed = System.nanoTime() - began;
        Range each = timeStampsBetween(before, System.nanoTime());
        for (int t = 0; t < threads; t++) {
            expectEachWithin(threads + " threads", sums[t], calls[t], each);
        }
        return Arrays.stream(calls).sum() * 1e9 / elapsed;
    }

    private PavrelBenchmark() {}
}
