package com.ulvarn.kethra.mc.impl;

/**
 * Millisecond time stamps from the operating system's high-resolution performance counter.
 *
 * <p>The first use of this class loads its native library from the first of:
 * <ol>
 *   <li>the file named by the system property {@code pavrel.library.path}, if it is set (and then nothing else);</li>
 *   <li>{@code Pavrel} on {@code java.library.path} ({@code Pavrel.dll} on Windows, {@code libPavrel.so} on
 *       Linux), the file the JDK would load, where it passes the checks below (else it is skipped);</li>
 *   <li>the native the jar carries for this {@code os.name} and {@code os.arch} (32-bit and 64-bit Windows, Linux on
 *       x86_64 and aarch64), loaded from a copy in the folder named by the system property {@code pavrel.native.dir}, else in
 *       {@code pavrel} in the user's cache folder ({@code %LOCALAPPDATA%} on Windows, {@code $XDG_CACHE_HOME} or
 *       {@code ~/.cache} elsewhere), else, where that cannot be used, in {@code pavrel-UID} in {@code java.io.tmpdir}
 *       ({@code pavrel-ID} in {@code %ProgramData%} on Windows).</li>
 * </ol>
 *
 * <p>The copy, and a library found on {@code java.library.path}, are loaded only from folders no one but the user, and
 * whoever administers the system, can change, and whatever loads must bind this class's natives.
 *
 * <p>With the system property {@code pavrel.debug=true}, each step, and what came of it, is printed to stderr. When no
 * library loads, that
 * first use throws an {@link UnsatisfiedLinkError} naming the platform, each thing tried and why it failed, and every
 * later use a {@link NoClassDefFoundError}. On JDK 24 and later, run with {@code --enable-native-access=ALL-UNNAMED}
 * (or {@code =com.ulvarn.kethra.mc.pavrel} on the module path) to load it without a warning.
 */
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
