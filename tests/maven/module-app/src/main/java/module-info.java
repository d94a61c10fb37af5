module app {
    requires com.ulvarn.kethra.mc.pavrel;
}
