package com.ulvarn.kethra.mc.impl;

import java.lang.ref.Reference;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Run in a JVM of its own: initialises Pavrel from the jar ARGS[0] in two class loaders alive at once, as two plugins
 * or web applications would, and calls each one's time stamp; then, with "--third", lets the first go, waits until the
 * JVM has unloaded its library, and does the same in a third; or, with "--live=N", goes on to N alive at once. Prints
 * what each did, then the Pavrel files mapped.
 */
final class TwoClassLoaders {
    private static final int UNLOAD_ATTEMPTS = 200;

    private TwoClassLoaders() {}

    public static void main(String[] args) throws Exception {
        URL[] jar = {Path.of(args[0]).toUri().toURL()};
        URLClassLoader first = new URLClassLoader(jar, ClassLoader.getPlatformClassLoader());
        stamp("first", first);
        URLClassLoader second = new URLClassLoader(jar, ClassLoader.getPlatformClassLoader());
        stamp("second", second);
        List<ClassLoader> more = new ArrayList<>();
        int live = args.length > 1 && args[1].startsWith("--live=") ? Integer.parseInt(args[1].substring(7)) : 2;
        while (2 + more.size() < live) {
            more.add(new URLClassLoader(jar, ClassLoader.getPlatformClassLoader()));
            stamp("#" + (2 + more.size()), more.get(more.size() - 1));
        }
        if (args.length > 1 && args[1].equals("--third")) {
            WeakReference<ClassLoader> gone = new WeakReference<>(first);
            first.close();
            first = null;
            for (int attempt = 0; attempt < UNLOAD_ATTEMPTS && (gone.get() != null || mapped().size() > 1); attempt++) {
                System.gc();
                Thread.sleep(50);
            }
            stamp("third", new URLClassLoader(jar, ClassLoader.getPlatformClassLoader()));
        }
        mapped().forEach(file -> System.out.println("mapped " + file));
        Reference.reachabilityFence(more);
    }

    /** Calls the time stamp of the Pavrel class the LOADER loads, and prints WHICH did and what it read. */
    private static void stamp(String which, ClassLoader loader) throws Exception {
        Class<?> pavrel = Class.forName("com.ulvarn.kethra.mc.impl.Pavrel", true, loader);
        long stamp = (Long) pavrel.getMethod("_timeStampMillis").invoke(null);
        long now = System.nanoTime() / 1_000_000;
        System.out.println(which + " loaded" + (Math.abs(stamp - now) <= 1000 ? "" : ": its stamp " + stamp + " is not"
                + " System.nanoTime()'s " + now));
    }

    private static List<String> mapped() throws Exception {
        try (var maps = Files.lines(Path.of("/proc/self/maps"))) {
            return maps.filter(line -> line.contains("Pavrel")).map(line -> line.substring(line.indexOf('/')))
                    .distinct().toList();
        }
    }
}
