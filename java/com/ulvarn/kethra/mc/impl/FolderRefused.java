package com.ulvarn.kethra.mc.impl;

import java.io.IOException;

/**
 * A folder or a file that cannot be trusted with the library: what is wrong, and what the user can do about it. Made by
 * {@link #of} as an IOException, thrown and caught as one: the JVM's verifier then loads this class only where
 * something is refused, not at every start.
 */
final class FolderRefused extends IOException {
    private final String firstWayAround;
    private final boolean onlyWayAround;

    /** ONLY_WAY_AROUND: where naming another folder cannot help, so the usual ways around are not offered. */
    private FolderRefused(String problem, String firstWayAround, boolean onlyWayAround) {
        super(problem);
        this.firstWayAround = firstWayAround;
        this.onlyWayAround = onlyWayAround;
    }

    static IOException of(String problem) {
        return new FolderRefused(problem, null, false);
    }

    static IOException of(String problem, String firstWayAround) {
        return new FolderRefused(problem, firstWayAround, false);
    }

    static IOException of(String problem, String firstWayAround, boolean onlyWayAround) {
        return new FolderRefused(problem, firstWayAround, onlyWayAround);
    }

    /** What is wrong, then the first way around where there is one. */
    String withFirstWayAround() {
        return firstWayAround == null ? getMessage() : getMessage() + ": " + firstWayAround;
    }

    /** What to do: the first way around, then the USUAL ones where they can help. */
    String waysAround(String usual) {
        return firstWayAround == null ? usual : onlyWayAround ? firstWayAround + "." : firstWayAround + ", or " + usual;
    }
}
