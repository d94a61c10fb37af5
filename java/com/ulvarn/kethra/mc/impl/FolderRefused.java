package com.ulvarn.kethra.mc.impl;

/** A folder that cannot hold the copy of the bundled native: what is wrong, and what the user can do first. */
final class FolderRefused extends Exception {
    private final String firstWayAround;

    FolderRefused(String problem) {
        this(problem, null);
    }

    FolderRefused(String problem, String firstWayAround) {
        super(problem);
        this.firstWayAround = firstWayAround;
    }

    /** Such as "remove it", or null where only the usual ways around help. */
    String firstWayAround() {
        return firstWayAround;
    }
}
