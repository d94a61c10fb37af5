package com.ulvarn.kethra.mc.impl;

import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/** Run in a JVM of its own: initialises Pavrel from the jar ARGS[0] in two class loaders, as two plugins would. */
final class TwoClassLoaders {
    private TwoClassLoaders() {}

    public static void main(String[] args) throws Exception {
        URL[] jar = {Path.of(args[0]).toUri().toURL()};
        ClassLoader first = new URLClassLoader(jar, ClassLoader.getPlatformClassLoader());
        Class.forName("com.ulvarn.kethra.mc.impl.Pavrel", true, first);
        System.out.println("first loaded");
        ClassLoader second = new URLClassLoader(jar, ClassLoader.getPlatformClassLoader());
        Class.forName("com.ulvarn.kethra.mc.impl.Pavrel", true, second);
        System.out.println("second loaded");
    }
}
