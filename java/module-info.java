/** Millisecond time stamps from the operating system's high-resolution performance counter. */
module com.ulvarn.kethra.mc.pavrel {
    exports com.ulvarn.kethra.mc.impl;
}
