package app;

import com.ulvarn.kethra.mc.impl.Pavrel;

/** Prints a time stamp, from Pavrel on the class path. */
public class App {
    public static void main(String[] args) {
        System.out.println(Pavrel._timeStampMillis());
    }
}
