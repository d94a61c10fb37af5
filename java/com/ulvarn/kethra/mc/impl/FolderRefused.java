package com.ulvarn.kethra.mc.impl;

/** A folder that cannot hold the copy of the bundled native: what is wrong, and what the user can do about it. */
final class FolderRefused extends Exception {
    private final String firstWayAround;
    private final boolean onlyWayAround;

    FolderRefused(String problem) {
        this(problem, null, false);
    }

    FolderRefused(String problem, String firstWayAround) {
        this(problem, firstWayAround, false);
    }

    /** ONLY_WAY_AROUND: where naming another folder cannot help, so the usual ways around are not offered. */
    FolderRefused(String problem, String firstWayAround, boolean onlyWayAround) {
        super(problem);
        this.firstWayAround = firstWayAround;
        this.onlyWayAround = onlyWayAround;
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
