package com.ulvarn.kethra.mc.impl;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.locks.LockSupport;

/**
 * Run in a JVM of its own: calls all four natives, then prints which Pavrel file the process has mapped. A time stamp
 * off the clock System.nanoTime() reads, which Pavrel reads on Linux, shows a library that is not Pavrel's.
 *
 * <p>Its arguments come first: each NAME=VALUE sets a system property the JVM does not let the command line set, such
 * as the sun.jnu.encoding and java.class.version a Windows JVM of another version reports; "interrupted"
 * interrupts the thread that first uses Pavrel, "interrupted-pausing" does so once that thread first pauses, as it does
 * between attempts to move a copy into place.
 */
final class NativesCheck {
    private static final long NANOS_PER_MILLI = 1_000_000;
    private static final long WATCHING_NANOS = 100_000;

    private NativesCheck() {}

    public static void main(String[] args) throws Exception {
        for (String argument : args) {
            if (argument.equals("interrupted")) {
                Thread.currentThread().interrupt();
            } else if (argument.equals("interrupted-pausing")) {
                Thread loading = Thread.currentThread();
                Thread interrupter = new Thread(() -> {
                    while (loading.getState() != Thread.State.TIMED_WAITING) {  // as a pause between attempts parks it
                        LockSupport.parkNanos(WATCHING_NANOS);
                    }
                    loading.interrupt();
                });
                interrupter.setDaemon(true);
                interrupter.start();
            } else {
                System.setProperty(argument.substring(0, argument.indexOf('=')), argument.substring(argument.indexOf('=') + 1));
            }
        }
        Pavrel.init_sleep();
        long before = System.nanoTime();
        long first = Pavrel._timeStampMillis();
        long after = System.nanoTime();
        long slept = Pavrel._sleep(Long.MAX_VALUE);
        Pavrel.uninit_sleep();
        long second = Pavrel._timeStampMillis();
        if (slept != 0 || second < first || first < before / NANOS_PER_MILLI - 1 || first > after / NANOS_PER_MILLI + 1) {
            throw new AssertionError("natives misbehave: _sleep " + slept + ", time stamps " + first + ", " + second
                    + " against System.nanoTime() " + before + " to " + after + " ns");
        }
        try (var maps = Files.lines(Path.of("/proc/self/maps"))) {
            maps.filter(line -> line.contains("Pavrel")).map(line -> line.substring(line.indexOf('/')))
                    .distinct().forEach(mapped -> System.out.println("mapped " + mapped));
        }
    }
}
