package app;

import com.ulvarn.kethra.mc.impl.Pavrel;

/** Prints a time stamp, and the module Pavrel runs in on the module path. */
public class App {
    public static void main(String[] args) {
        System.out.println(Pavrel._timeStampMillis() + " " + Pavrel.class.getModule().getName());
    }
}
