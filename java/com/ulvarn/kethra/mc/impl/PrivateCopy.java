package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * The copy the bundled native is loaded from, FOLDER/SHA-256/FILE, named by the native's SHA-256: one copy per native,
 * kept for later runs and shared by JVMs running at once. FOLDER is the one pavrel.native.dir names, else pavrel in the
 * user's cache folder, else, where that cannot be used, the fallback: pavrel-UID in java.io.tmpdir (pavrel-ID in
 * %ProgramData% on Windows, outside every profile, whose paths Java 8 to 16 cannot always load from). Every folder is
 * checked ({@link FolderTrust}). Before every load the copy is compared
 * with the size and CRC-32 the build recorded for the native ({@link NativePlatform}); a missing or different one
 * is written anew (see {@link CopyWriter}).
 */
final class PrivateCopy {
    /** Writing a copy takes milliseconds: a temporary one this old was left by a JVM that died. */
    private static final long STALE_TEMPORARY_MILLIS = TimeUnit.MINUTES.toMillis(10);
    static final String WAYS_AROUND = "name another folder with -D" + Settings.NATIVE_DIR + "=FOLDER, or install the"
            + " library and name it with -D" + Settings.LIBRARY_PATH + "=FILE.";
    private static final String FALLBACK_WAYS_AROUND = "set XDG_CACHE_HOME to a folder of your own, " + WAYS_AROUND;
    private static final String CACHE_FOLDER = "pavrel";

    private final Trace trace;
    private final NativePlatform platform;
    private final FolderTrust trust;
    /** The copy's file name, for the class loader it is prepared for. */
    private String copyName;
    /** Whether the copy prepared last is in the user's cache folder, which the fallback may stand in for. */
    private boolean inCacheFolder;

    /** The copy of the native this jar carries for the PLATFORM, checked by its TRUST, its steps told to the TRACE. */
    PrivateCopy(Trace trace, NativePlatform platform, FolderTrust trust) {
        this.trace = trace;
        this.platform = platform;
        this.trust = trust;
    }

    /**
     * The copy for the INSTANCE-th class loader to load the native at once (1 for the first: a native library belongs to
     * one class loader), checked and ready to load: in the folder named, else in the user's cache folder or the fallback.
     */
    Path prepare(int instance) {
        copyName = copyName(instance);
        inCacheFolder = false;
        String named = System.getProperty(Settings.NATIVE_DIR);
        if (named != null) {
            trace.step(Settings.NATIVE_DIR + "=" + named);
            if (named.isEmpty()) {
                throw trace.failure("the property is empty: name a folder, or remove it to use the user's cache folder",
                        null);
            }
            return prepareOrFail(named);
        }
        trace.step("the user's cache folder, for the native bundled for " + platform);
        try {
            Path copy = prepareIn(userCacheFolder(), FolderTrust.ABOVE, true, CACHE_FOLDER, platform.bundledSha256());
            inCacheFolder = true;
            return copy;
        } catch (IOException unusable) {  // not a catch of each kind, which would load their classes at every start
            trace.skip(unusable instanceof FolderRefused ? ((FolderRefused) unusable).withFirstWayAround()
                    : Trace.cannotWrite(unusable));
        } catch (RuntimeException unexpected) {  // from what was read, such as a name no JVM could take: the fallback
            trace.skip("preparing it failed: " + unexpected);
        }
        return prepareFallback();
    }

    /**
     * The copy in the fallback folder, where the one prepared last, in the user's cache folder, could not be loaded for
     * the reason WHY_NOT_LOADED; null where the copy prepared last was not in the user's cache folder.
     */
    Path prepareFallbackFor(String whyNotLoaded) {
        if (!inCacheFolder) {
            return null;
        }
        trace.skip(whyNotLoaded);
        inCacheFolder = false;
        return prepareFallback();
    }

    private Path prepareFallback() {
        trace.step("the fallback folder, for the native bundled for " + platform);
        return prepareOrFail(null);
    }

    /** The copy's name for the INSTANCE-th class loader: libPavrel.so (or Pavrel.dll), then libPavrel-2.so, ... */
    private String copyName(int instance) {
        String name = platform.libraryFileName();
        int extension = name.lastIndexOf('.');
        return instance == 1 ? name : name.substring(0, extension) + "-" + instance + name.substring(extension);
    }

    /** Prepares the copy in the folder NAMED, or in the fallback where null, or fails with the one error. */
    private Path prepareOrFail(String named) {
        try {
            // The temporary folder is the system's to make, never this loader's.
            return named == null ? prepareIn(fallbackBase(), FolderTrust.ABOVE, false, "pavrel-" + trust.userId(),
                    platform.bundledSha256()) : prepareIn(Settings.loadablePath(named, platform), FolderTrust.NAMED,
                    true, platform.bundledSha256());
        } catch (IOException unusable) {
            // Where the fallback failed too, the user's cache folder can still be named.
            String waysAround = named == null && !platform.isWindows() ? FALLBACK_WAYS_AROUND : WAYS_AROUND;
            if (unusable instanceof FolderRefused) {
                throw trace.failure(unusable.getMessage() + ": " + ((FolderRefused) unusable).waysAround(waysAround),
                        null);
            }
            throw trace.failure(Trace.cannotWrite(unusable) + ": " + waysAround, unusable);
        }
    }

    /**
     * Prepares the copy in BASE/OWN_FOLDERS, BASE in its BASE_ROLE (the walk's NAMED where a setting names it), and made
     * where missing if MAKE_BASE; a folder removed meanwhile, as by a cleaner of temporary folders, is made again once.
     */
    private Path prepareIn(Path base, int baseRole, boolean makeBase, String... ownFolders) throws IOException {
        Path absolute = base.toAbsolutePath();
        Path intended = absolute;
        for (String name : ownFolders) {
            intended = intended.resolve(name);
        }
        intended = intended.resolve(copyName);
        trace.step("the copy " + intended + " of the native bundled for " + platform);
        try {
            return prepareAt(intended, absolute, baseRole, makeBase, ownFolders);
        } catch (IOException failed) {  // not a catch of each kind, which would load their classes at every start
            if (failed instanceof NoSuchFileException) {
                trace.note(((NoSuchFileException) failed).getFile() + " was removed meanwhile: preparing the copy"
                        + " again");
                return prepareAt(intended, absolute, baseRole, makeBase, ownFolders);
            }
            IOException someoneElses = failed instanceof AccessDeniedException ? trust.someoneElsesEntry(intended)
                    : null;
            if (someoneElses != null) {
                throw someoneElses;
            }
            throw failed;
        }
    }

    private Path prepareAt(Path intended, Path base, int baseRole, boolean makeBase, String... ownFolders)
            throws IOException {
        Path copyFolder = trust.trustedFolder(base, baseRole, makeBase, ownFolders);
        Path copy = Settings.loadable(copyFolder.resolve(copyName), platform);
        if (!copy.equals(intended)) {
            trace.note("its real path is " + copy);
        }
        removeStaleTemporaryCopies(copy);
        if (copy.toFile().isDirectory()) {
            throw FolderRefused.of(copy + " is a folder, where the library should be", "remove it");
        }
        String unusable = trust.copyUnusable(copy, platform);
        if (unusable == null) {
            trace.note("it matches the jar's " + platform.resource());
        } else {
            new CopyWriter(trace, platform, trust).write(copy);
            trace.note("written from the jar's " + platform.resource() + " (" + unusable + ")");
        }
        return copy;
    }

    /** The user's cache folder: %LOCALAPPDATA% on Windows, $XDG_CACHE_HOME or ~/.cache elsewhere. */
    private Path userCacheFolder() throws IOException {
        Path cache = Settings.loadable(Settings.environmentFolder(platform.isWindows() ? "LOCALAPPDATA"
                : "XDG_CACHE_HOME"), platform);
        if (cache != null) {
            return cache;
        }
        Path home = Settings.loadable(Settings.propertyFolder("user.home"), platform);
        if (home == null && !platform.isWindows()) {
            // Java 17 and older say user.home=? where passwd has no entry
            home = Settings.loadable(Settings.environmentFolder("HOME"), platform);
        }
        if (home == null) {
            throw FolderRefused.of("there is no cache folder, as user.home=" + System.getProperty("user.home")
                    + " is not a folder");
        }
        return platform.isWindows() ? home.resolve("AppData").resolve("Local") : home.resolve(".cache");
    }

    /**
     * java.io.tmpdir, a relative one taken from the working folder, as the JDK takes it; on Windows %ProgramData%, a
     * folder outside every profile, with no user's name in its path.
     */
    private Path fallbackBase() throws IOException {
        Path base = Settings.loadable(platform.isWindows() ? Settings.environmentFolder("ProgramData")
                : Settings.temporaryFolder(), platform);
        if (base == null) {
            throw FolderRefused.of("there is no fallback folder, as " + (platform.isWindows()
                    ? "ProgramData names none" : "java.io.tmpdir=" + System.getProperty("java.io.tmpdir") + " names none"));
        }
        return base;
    }

    /** Removes temporary copies left by JVMs that died while writing; younger ones may still be in use. */
    private void removeStaleTemporaryCopies(Path copy) {
        File folder = copy.getParent().toFile();
        String[] names = folder.list();  // java.io rather than a glob, which would cost a first regular expression
        long staleBefore = System.currentTimeMillis() - STALE_TEMPORARY_MILLIS;
        for (String name : names == null ? new String[0] : names) {
            File temporary = new File(folder, name);
            if (isTemporaryCopy(copy, name) && temporary.lastModified() < staleBefore) {
                File inside = new File(temporary, copy.getFileName().toString());  // where a copy is written
                boolean removed = (!inside.exists() || inside.delete()) && temporary.delete();
                trace.note((removed ? "removed the stale temporary copy " : "could not remove ") + temporary);
            }
        }
    }

    /** Whether NAME is one a temporary copy is given: the copy's name, a dot, digits and .tmp. */
    static boolean isTemporaryCopy(Path copy, String name) {
        String prefix = copy.getFileName() + ".";
        if (!name.startsWith(prefix) || !name.endsWith(CopyWriter.TEMPORARY_SUFFIX)
                || name.length() == prefix.length() + CopyWriter.TEMPORARY_SUFFIX.length()) {
            return false;
        }
        for (int i = prefix.length(); i < name.length() - CopyWriter.TEMPORARY_SUFFIX.length(); i++) {
            if (name.charAt(i) < '0' || name.charAt(i) > '9') {
                return false;
            }
        }
        return true;
    }
}
