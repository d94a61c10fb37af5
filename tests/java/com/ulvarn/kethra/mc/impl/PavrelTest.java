package com.ulvarn.kethra.mc.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.Test;

class PavrelTest {
    private static final long NANOS_PER_MILLI = 1_000_000;
    private static final int AGREEMENT_INTERVALS = 3;

    /** Both read CLOCK_MONOTONIC here, from the same origin: a time stamp lies within the nanoTime reads around it. */
    private static void assertTracksNanoTime() {
        long before = System.nanoTime();
        long millis = Pavrel._timeStampMillis();
        long after = System.nanoTime();
        assertTrue(before / NANOS_PER_MILLI - 1 <= millis && millis <= after / NANOS_PER_MILLI + 1,
                () -> millis + " ms is outside nanoTime's [" + before + ", " + after + "] ns");
    }

    @Test
    void timeStampsNeverDecreaseAndTrackNanoTime() throws InterruptedException {
        long previous = Pavrel._timeStampMillis();
        for (int call = 0; call < 1_000_000; call++) {
            long next = Pavrel._timeStampMillis();
            if (next < previous) {
                throw new AssertionError(next + " ms after " + previous + " ms");
            }
            previous = next;
        }
        for (int i = 0; i < 20; i++) {
            assertTracksNanoTime();
            Thread.sleep(7);
        }
    }

    @Test
    void intervalsAgreeWithNanoTime() throws InterruptedException {
        for (int interval = 0; interval < AGREEMENT_INTERVALS; interval++) {
            long startNanos = System.nanoTime();
            long startMillis = Pavrel._timeStampMillis();
            Thread.sleep(1000);
            long endNanos = System.nanoTime();
            long endMillis = Pavrel._timeStampMillis();
            double nanoTimeMillis = (endNanos - startNanos) / 1e6;
            long millis = endMillis - startMillis;
            assertTrue(Math.abs(millis - nanoTimeMillis) <= 1,
                    () -> "interval of " + millis + " ms, nanoTime says " + nanoTimeMillis + " ms");
        }
    }

    @Test
    void sleepReturnsZeroWhateverItIsGiven() {
        for (long millis : new long[] {0, -1, 1, Long.MIN_VALUE, Long.MAX_VALUE}) {
            assertEquals(0, Pavrel._sleep(millis), "_sleep(" + millis + ")");
        }
    }

    @Test
    void initAndUninitInAnyOrderChangeNothing() {
        List<Runnable> calls = List.of(Pavrel::uninit_sleep, Pavrel::init_sleep, Pavrel::init_sleep,
                Pavrel::uninit_sleep, Pavrel::uninit_sleep, () -> Pavrel._sleep(Long.MAX_VALUE));
        for (Runnable call : calls) {
            call.run();
            assertTracksNanoTime();
        }
    }
}
