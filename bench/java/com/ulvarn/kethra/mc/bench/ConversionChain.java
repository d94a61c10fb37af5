package com.ulvarn.kethra.mc.bench;

/** The library's conversion run natively, each count waiting on the result before it (bench/conversion_chain.h). */
final class ConversionChain {
    private ConversionChain() {}

    /** The sum (modulo 2^64) of {@code length} conversions of {@code count}, each of which must give {@code expected}. */
    static native long run(long count, double frequency, long expected, int length);
}
