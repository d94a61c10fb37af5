package com.ulvarn.kethra.mc.impl;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.util.ArrayList;
import java.util.List;

/**
 * What the loader tried and what came of each step: printed as it goes with {@value Settings#DEBUG}=true, and gathered
 * into the one {@link UnsatisfiedLinkError} a failure ends in. Handed down to whatever does a step's work.
 */
final class Trace {
    private final List<String> tried = new ArrayList<String>();
    private String step;
    private boolean stepTraced;
    private boolean printed;

    /** A trace whose FIRST_STEP is under way. */
    Trace(String firstStep) {
        step = firstStep;
    }

    /** Prints each step, and what came of it, to stderr from now on. */
    void print() {
        printed = true;
    }

    /** What is being tried, for the trace and for the error should it fail. */
    void step(String description) {
        step = description;
        stepTraced = false;
    }

    /** The step failed for PROBLEM, and the loader goes on to the next. */
    void skip(String problem) {
        tried.add(step + ": " + problem);
        note(problem);
    }

    /** What came of the step, traced after the step's own words the first time, alone below them after that. */
    void note(String outcome) {
        if (printed) {
            System.err.println("pavrel: " + (stepTraced ? "  " : step + ": ") + outcome);
            stepTraced = true;
        }
    }

    /** The last line of a trace: the FILE that loaded. */
    void loaded(String file) {
        if (printed) {
            System.err.println("pavrel: loaded " + file);
        }
    }

    /** The one error every failure ends in: the platform, what was tried, and what went wrong last. */
    UnsatisfiedLinkError failure(String problem, Throwable cause) {
        tried.add(step + ": " + problem);
        String message = "Could not load the native library " + NativePlatform.LIBRARY + " (" + runningPlatform()
                + "). Tried: " + String.join("; ", tried);
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.endsWith(".") ? message : message + ".");
        error.initCause(cause);
        return error;
    }

    /** os.name and os.arch, or what a security manager leaves of them: the error must not fail itself. */
    private static String runningPlatform() {
        try {
            return "os.name=" + System.getProperty("os.name") + ", os.arch=" + System.getProperty("os.arch");
        } catch (SecurityException denied) {
            return "os.name and os.arch not readable: " + denied.getMessage();
        }
    }

    /** What went wrong writing: the reason the system gave, with the file it failed on. */
    static String cannotWrite(IOException failed) {
        boolean reasonGiven = !(failed instanceof FileSystemException)
                || ((FileSystemException) failed).getReason() != null;
        return "could not write it: " + (reasonGiven ? String.valueOf(failed.getMessage())
                : failed.getMessage() + ": " + reasonAlone(failed));
    }

    /** The system's reason alone, such as "Device or resource busy", without the files it concerns. */
    static String reasonAlone(IOException failed) {
        if (!(failed instanceof FileSystemException)) {
            return String.valueOf(failed.getMessage());
        }
        String reason = ((FileSystemException) failed).getReason();
        return reason != null ? reason : failed instanceof AccessDeniedException ? "permission denied"
                : failed instanceof NoSuchFileException ? "no such file or folder" : failed.getClass().getSimpleName();
    }
}
