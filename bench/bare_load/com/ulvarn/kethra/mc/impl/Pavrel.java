package com.ulvarn.kethra.mc.impl;

/**
 * Stands in for Pavrel in the start-up benchmark's floor: the same natives, bound by a class that loads the file
 * {@code pavrel.bench.library} names with a bare {@code System.load}, with no loader, no search and no check.
 */
public final class Pavrel {
    static {
        System.load(System.getProperty("pavrel.bench.library"));
    }

    private Pavrel() {}

    public static native long _timeStampMillis();

    public static native long _sleep(long millis);

    public static native void init_sleep();

    public static native void uninit_sleep();
}
