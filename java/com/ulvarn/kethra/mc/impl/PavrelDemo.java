package com.ulvarn.kethra.mc.impl;

/** Prints a few time stamps beside System.nanoTime(), a tenth of a second apart. */
public final class PavrelDemo {
    private PavrelDemo() {}

    public static void main(String[] args) throws InterruptedException {
        System.out.println("_timeStampMillis()  System.nanoTime() / 10^6");
        for (int i = 0; i < 5; i++) {
            long millis = Pavrel._timeStampMillis();
            long nanoMillis = System.nanoTime() / 1_000_000;
            System.out.printf("%17d  %25d%n", millis, nanoMillis);
            Thread.sleep(100);
        }
    }
}
