package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.AccessController;
import java.security.PrivilegedAction;

/**
 * Loads the native library for {@link Pavrel} from the first of: the file named by {@value Settings#LIBRARY_PATH}
 * if set (and nothing else); {@code Pavrel} on {@code java.library.path}, as the JDK would find it, where it and every
 * folder down to it can be trusted ({@link FolderTrust}); a private copy of the native this jar carries for the running
 * platform (see {@link PrivateCopy}). Whatever loads must bind Pavrel's natives.
 *
 * <p>Every failure is one {@link UnsatisfiedLinkError} saying what was tried and why each failed ({@link Trace}); with
 * {@value Settings#DEBUG}=true each step is printed to stderr. The loader runs with this jar's own permissions, so
 * that under a security manager a jar granted them loads whatever the application calling it may do.
 */
final class PavrelLoader implements PrivilegedAction<Void> {
    private static final String MODULE = "com.ulvarn.kethra.mc.pavrel";
    private static final String BOUND_ELSEWHERE = "already loaded in another classloader";
    /** More class loaders loading Pavrel at once than any application runs: a copy each is kept for later runs. */
    private static final int MOST_CLASS_LOADERS = 64;

    private final Trace trace = new Trace("reading the system properties " + Settings.DEBUG + " and "
            + Settings.LIBRARY_PATH);
    private NativePlatform platform;
    private FolderTrust trust;

    private PavrelLoader() {}

    static void load() {
        AccessController.doPrivileged(new PavrelLoader());
    }

    @Override
    public Void run() {
        try {
            loadFirstAvailable();
        } catch (RuntimeException unexpected) {
            // Such as SecurityException, or IllegalCallerException where native access is denied.
            throw trace.failure(explain(unexpected), unexpected);
        }
        return null;
    }

    private static String explain(RuntimeException unexpected) {
        if (unexpected.getClass().getName().equals("java.lang.IllegalCallerException")) {
            return unexpected + ". This JVM denies native access unless allowed: run it with"
                    + " --enable-native-access=ALL-UNNAMED with pavrel.jar on the class path, or --enable-native-access="
                    + MODULE + " with pavrel.jar on the module path.";
        }
        return unexpected.toString();
    }

    private void loadFirstAvailable() {
        if (Boolean.getBoolean(Settings.DEBUG)) {
            trace.print();
        }
        String explicitPath = System.getProperty(Settings.LIBRARY_PATH);
        if (explicitPath != null) {
            loadExplicit(explicitPath);
        } else if (!loadFromLibraryPath()) {
            loadBundled();
        }
    }

    private void loadExplicit(String explicitPath) {
        trace.step(Settings.LIBRARY_PATH + "=" + explicitPath);
        if (explicitPath.isEmpty()) {
            throw trace.failure("the property is empty: set it to the library file, or remove it to use the bundled"
                    + " native", null);
        }
        Path file = Paths.get(explicitPath).toAbsolutePath();
        String takenAs = file.toString().equals(explicitPath) ? "" : " " + file + " (a relative path is taken from the"
                + " working folder)";
        if (Files.isDirectory(file)) {
            throw trace.failure("this is a directory" + takenAs + ": name the library file itself, such as "
                    + file.resolve(platform().libraryFileName()), null);
        }
        if (!Files.isRegularFile(file)) {
            throw trace.failure("there is no such file" + (takenAs.isEmpty() ? "" : " as" + takenAs), null);
        }
        // The JVM warns of any file it cannot tell is a library before it refuses it, and one cut short crashes it as it
        // maps what is not there: read its headers first.
        String unloadable = platform().unloadable(file, false);
        if (unloadable != null) {
            throw trace.failure(unloadable, null);
        }
        UnsatisfiedLinkError notLoaded = loadError(file);
        if (notLoaded != null) {  // a file the user names cannot be loaded again under a name of this loader's own
            throw trace.failure(isBoundElsewhere(notLoaded) ? boundElsewhere(notLoaded) : cannotLoad(file, notLoaded),
                    notLoaded);
        }
        checkBindsPavrel(file.toString(), "name Pavrel's with -D" + Settings.LIBRARY_PATH + "=FILE, or remove the"
                + " property to use the native this jar carries");
    }

    /**
     * Loads Pavrel from java.library.path, from the file the JDK would take, where it is trusted as every folder is;
     * false where there is none, or it is skipped, and the bundled native is to be loaded.
     */
    private boolean loadFromLibraryPath() {
        trace.step("java.library.path=" + System.getProperty("java.library.path"));
        Path library;
        try {
            library = libraryOnLibraryPath();
        } catch (RuntimeException unexpected) {  // from what was read, such as a name no JVM could take: the next route
            trace.skip("skipped, as reading it failed: " + unexpected);
            return false;
        }
        if (library == null) {
            return false;
        }
        UnsatisfiedLinkError notLoaded = loadError(library);
        if (notLoaded != null) {
            trace.skip(isBoundElsewhere(notLoaded) ? library + " is loaded by another class loader, and cannot be"
                    + " loaded again under another name: this one takes the bundled native's copy"
                    : String.valueOf(notLoaded.getMessage()));
            return false;
        }
        checkBindsPavrel(library.toString(), "remove it from java.library.path, or name Pavrel's with -D"
                + Settings.LIBRARY_PATH + "=FILE");
        return true;
    }

    private void loadBundled() {
        trace.step("the native bundled for " + platform() + " (" + platform().resource() + ")");
        if (!platform().isBundled()) {
            throw trace.failure("this jar carries none; it carries natives for " + NativePlatform.bundledPlatforms(),
                    null);
        }
        PrivateCopy privateCopy = new PrivateCopy(trace, platform(), trust());
        int instance = 1;
        Path copy = privateCopy.prepare(instance);
        boolean preparedAgain = false;
        for (UnsatisfiedLinkError notLoaded; (notLoaded = loadError(copy)) != null; ) {
            if (isBoundElsewhere(notLoaded)) {  // a library belongs to one class loader: this one takes a copy of its own
                if (instance == MOST_CLASS_LOADERS) {
                    throw trace.failure(boundElsewhere(notLoaded) + " (" + MOST_CLASS_LOADERS + " class loaders hold a"
                            + " copy each now)", notLoaded);
                }
                trace.note(copy + " is loaded by another class loader: preparing one of this class loader's own");
                copy = privateCopy.prepare(++instance);
            } else if (!copy.toFile().exists() && !preparedAgain) {  // as by a cleaner of temporary folders
                trace.note("removed before it could load: preparing it again");
                preparedAgain = true;
                copy = privateCopy.prepare(instance);
            } else {  // such as a cache folder on a file system mounted noexec: the fallback folder may do
                String notLoadedThere = cannotLoad(copy, notLoaded) + (copy.toFile().exists()
                        ? " The folder " + copy.getParent().getParent() + " may be on a file system mounted noexec,"
                        + " where no library can run: " + PrivateCopy.WAYS_AROUND : "");
                copy = privateCopy.prepareFallbackFor(notLoadedThere);
                if (copy == null) {
                    throw trace.failure(notLoadedThere, notLoaded);
                }
            }
        }
        checkBindsPavrel(copy.toString(), "this jar carries a library that is not Pavrel's: get pavrel.jar again");
    }

    /** Loads FILE; null where it loaded, else the JVM's error. */
    private static UnsatisfiedLinkError loadError(Path file) {
        try {
            System.load(file.toString());
            return null;
        } catch (UnsatisfiedLinkError notLoaded) {
            return notLoaded;
        }
    }

    /** Why the JVM could not load FILE, from its error NOT_LOADED: the JVM's reason, or FILE removed meanwhile. */
    private static String cannotLoad(Path file, UnsatisfiedLinkError notLoaded) {
        return "the JVM could not load it: " + (file.toFile().exists() ? notLoaded.getMessage() + "."
                : "it was removed meanwhile");
    }

    /**
     * Calls each native once, so that a loaded FILE of the right name but not Pavrel's fails here, naming the file and
     * what to do, the route's ADVICE.
     */
    private void checkBindsPavrel(String file, String advice) {
        try {
            Pavrel.init_sleep();
            Pavrel.uninit_sleep();
            Pavrel._sleep(0);
            Pavrel._timeStampMillis();
        } catch (UnsatisfiedLinkError unbound) {
            throw trace.failure(file + " is not Pavrel's library: it has no native " + unbound.getMessage() + ": "
                    + advice + ".", unbound);
        }
        trace.loaded(file);
    }

    private NativePlatform platform() {
        if (platform == null) {
            platform = NativePlatform.of(System.getProperty("os.name"), System.getProperty("os.arch"));
        }
        return platform;
    }

    /** The platform's trust, which the walk down to the library found and the bundled native's copy share. */
    private FolderTrust trust() {
        if (trust == null) {
            trust = FolderTrust.of(platform(), trace);
        }
        return trust;
    }

    private static boolean isBoundElsewhere(UnsatisfiedLinkError notLoaded) {
        return String.valueOf(notLoaded.getMessage()).contains(BOUND_ELSEWHERE);
    }

    private static String boundElsewhere(UnsatisfiedLinkError notLoaded) {
        return notLoaded.getMessage() + ": a native library belongs to the one class loader that loaded it first, so"
                + " load pavrel.jar once, from a class loader every user of Pavrel shares (the application's class"
                + " path, or a parent of the plugins' class loaders), not once per plugin or web application.";
    }

    /**
     * The real path of the first Pavrel the JDK would load from its own folders or java.library.path, where it is trusted
     * as every folder is and is Pavrel's library for this platform, read from its headers; else null, each reason traced.
     */
    private Path libraryOnLibraryPath() {
        Path found;
        try {
            found = fileOnLibraryPath();
        } catch (IOException unread) {  // not a catch of each kind, which would load their classes at every start
            trace.skip(reason(unread));
            return null;
        }
        if (found == null) {
            trace.skip("no " + platform().libraryFileName() + " there");
            return null;
        }
        Path library;
        try {
            library = trust().trustedLibrary(found);
        } catch (IOException untrusted) {
            trace.skip("skipped " + found + ": " + reason(untrusted));
            return null;
        }
        String unloadable = platform().unloadable(library, true);
        if (unloadable != null) {
            trace.skip("skipped " + library + ": " + unloadable);
            return null;
        }
        return library;
    }

    /**
     * The first Pavrel the JDK would load: in its own folders, then in java.library.path's, an empty entry standing for
     * the working folder, as the JDK reads them; null where there is none. An entry this JVM cannot name, or whose
     * folders cannot be read, or not without the risk of hanging, is skipped, traced.
     */
    private Path fileOnLibraryPath() throws IOException {
        trust().mayHang();  // where that cannot be told, no entry can be looked in
        for (String folders : new String[] {System.getProperty("sun.boot.library.path", ""),
                System.getProperty("java.library.path", "")}) {
            for (String folder : folders.split(File.pathSeparator, -1)) {
                try {
                    if (!isAscii(folder)) {  // as ASCII, every JVM can take it as a path
                        Settings.loadablePath(folder, platform());
                    }
                    Path found = trust().found(folder.isEmpty() ? new File(platform().libraryFileName())
                            : new File(folder, platform().libraryFileName()));
                    if (found != null) {
                        return found;
                    }
                } catch (IOException unread) {  // as the JDK passes over an entry it cannot look in
                    trace.skip("skipped the entry '" + folder + "': " + reason(unread));
                }
            }
        }
        return null;
    }

    private static boolean isAscii(String name) {
        for (int i = 0; i < name.length(); i++) {
            if (name.charAt(i) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    /** What went wrong reading an entry, with the first way around where there is one. */
    private static String reason(IOException failed) {
        return failed instanceof FolderRefused ? ((FolderRefused) failed).withFirstWayAround() : failed.toString();
    }
}
