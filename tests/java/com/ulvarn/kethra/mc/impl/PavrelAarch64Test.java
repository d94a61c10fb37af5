package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.JAR;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.NATIVES_CHECK;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.jarEntry;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.sha256Of;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** pavrel.jar in a real 64-bit ARM JVM: Debian's arm64 JRE, run under QEMU's user-mode emulator. */
class PavrelAarch64Test {
    private static final String QEMU = System.getProperty("pavrel.test.qemu.aarch64");
    /** The folder qemu-aarch64 takes as the ARM root: the JRE and the libraries it loads. */
    private static final String ARM_ROOT = System.getProperty("pavrel.test.aarch64.root");
    private static final String ARM_JAVA = System.getProperty("pavrel.test.aarch64.java");
    /** NativesCheck compiled for Java 17, the JRE's version. */
    private static final String NATIVES_CHECK_JAVA17 = System.getProperty("pavrel.test.natives.check.java17");
    private static final String AARCH64_NATIVE = "natives/linux-aarch64/libPavrel.so";

    @TempDir
    Path temp;

    /**
     * The loader picks linux-aarch64 from what the ARM JVM reports, copies the native the jar carries for it to the
     * user's cache folder and loads it there; NativesCheck then calls the four natives, the time stamp lying within the
     * System.nanoTime() reads around it. The JVM runs with 64 KiB pages, as ARM servers' kernels have them (a
     * Raspberry Pi 5's has 16 KiB): a library laid out for 4 KiB pages would not load.
     */
    @Test
    void anArmJvmLoadsTheAarch64NativeFromItsCopyAndItsTimeStampAgreesWithNanoTime() throws Exception {
        Path copy = temp.resolve("cache").resolve("pavrel").resolve(sha256Of(AARCH64_NATIVE)).resolve("libPavrel.so");
        Run run = ForkedJvm.java(ARM_JAVA, temp, "--enable-native-access=ALL-UNNAMED", "-cp",
                JAR + ":" + NATIVES_CHECK_JAVA17, NATIVES_CHECK).through(QEMU, "-p", "65536", "-L", ARM_ROOT).run();
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + copy, run.stdout().strip(), run::toString);
        assertEquals("", run.stderr());
        assertArrayEquals(jarEntry(AARCH64_NATIVE), Files.readAllBytes(copy));
    }
}
