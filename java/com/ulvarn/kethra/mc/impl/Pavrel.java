package com.ulvarn.kethra.mc.impl;

/** Millisecond time stamps from the operating system's high-resolution performance counter. */
public final class Pavrel {
    static {
        PavrelLoader.load();
    }

    private Pavrel() {}

    /**
     * Reads the millisecond time stamp.
     *
     * @return milliseconds from a fixed point in the past (the counter's zero, or system start); not calendar time
     */
    public static native long _timeStampMillis();

    /**
     * Does not sleep: returns at once.
     *
     * @param millis ignored
     * @return 0
     */
    public static native long _sleep(long millis);

    /** Does nothing. */
    public static native void init_sleep();

    /** Does nothing. */
    public static native void uninit_sleep();
}
