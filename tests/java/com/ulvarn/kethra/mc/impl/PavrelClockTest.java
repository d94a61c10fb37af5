package com.ulvarn.kethra.mc.impl;

import static com.ulvarn.kethra.mc.impl.ForkedJvm.LIBRARY;
import static com.ulvarn.kethra.mc.impl.ForkedJvm.nativesCheck;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.ulvarn.kethra.mc.impl.ForkedJvm.Run;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Which clock the Linux library counts: the one System.nanoTime() reads, not the boot-time clock beside it. */
class PavrelClockTest {
    private static final String[] A_DAY_AFTER_BOOT = {"unshare", "--fork", "--time", "--boottime", "86400"};

    @TempDir
    Path temp;

    /**
     * In a time namespace whose boot-time clock runs a day ahead, the time stamp still lies within the System.nanoTime()
     * reads around it, as NativesCheck checks: a counter on CLOCK_BOOTTIME would be a day off.
     */
    @Test
    void theCounterIsTheClockNanoTimeReadsEvenWhenTheBootTimeClockDiffers() throws Exception {
        List<String> readUptime = new ArrayList<>(List.of(A_DAY_AFTER_BOOT));
        readUptime.addAll(List.of("cat", "/proc/uptime"));
        Process uptime = new ProcessBuilder(readUptime).redirectErrorStream(true).start();
        String seconds = new String(uptime.getInputStream().readAllBytes()).strip();
        assumeTrue(uptime.waitFor() == 0, "no time namespace here (needs root and Linux 5.6 or later): " + seconds);
        assertTrue(Double.parseDouble(seconds.split(" ")[0]) >= 86400, "the boot-time clock is not a day ahead: " + seconds);

        Run run = nativesCheck(temp, "-Djava.library.path=" + LIBRARY.getParent()).through(A_DAY_AFTER_BOOT).run();
        assertEquals(0, run.exitCode(), run::toString);
        assertEquals("mapped " + LIBRARY, run.stdout().strip(), run::toString);
    }
}
