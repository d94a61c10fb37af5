package com.ulvarn.kethra.mc.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The loader's parts that need no JVM of their own: platform names, file headers, paths, the kernel's uid, modes. */
class PavrelLoaderTest {
    /** os.name and os.arch as real JVMs report them, and the natives/ folder each must load from. */
    @Test
    void choosesThePlatformFromWhatRealJvmsReport() {
        String[][] cases = {
            {"Windows 10", "x86", "windows-x86"},  // a 32-bit JVM, even on 64-bit Windows
            {"Windows 11", "x86", "windows-x86"},
            {"Windows 7", "x86", "windows-x86"},
            {"Windows 10", "amd64", "windows-x86_64"},
            {"Windows 11", "amd64", "windows-x86_64"},
            {"Windows Server 2022", "amd64", "windows-x86_64"},
            {"Windows 11", "aarch64", "windows-aarch64"},
            {"Linux", "amd64", "linux-x86_64"},
            {"Linux", "x86_64", "linux-x86_64"},
            {"Linux", "x86", "linux-x86"},
            {"Linux", "i386", "linux-x86"},
            {"Linux", "i486", "linux-x86"},
            {"Linux", "i586", "linux-x86"},
            {"Linux", "i686", "linux-x86"},
            {"Linux", "aarch64", "linux-aarch64"},
            {"Mac OS X", "aarch64", "macosx-aarch64"},
            {"FreeBSD", "amd64", "freebsd-x86_64"},
        };
        for (String[] c : cases) {
            assertEquals(c[2], NativePlatform.of(c[0], c[1]).name(), "os.name=" + c[0] + ", os.arch=" + c[1]);
        }
    }

    @Test
    void everyBundledNativeIsBuiltForThePlatformItIsFiledUnder() throws Exception {
        for (String file : List.of("windows-x86/Pavrel.dll", "windows-x86_64/Pavrel.dll", "linux-x86_64/libPavrel.so")) {
            String platform = file.substring(0, file.indexOf('/'));
            assertEquals(platform, NativePlatform.builtFor(ForkedJvm.jarEntry("natives/" + file)), file);
        }
    }

    @Test
    void readsThePlatformAFileWasBuiltForFromItsHeader() {
        Object[][] cases = {
            {elf(3), "linux-x86"},
            {elf(62), "linux-x86_64"},
            {elf(183), "linux-aarch64"},
            {elf(243), "linux-machine 0xf3"},
            {pe(0x80, 0x14c), "windows-x86"},
            {pe(0x80, 0x8664), "windows-x86_64"},
            {pe(0x40, 0xaa64), "windows-aarch64"},
            {pe(0x400, 0x14c), null},  // the PE header lies past the bytes read
            {pe(1024 - 6, 0x14c), "windows-x86"},  // its signature and machine the last bytes read
            {pe(1024 - 5, 0x14c), null},  // its machine cut off: one byte
            {pe(1024 - 4, 0x14c), null},  // or both
            {pe(-1, 0x14c), null},
            {Arrays.copyOf(elf(62), 19), null},
            {Arrays.copyOf(elf(62), 20), "linux-x86_64"},
            {changed(elf(62), 0), null},
            {changed(elf(62), 1), null},
            {changed(elf(62), 2), null},
            {changed(elf(62), 3), null},
            {changed(pe(0x80, 0x8664), 0), null},
            {changed(pe(0x80, 0x8664), 1), null},
            {changed(pe(0x80, 0x8664), 0x80), null},
            {changed(pe(0x80, 0x8664), 0x81), null},
            {changed(pe(0x80, 0x8664), 0x82), null},
            {changed(pe(0x80, 0x8664), 0x83), null},
            {"MZ but no more".getBytes(), null},
            {Arrays.copyOf(pe(0x40, 0x8664), 62), null},  // cut within e_lfanew
            {Arrays.copyOf(pe(0x40, 0x8664), 63), null},
            {Arrays.copyOf(pe(0x40, 0x8664), 70), "windows-x86_64"},  // its signature and machine the last bytes
            {"not a library\n".getBytes(), null},
            {new byte[0], null},
        };
        for (Object[] c : cases) {
            byte[] header = (byte[]) c[0];
            assertEquals(c[1], NativePlatform.builtFor(header), () -> Arrays.toString(Arrays.copyOf(header, 24)));
        }
    }

    /** Under a C locale file names are ASCII; U+FFFD is what the JVM made of bytes it could not decode. */
    @Test
    void tellsWhetherThisJvmCanNameAPath() {
        Object[][] cases = {
            {"/home/user/.cache", "ANSI_X3.4-1968", true},
            {"/home/na\u00efve/.cache", "ANSI_X3.4-1968", false},
            {"/home/na\u00efve/.cache", "UTF-8", true},
            {"/home/na\ufffd\ufffdve/.cache", "UTF-8", false},
            {"/home/na\ufffd\ufffdve/.cache", "ANSI_X3.4-1968", false},
            {"C:\\Users\\Jos\u00e9\\AppData\\Local", "Cp1252", true},
            {"C:\\Users\\\u0418\u0432\u0430\u043d\\AppData\\Local", "Cp1252", false},
            {"C:\\Users\\\u0418\u0432\u0430\u043d\\AppData\\Local", "Cp1251", true},
            {"C:\\ProgramData", "Cp1252", true},
            {"/home/na\u00efve", null, true},
            {"/home/na\u00efve", "no-such-encoding", true},
            {"\ufffd/home", "UTF-8", false},
            {"/home/\u0080", "ANSI_X3.4-1968", false},
        };
        for (Object[] c : cases) {
            assertEquals(c[2], Settings.canRepresent((String) c[0], (String) c[1]), c[0] + " in " + c[1]);
        }
    }

    @Test
    void readsTheEffectiveUidFromTheKernelsStatusOfTheProcess() throws IOException {
        String status = "Name:\tjava\nUmask:\t0022\nState:\tR (running)\nTgid:\t7\nPid:\t7\nPPid:\t1\n";
        assertEquals(1001, PosixFolderTrust.effectiveUid((status + "Uid:\t1000\t1001\t1002\t1003\nGid:\t0\t0\t0\t0\n")
                .getBytes(StandardCharsets.US_ASCII)));
        assertEquals(0, PosixFolderTrust.effectiveUid((status + "Uid:\t64201\t0\t64201\t0\n").getBytes(StandardCharsets.US_ASCII)));
        assertEquals(1001, PosixFolderTrust.effectiveUid((status + "Uid:\t1000\t1001").getBytes(StandardCharsets.US_ASCII)));
        for (String broken : List.of(status, status + "Uid:\t1000\n", status + "Uid:\tx\ty\n", status + "Uid:\t")) {
            assertThrows(IOException.class, () -> PosixFolderTrust.effectiveUid(broken.getBytes(StandardCharsets.US_ASCII)),
                    broken);
        }
    }

    @Test
    void showsModesAsLsDoes() {
        int[] modes = {0700, 0755, 0777, 01777, 01770, 0640, 040775};
        String[] shown = {"rwx------", "rwxr-xr-x", "rwxrwxrwx", "rwxrwxrwt", "rwxrwx--T", "rw-r-----", "rwxrwxr-x"};
        for (int i = 0; i < modes.length; i++) {
            assertEquals(shown[i], PosixFolderTrust.modeString(modes[i]), Integer.toOctalString(modes[i]));
        }
    }

    /** HEADER with its byte at INDEX changed. */
    private static byte[] changed(byte[] header, int index) {
        header[index] ^= 0x20;
        return header;
    }

    private static byte[] elf(int machine) {
        ByteBuffer header = ByteBuffer.allocate(64).order(ByteOrder.LITTLE_ENDIAN);
        header.put(new byte[] {0x7f, 'E', 'L', 'F', 2, 1, 1}).putShort(16, (short) 3).putShort(18, (short) machine);
        return header.array();
    }

    /**
     * An MZ stub whose e_lfanew points at the PE header, as read from the first kilobyte of a file: its signature and
     * machine, as much of them as fits.
     */
    private static byte[] pe(int peOffset, int machine) {
        byte[] header = new byte[1024];
        ByteBuffer.wrap(header).order(ByteOrder.LITTLE_ENDIAN).put(0, (byte) 'M').put(1, (byte) 'Z').putInt(0x3c, peOffset);
        byte[] signatureAndMachine = {'P', 'E', 0, 0, (byte) machine, (byte) (machine >> 8)};
        for (int i = 0; i < signatureAndMachine.length && peOffset >= 0 && peOffset + i < header.length; i++) {
            header[peOffset + i] = signatureAndMachine[i];
        }
        return header;
    }
}
