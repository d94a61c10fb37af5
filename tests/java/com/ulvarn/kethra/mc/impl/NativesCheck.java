package com.ulvarn.kethra.mc.impl;

import java.nio.file.Files;
import java.nio.file.Path;

/** Run in a JVM of its own: calls all four natives, then prints which Pavrel file the process has mapped. */
final class NativesCheck {
    private NativesCheck() {}

    public static void main(String[] args) throws Exception {
        Pavrel.init_sleep();
        long first = Pavrel._timeStampMillis();
        long slept = Pavrel._sleep(Long.MAX_VALUE);
        Pavrel.uninit_sleep();
        long second = Pavrel._timeStampMillis();
        if (slept != 0 || second < first) {
            throw new AssertionError("natives misbehave: _sleep " + slept + ", time stamps " + first + ", " + second);
        }
        try (var maps = Files.lines(Path.of("/proc/self/maps"))) {
            maps.filter(line -> line.contains("Pavrel")).map(line -> line.substring(line.indexOf('/')))
                    .distinct().forEach(mapped -> System.out.println("mapped " + mapped));
        }
    }
}
