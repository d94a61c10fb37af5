package com.ulvarn.kethra.mc.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import org.junit.jupiter.api.Test;

class PavrelThreadsTest {
    private static final int MINIMUM_THREADS = 8;
    private static final int CALLS_PER_THREAD = 1_000_000;

    @Test
    void allNativesFromManyThreadsAtOnce() throws InterruptedException {
        int threadCount = Math.max(MINIMUM_THREADS, 2 * Runtime.getRuntime().availableProcessors());
        ConcurrentLinkedQueue<String> faults = new ConcurrentLinkedQueue<>();
        CountDownLatch start = new CountDownLatch(1);
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < threadCount; t++) {
            int thread = t;
            threads.add(new Thread(() -> {
                try {
                    start.await();
                    long previous = Pavrel._timeStampMillis();
                    for (int call = 0; call < CALLS_PER_THREAD; call++) {
                        long now = Pavrel._timeStampMillis();
                        if (now < previous) {
                            faults.add("thread " + thread + ": " + now + " ms after " + previous + " ms");
                            return;
                        }
                        previous = now;
                        switch ((call + thread) % 3) { // the placeholders race alongside
                            case 0 -> {
                                if (Pavrel._sleep(call) != 0) {
                                    faults.add("thread " + thread + ": _sleep did not return 0");
                                    return;
                                }
                            }
                            case 1 -> Pavrel.init_sleep();
                            default -> Pavrel.uninit_sleep();
                        }
                    }
                } catch (Throwable thrown) {
                    faults.add("thread " + thread + ": " + thrown);
                }
            }));
        }
        threads.forEach(Thread::start);
        start.countDown();
        for (Thread thread : threads) {
            thread.join();
        }
        assertEquals(List.of(), List.copyOf(faults));
    }
}
