package com.ulvarn.kethra.mc.impl;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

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
            {"Linux", "arm64", "linux-aarch64"},
            {"Linux", "arm", "linux-arm"},  // a 32-bit ARM JVM: another platform
            {"Linux", "aarch32", "linux-aarch32"},  // the 32-bit ARM port of OpenJDK
            {"Mac OS X", "aarch64", "macosx-aarch64"},
            {"Mac OS X", "arm64", "macosx-aarch64"},
            {"FreeBSD", "amd64", "freebsd-x86_64"},
        };
        for (String[] c : cases) {
            assertEquals(c[2], NativePlatform.of(c[0], c[1]).name(), "os.name=" + c[0] + ", os.arch=" + c[1]);
        }
    }

    /**
     * Each native the jar carries is, to a JVM of the platform it is filed under, Pavrel's library: built for it, whole,
     * and exporting the four natives as that JVM binds them (stdcall-decorated on 32-bit Windows); to every other
     * platform's, a library for another.
     */
    @Test
    void everyBundledNativeIsPavrelsForThePlatformItIsFiledUnderAlone(@TempDir Path temp) throws Exception {
        List<String> files = List.of("windows-x86/Pavrel.dll", "windows-x86_64/Pavrel.dll", "linux-x86_64/libPavrel.so",
                "linux-aarch64/libPavrel.so");
        for (String file : files) {
            Path native_ = Files.write(temp.resolve(file.replace('/', '-')), ForkedJvm.jarEntry("natives/" + file));
            String filedUnder = file.substring(0, file.indexOf('/'));
            for (String other : files) {
                NativePlatform platform = platform(other.substring(0, other.indexOf('/')));
                assertEquals(other.equals(file) ? null : "this is a library for " + filedUnder + ", but this JVM runs on "
                        + platform + ": it needs the " + platform.libraryFileName() + " built for " + platform + ".",
                        platform.unloadable(native_, true), file + " on " + platform);
            }
        }
    }

    /** What a JVM on linux-x86_64 is told of a file from its headers, wherever in the file they lie. */
    @Test
    void readsThePlatformAFileWasBuiltForFromItsHeaders(@TempDir Path temp) throws IOException {
        NativePlatform linux = platform("linux-x86_64");
        Object[][] cases = {
            {elf(3), another("linux-x86")},
            {elf(62), null},
            {elf(183), another("linux-aarch64")},
            {elf(243), another("linux-machine 0xf3")},
            {pe(0x80, 0x14c, 1024), another("windows-x86")},
            {pe(0x80, 0x8664, 1024), another("windows-x86_64")},
            {pe(0x40, 0xaa64, 1024), another("windows-aarch64")},
            {pe(0x600, 0x8664, 2048), another("windows-x86_64")},  // far past the first 512 bytes
            {pe(0x400, 0x14c, 1024), NEITHER},  // the PE header lies past the end
            {pe(1024 - 6, 0x14c, 1024), another("windows-x86")},  // its signature and machine the last bytes
            {pe(1024 - 5, 0x14c, 1024), NEITHER},  // its machine cut off: one byte
            {pe(1024 - 4, 0x14c, 1024), NEITHER},  // or both
            {pe(-1, 0x14c, 1024), NEITHER},
            {Arrays.copyOf(elf(62), 19), NEITHER},
            {Arrays.copyOf(elf(62), 20), CUT_SHORT},  // its machine the last bytes, the rest of its header missing
            {Arrays.copyOf(elf(3), 20), another("linux-x86")},
            {changed(elf(62), 0), NEITHER},
            {changed(elf(62), 1), NEITHER},
            {changed(elf(62), 2), NEITHER},
            {changed(elf(62), 3), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 0), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 1), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 0x80), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 0x81), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 0x82), NEITHER},
            {changed(pe(0x80, 0x8664, 1024), 0x83), NEITHER},
            {"MZ but no more".getBytes(), NEITHER},
            {Arrays.copyOf(pe(0x40, 0x8664, 1024), 62), NEITHER},  // cut within e_lfanew
            {Arrays.copyOf(pe(0x40, 0x8664, 1024), 63), NEITHER},
            {Arrays.copyOf(pe(0x40, 0x8664, 1024), 70), another("windows-x86_64")},  // signature and machine the last
            {pe(0x20, 0x8664, 64), another("windows-x86_64")},  // no more than a stub's 64 bytes, its header within them
            {"not a library\n".getBytes(), NEITHER},
            {new byte[0], NEITHER},
        };
        for (Object[] c : cases) {
            byte[] header = (byte[]) c[0];
            Path file = Files.write(temp.resolve("file"), header);
            assertEquals(c[1], linux.unloadable(file, false), () -> Arrays.toString(Arrays.copyOf(header, 24)));
        }
    }

    /**
     * A file is Pavrel's only where its own table of exported symbols names the four natives as this JVM looks them up,
     * in every layout the platform's libraries come in, read before any of its code could run.
     */
    @Test
    void readsWhetherALibraryExportsPavrelsNativesAsThisJvmBindsThem(@TempDir Path temp) throws IOException {
        String[] partial = System.getProperty("pavrel.test.partial.pavrels").split(":");
        String[] layouts = System.getProperty("pavrel.test.elf.layouts").split(":");  // 32-bit gnu, sysv; 64-bit sysv
        Path notPavrel = Path.of(System.getProperty("pavrel.test.not.pavrel"));
        byte[] x86 = ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll");
        Path undecorated = Files.write(temp.resolve("undecorated.dll"), replaced(x86, "Millis@8", "Millis_8"));
        String prefix = "Java_com_ulvarn_kethra_mc_impl_Pavrel_";
        Object[][] cases = {  // the file, the platform of the JVM reading it, what it is told
            {ForkedJvm.LIBRARY, "linux-x86_64", null},
            {Path.of(layouts[0]), "linux-x86", null},
            {Path.of(layouts[1]), "linux-x86", null},
            {Path.of(layouts[2]), "linux-x86_64", null},
            {notPavrel, "linux-x86_64", notPavrels(prefix + "_1timeStampMillis")},
            {Path.of(partial[0]), "linux-x86_64", notPavrels(prefix + "_1timeStampMillis")},
            {Path.of(partial[1]), "linux-x86_64", notPavrels(prefix + "_1sleep")},
            {Path.of(partial[2]), "linux-x86_64", notPavrels(prefix + "init_1sleep")},
            {Path.of(partial[3]), "linux-x86_64", notPavrels(prefix + "uninit_1sleep")},
            {undecorated, "windows-x86", notPavrels("_" + prefix + "_1timeStampMillis@8")},
            {Path.of("/bin/true"), "linux-x86_64", notPavrels(prefix + "_1timeStampMillis")},  // no dynamic symbols at all
            {Path.of(layouts[2] + ".o"), "linux-x86_64", notPavrels(prefix + "_1timeStampMillis")},  // in .symtab alone
            {withDynamicSymbols(Path.of(layouts[2]), temp.resolve("imports.so"), 6, 0), "linux-x86_64",
                notPavrels(prefix + "_1timeStampMillis")},  // each undefined: what a library calling them holds
            {withDynamicSymbols(Path.of(layouts[2]), temp.resolve("local.so"), 4, 0x02), "linux-x86_64",
                notPavrels(prefix + "_1timeStampMillis")},
            {withDynamicSymbols(Path.of(layouts[2]), temp.resolve("weak.so"), 4, 0x22), "linux-x86_64", null},
        };
        for (Object[] c : cases) {
            NativePlatform platform = platform((String) c[1]);
            assertEquals(c[2], platform.unloadable((Path) c[0], true), c[0] + " on " + platform);
            assertEquals(null, platform.unloadable((Path) c[0], false), c[0] + " on " + platform + ", its exports unread");
        }
    }

    /**
     * A library cut short, as a download or a copy that did not finish leaves it, is refused whether or not its exports
     * are read: the system would map the bytes its headers promise, and the JVM die at the first it touches.
     */
    @Test
    void aLibraryCutShortIsRefusedBeforeTheSystemMapsIt(@TempDir Path temp) throws IOException {
        byte[] linux = Files.readAllBytes(ForkedJvm.LIBRARY);
        byte[] x86 = ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll");
        byte[] x86_64 = ForkedJvm.jarEntry("natives/windows-x86_64/Pavrel.dll");
        Object[][] cases = {  // the file's bytes, the platform of the JVM reading it
            {Arrays.copyOf(linux, 4096), "linux-x86_64"},
            {Arrays.copyOf(linux, linux.length - 1), "linux-x86_64"},
            {Arrays.copyOf(linux, 64), "linux-x86_64"},  // its program headers missing
            {Arrays.copyOf(x86, 4096), "windows-x86"},
            {Arrays.copyOf(x86, x86.length - 1), "windows-x86"},
            {Arrays.copyOf(x86_64, 512), "windows-x86_64"},
            {Arrays.copyOf(x86_64, ByteBuffer.wrap(x86_64).order(ByteOrder.LITTLE_ENDIAN).getInt(0x3c) + 24),
                "windows-x86_64"},  // its optional header missing
            {Arrays.copyOf(x86_64, ByteBuffer.wrap(x86_64).order(ByteOrder.LITTLE_ENDIAN).getInt(0x3c) + 6),
                "windows-x86_64"},  // all but its signature and machine missing
        };
        for (Object[] c : cases) {
            Path file = Files.write(temp.resolve("cut"), (byte[]) c[0]);
            NativePlatform platform = platform((String) c[1]);
            for (boolean exports : new boolean[] {false, true}) {
                assertEquals(CUT_SHORT, platform.unloadable(file, exports), ((byte[]) c[0]).length + " bytes on "
                        + platform);
            }
        }
    }

    /**
     * Headers laid out otherwise than in Pavrel's libraries: further into the file than a check reads, no section table
     * to tell a file cut short, a segment the system does not map reaching past the end, an optional header too short to
     * size the headers or ending within its export entry, an exported name in no section or with no end, exports or
     * dynamic symbols in a section the table leaves out, a section table, dynamic symbols or a table of names reaching
     * past the end. Each is told from what was read, never from past it.
     */
    @Test
    void readsHeadersLaidOutOtherwiseThanPavrelsWithinWhatItRead(@TempDir Path temp) throws IOException {
        byte[] linux = Files.readAllBytes(ForkedJvm.LIBRARY);
        byte[] x86 = ForkedJvm.jarEntry("natives/windows-x86/Pavrel.dll");
        byte[] x86_64 = ForkedJvm.jarEntry("natives/windows-x86_64/Pavrel.dll");
        String prefix = "Java_com_ulvarn_kethra_mc_impl_Pavrel_";
        Object[][] cases = {  // the file's bytes, the platform of the JVM reading it, what it is told unread, and read
            {programsAt(1 << 19), "linux-x86_64", TOO_LARGE, TOO_LARGE},
            {sectionsAt(1 << 19), "linux-x86_64", null, notPavrels(prefix + "_1timeStampMillis")},
            {cutWithinItsLastLoad(linux), "linux-x86_64", CUT_SHORT, CUT_SHORT},  // no section table to tell it
            {withStackPastTheEnd(linux), "linux-x86_64", null, null},  // a segment the system does not map
            {withDynamicSymbolsLeftOut(linux), "linux-x86_64", null, notPavrels(prefix + "_1timeStampMillis")},
            {withDynamicSymbolsSized(linux, 1L << 30), "linux-x86_64", null, null},  // read as far as the file goes
            {withDynamicSymbolsSized(linux, 24), "linux-x86_64", null,
                notPavrels(prefix + "_1timeStampMillis")},  // its first symbol alone: none past it is read
            {sectionsPast(0x3f000), "windows-x86_64", TOO_LARGE, TOO_LARGE},
            {withOptionalHeader(x86_64, 63), "windows-x86_64", NEITHER, NEITHER},  // it cannot hold the headers' size
            {withOptionalHeader(x86_64, 64), "windows-x86_64", null, notPavrels(prefix + "_1timeStampMillis")},
            {withHeadersSize(withOptionalHeader(x86_64, 64), 1), "windows-x86_64", CUT_SHORT, CUT_SHORT},
            {withHeadersSize(withOptionalHeader(x86_64, 64), 0), "windows-x86_64", null,
                notPavrels(prefix + "_1timeStampMillis")},  // its headers the whole file
            {withOptionalHeader(x86, 96 + 8), "windows-x86", null, null},  // its export entry the last in it
            {withOptionalHeader(x86, 96 + 7), "windows-x86", null, notPavrels("_" + prefix + "_1timeStampMillis@8")},
            {withFirstNameNowhere(x86), "windows-x86", null, notPavrels("_" + prefix + "_1sleep@16")},
            {withFirstNameUnended(x86), "windows-x86", null, notPavrels("_" + prefix + "_1sleep@16")},
            {withFirstNameJustPastItsSection(x86), "windows-x86", null, notPavrels("_" + prefix + "_1sleep@16")},
            {withFirstNameBelowEverySection(x86), "windows-x86", null, notPavrels("_" + prefix + "_1sleep@16")},
            {withExportsPastTheSectionTable(x86), "windows-x86", null, notPavrels("_" + prefix + "_1timeStampMillis@8")},
            {withSectionCount(x86_64, 0x7fff), "windows-x86_64", CUT_SHORT, CUT_SHORT},  // its section table past its end
            {withLastSectionLeftOut(x86), "windows-x86", null, null},  // what follows the table is no section
            {withNamesCounted(x86, 1 << 20), "windows-x86", null, notPavrels("_" + prefix + "_1timeStampMillis@8")},
        };
        for (Object[] c : cases) {
            Path file = Files.write(temp.resolve("file"), (byte[]) c[0]);
            NativePlatform platform = platform((String) c[1]);
            assertEquals(Arrays.asList(c[2], c[3]), Arrays.asList(platform.unloadable(file, false),
                    platform.unloadable(file, true)), ((byte[]) c[0]).length + " bytes on " + platform);
        }
    }

    /** A copy holds the bundled native only where it is that native to the byte: no shorter, no longer, none changed. */
    @Test
    void tellsACopyOfTheBundledNativeFromOneCutShortLongerOrChanged(@TempDir Path temp) throws IOException {
        NativePlatform platform = platform("linux-x86_64");
        byte[] bundled = ForkedJvm.jarEntry("natives/linux-x86_64/libPavrel.so");
        byte[] changed = bundled.clone();
        changed[bundled.length / 2] ^= 1;
        Object[][] cases = {  // the file's bytes, whether it holds the bundled native
            {bundled, true},
            {Arrays.copyOf(bundled, bundled.length - 1), false},
            {Arrays.copyOf(bundled, bundled.length + 1), false},
            {changed, false},
            {new byte[0], false},
        };
        for (Object[] c : cases) {
            Path copy = Files.write(temp.resolve("copy"), (byte[]) c[0]);
            assertEquals(c[1], platform.holdsTheBundledNative(copy.toFile()), ((byte[]) c[0]).length + " bytes");
        }
        assertEquals(false, platform.holdsTheBundledNative(temp.resolve("missing").toFile()));
    }

    /** What a failed write is told as: the system's reason, with the file it concerns, or alone where it gave none. */
    @Test
    void tellsWhyAWriteFailedWithOrWithoutItsFile() {
        Object[][] cases = {  // the failure, its reason alone, and what a failed write says
            {new IOException("No space left on device"), "No space left on device",
                "could not write it: No space left on device"},
            {new FileSystemException("/c/x", null, "Device or resource busy"), "Device or resource busy",
                "could not write it: /c/x: Device or resource busy"},
            {new AccessDeniedException("/c/x"), "permission denied", "could not write it: /c/x: permission denied"},
            {new NoSuchFileException("/c/x"), "no such file or folder", "could not write it: /c/x: no such file or folder"},
            {new FileSystemException("/c/x"), "FileSystemException", "could not write it: /c/x: FileSystemException"},
        };
        for (Object[] c : cases) {
            IOException failed = (IOException) c[0];
            assertEquals(List.of(c[1], c[2]), List.of(Trace.reasonAlone(failed), Trace.cannotWrite(failed)),
                    failed::toString);
        }
    }

    /** java.io.tmpdir as the JDK takes it: a relative one from the working folder; none where unset or empty. */
    @Test
    void takesTheTemporaryFolderAsTheJdkDoes() throws IOException {
        String was = System.getProperty("java.io.tmpdir");
        String[] values = {"relative/tmp", "/var/tmp", "", null};
        Path[] taken = {Path.of("relative/tmp").toAbsolutePath(), Path.of("/var/tmp"), null, null};
        try {
            for (int i = 0; i < values.length; i++) {
                if (values[i] == null) {
                    System.clearProperty("java.io.tmpdir");
                } else {
                    System.setProperty("java.io.tmpdir", values[i]);
                }
                assertEquals(taken[i], Settings.temporaryFolder(), values[i]);
            }
        } finally {
            System.setProperty("java.io.tmpdir", was);
        }
    }

    /**
     * A trace prints nothing until told to, then each step once, above what came of it; the error it ends in names every
     * step that failed, printed or not.
     */
    @Test
    void printsATraceOnlyOnceToldToAndGathersEveryFailedStep() {
        PrintStream was = System.err;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        Trace trace = new Trace("first");
        System.setErr(new PrintStream(printed, true));
        try {
            trace.skip("unprinted");
            trace.note("unprinted too");
            trace.loaded("/unprinted/libPavrel.so");
            trace.print();
            trace.step("second");
            trace.note("one");
            trace.skip("two");
            trace.loaded("/x/libPavrel.so");
        } finally {
            System.setErr(was);
        }
        assertEquals(List.of("pavrel: second: one", "pavrel:   two", "pavrel: loaded /x/libPavrel.so"),
                printed.toString().lines().collect(Collectors.toList()));
        assertEquals("Could not load the native library Pavrel (os.name=" + System.getProperty("os.name") + ", os.arch="
                + System.getProperty("os.arch") + "). Tried: first: unprinted; second: two; second: last.",
                trace.failure("last", null).getMessage());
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
        // In a UTF-8 locale the JVM takes such a name as a path, but of another file than the one it was read from.
        String undecoded = "/home/na\ufffd\ufffdve";
        IOException refused = assertThrows(IOException.class,
                () -> Settings.loadablePath(undecoded, platform("linux-x86_64")));
        assertEquals("this JVM cannot pass the path " + undecoded + " to the operating system: its file-name encoding,"
                + " sun.jnu.encoding=" + System.getProperty("sun.jnu.encoding") + ", cannot represent it",
                refused.getMessage());
    }

    /**
     * System32 on java.library.path is the entry named so just before the folder that holds it, as the JDK puts them
     * there; entries no path names, relative ones and a drive's root are passed over, not fatal.
     */
    @Test
    void findsSystem32OnTheLibraryPathJustBeforeTheWindowsFolder() {
        String[][] cases = {  // java.library.path, System32 as found on it (null: none)
            {"/jdk/bin:/w/Sun/Java/bin:/w/system32:/w:/tools:.", "/w/system32"},
            {"/w/System32:/w", "/w/System32"},
            {"/w:/w/System32", null},
            {"/w/System32:/x", null},
            {"/w/System32", null},
            {"", null},
            {".::/w/System32:/w", "/w/System32"},
            {"/:/w/System32:/w", "/w/System32"},
            {"/w/System32::/w/System32:/w", "/w/System32"},
            {"/tools/bin:/tools:/w/System32:/w", "/w/System32"},  // a folder, then the one that holds it
        };
        String libraryPath = System.getProperty("java.library.path");
        try {
            for (String[] c : cases) {
                System.setProperty("java.library.path", c[0]);
                assertEquals(c[1] == null ? null : Path.of(c[1]), Settings.systemFolderOnLibraryPath(), c[0]);
            }
        } finally {
            System.setProperty("java.library.path", libraryPath);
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
        // The overflow uid beside it, as its sysctl holds it: 0 too, where an administrator set that; else the default.
        String[][] overflow = {{"65534\n", "65534"}, {"0\n", "0"}, {"1000\n", "1000"}, {"", "65534"}, {"x\n", "65534"}};
        for (String[] c : overflow) {
            assertEquals(Integer.parseInt(c[1]), PosixFolderTrust.overflowUid(c[0].getBytes(StandardCharsets.US_ASCII)),
                    c[0]);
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

    private static final String NEITHER = "it is neither an ELF nor a PE file";
    private static final String TOO_LARGE = "its headers lie further into it than in any library of Pavrel's: it is not"
            + " Pavrel's library";
    private static final String CUT_SHORT = "it is cut short: its headers reach past its end, as a download or a copy that"
            + " did not finish leaves it";

    /** The platform of a JVM on the platform NAMED, such as windows-x86. */
    private static NativePlatform platform(String named) {
        String[] parts = named.split("-");
        return NativePlatform.of(parts[0].equals("windows") ? "Windows 10" : "Linux", parts[1]);
    }

    private static String another(String builtFor) {
        return "this is a library for " + builtFor + ", but this JVM runs on linux-x86_64: it needs the libPavrel.so"
                + " built for linux-x86_64.";
    }

    private static String notPavrels(String nativeName) {
        return "it exports no " + nativeName + ": it is not Pavrel's library";
    }

    /**
     * A copy, as COPY, of the 64-bit ELF LIBRARY with the byte at OFFSET in each of its dynamic symbols set to VALUE: its
     * binding and type at 4, the low byte of its section's index at 6.
     */
    private static Path withDynamicSymbols(Path library, Path copy, int offset, int value) throws IOException {
        ByteBuffer file = ByteBuffer.wrap(Files.readAllBytes(library)).order(ByteOrder.LITTLE_ENDIAN);
        for (int at = (int) file.getLong(40); at < file.getLong(40) + file.getShort(58) * file.getShort(60);
                at += file.getShort(58)) {
            if (file.getInt(at + 4) == 11) {
                for (long symbol = file.getLong(at + 24) + 24; symbol < file.getLong(at + 24) + file.getLong(at + 32);
                        symbol += 24) {
                    file.put((int) symbol + offset, (byte) value);
                }
            }
        }
        return Files.write(copy, file.array());
    }

    /** BYTES with the ASCII text WAS, found once, replaced by IS, as long. */
    private static byte[] replaced(byte[] bytes, String was, String is) {
        String text = new String(bytes, StandardCharsets.ISO_8859_1);
        assertEquals(text.indexOf(was), text.lastIndexOf(was), was);
        return text.replace(was, is).getBytes(StandardCharsets.ISO_8859_1);
    }

    /** HEADER with its byte at INDEX changed. */
    private static byte[] changed(byte[] header, int index) {
        header[index] ^= 0x20;
        return header;
    }

    /** A 64-bit ELF header alone, of a shared object for the MACHINE, with no program headers. */
    private static byte[] elf(int machine) {
        ByteBuffer header = ByteBuffer.allocate(64).order(ByteOrder.LITTLE_ENDIAN);
        header.put(new byte[] {0x7f, 'E', 'L', 'F', 2, 1, 1}).putShort(16, (short) 3).putShort(18, (short) machine)
                .putShort(54, (short) 56);
        return header.array();
    }

    /** A 64-bit ELF header for x86_64 whose one program header lies AT. */
    private static byte[] programsAt(int at) {
        byte[] file = Arrays.copyOf(elf(62), at + 56);
        ByteBuffer.wrap(file).order(ByteOrder.LITTLE_ENDIAN).putLong(32, at).putShort(56, (short) 1);
        return file;
    }

    /** A 64-bit ELF header for x86_64 whose one section header lies AT. */
    private static byte[] sectionsAt(int at) {
        byte[] file = Arrays.copyOf(elf(62), at + 64);
        ByteBuffer.wrap(file).order(ByteOrder.LITTLE_ENDIAN).putLong(40, at).putShort(58, (short) 64)
                .putShort(60, (short) 1);
        return file;
    }

    /** ELF, a 64-bit library, with no section table, cut one byte short of the end of the segment that ends last. */
    private static byte[] cutWithinItsLastLoad(byte[] elf) {
        ByteBuffer file = ByteBuffer.wrap(elf.clone()).order(ByteOrder.LITTLE_ENDIAN);
        long end = 0;
        for (int at = (int) file.getLong(32), i = 0; i < file.getShort(56); at += file.getShort(54), i++) {
            if (file.getInt(at) == 1) {  // PT_LOAD
                end = Math.max(end, file.getLong(at + 8) + file.getLong(at + 32));
            }
        }
        return Arrays.copyOf(file.putLong(40, 0).putShort(60, (short) 0).array(), (int) end - 1);
    }

    /** ELF, a 64-bit library, whose stack segment, which holds no bytes of the file, says it reaches past its end. */
    private static byte[] withStackPastTheEnd(byte[] elf) {
        ByteBuffer file = ByteBuffer.wrap(elf.clone()).order(ByteOrder.LITTLE_ENDIAN);
        for (int at = (int) file.getLong(32), i = 0; i < file.getShort(56); at += file.getShort(54), i++) {
            if (file.getInt(at) == 0x6474e551) {  // PT_GNU_STACK
                return file.putLong(at + 32, elf.length + 1).array();
            }
        }
        throw new AssertionError("no stack segment");
    }

    /** ELF, a 64-bit library, whose dynamic symbols' section says it holds SIZE bytes. */
    private static byte[] withDynamicSymbolsSized(byte[] elf, long size) {
        ByteBuffer file = ByteBuffer.wrap(elf.clone()).order(ByteOrder.LITTLE_ENDIAN);
        return file.putLong(dynamicSymbolsHeader(file) + 32, size).array();
    }

    /** ELF, a 64-bit library, with its dynamic symbols' section moved to the end of its section table, and left out. */
    private static byte[] withDynamicSymbolsLeftOut(byte[] elf) {
        ByteBuffer file = ByteBuffer.wrap(elf.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int count = file.getShort(60);
        int symbols = dynamicSymbolsHeader(file);
        int last = (int) file.getLong(40) + (count - 1) * 64;
        System.arraycopy(elf, last, file.array(), symbols, 64);
        System.arraycopy(elf, symbols, file.array(), last, 64);
        return file.putShort(60, (short) (count - 1)).array();
    }

    /** The header of the section of dynamic symbols in ELF, a 64-bit library. */
    private static int dynamicSymbolsHeader(ByteBuffer elf) {
        int sections = (int) elf.getLong(40);
        for (int at = sections; at < sections + elf.getShort(60) * 64; at += 64) {
            if (elf.getInt(at + 4) == 11) {  // SHT_DYNSYM
                return at;
            }
        }
        throw new AssertionError("no dynamic symbols");
    }

    /** A PE file for x86_64 whose header lies at PE_OFFSET, and its one section's header a long optional header after. */
    private static byte[] sectionsPast(int peOffset) {
        int optionalSize = 0x1000;
        byte[] file = pe(peOffset, 0x8664, peOffset + 24 + optionalSize + 40);
        ByteBuffer.wrap(file).order(ByteOrder.LITTLE_ENDIAN).putShort(peOffset + 6, (short) 1)
                .putShort(peOffset + 20, (short) optionalSize);
        return file;
    }

    /** DLL with an optional header of SIZE bytes, what lay past them given over to its section table, moved up. */
    private static byte[] withOptionalHeader(byte[] dll, int size) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int optional = file.getInt(0x3c) + 24;
        int sections = optional + file.getShort(optional - 4);
        int table = file.getShort(optional - 18) * 40;
        System.arraycopy(dll, sections, file.array(), optional + size, table);
        Arrays.fill(file.array(), optional + size + table, sections + table, (byte) 0);
        return file.putShort(optional - 4, (short) size).array();
    }

    /** DLL with the size of its headers BEYOND bytes more than the whole file. */
    private static byte[] withHeadersSize(byte[] dll, int beyond) {
        ByteBuffer file = ByteBuffer.wrap(dll).order(ByteOrder.LITTLE_ENDIAN);
        return file.putInt(file.getInt(0x3c) + 24 + 60, dll.length + beyond).array();
    }

    /** DLL, a 32-bit one, with the first name it exports at an address in none of its sections. */
    private static byte[] withFirstNameNowhere(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        return file.putInt(namePointers(file), -16).array();
    }

    /** DLL, a 32-bit one, with the first name it exports moved to its very end, no zero after it. */
    private static byte[] withFirstNameUnended(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int last = lastSectionHeader(file);
        assertEquals(dll.length, file.getInt(last + 20) + file.getInt(last + 16), "the last section ends the file");
        int names = namePointers(file);
        int name = fileOffset(file, file.getInt(names));
        int length = 0;
        while (dll[name + length] != 0) {
            length++;
        }
        int at = dll.length - length;
        System.arraycopy(dll, name, file.array(), at, length);
        return file.putInt(names, file.getInt(last + 12) + at - file.getInt(last + 20)).array();
    }

    /**
     * DLL, a 32-bit one, with the first name it exports at the address just past the bytes of the section that held it,
     * in no section, and a copy of the name where that section's bytes end in the file.
     */
    private static byte[] withFirstNameJustPastItsSection(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int names = namePointers(file);
        int section = sectionOf(file, file.getInt(names));
        int address = file.getInt(section + 12) + file.getInt(section + 16);
        return withFirstNameCopiedTo(file, names, address, file.getInt(section + 20) + file.getInt(section + 16));
    }

    /**
     * DLL, a 32-bit one, with the first name it exports at an address below its first section's, in no section, and a
     * copy of the name in the file as far below that section's bytes.
     */
    private static byte[] withFirstNameBelowEverySection(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int first = file.getInt(0x3c) + 24 + file.getShort(file.getInt(0x3c) + 20);
        int below = 0x60;  // within the padding after the section table
        return withFirstNameCopiedTo(file, namePointers(file), file.getInt(first + 12) - below, file.getInt(first + 20) - below);
    }

    /** FILE with the first name of those at NAMES moved to ADDRESS, and its bytes copied to OFFSET in the file. */
    private static byte[] withFirstNameCopiedTo(ByteBuffer file, int names, int address, int offset) {
        int name = fileOffset(file, file.getInt(names));
        byte[] bytes = file.array();
        for (int i = 0; bytes[name + i] != 0; i++) {
            bytes[offset + i] = bytes[name + i];
            bytes[offset + i + 1] = 0;
        }
        return file.putInt(names, address).array();
    }

    /** The header of the section that holds ADDRESS in the DLL. */
    private static int sectionOf(ByteBuffer dll, int address) {
        int optional = dll.getInt(0x3c) + 24;
        int sections = optional + dll.getShort(optional - 4);
        for (int at = sections; at < sections + dll.getShort(optional - 18) * 40; at += 40) {
            if (address >= dll.getInt(at + 12) && address - dll.getInt(at + 12) < dll.getInt(at + 16)) {
                return at;
            }
        }
        throw new AssertionError("no section holds " + Integer.toHexString(address));
    }

    /** DLL, a 32-bit one, with the section holding its exports moved to the end of its section table, and left out. */
    private static byte[] withExportsPastTheSectionTable(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        int exports = sectionOf(file, file.getInt(file.getInt(0x3c) + 24 + 96));
        int last = lastSectionHeader(file);
        System.arraycopy(dll, last, file.array(), exports, 40);
        System.arraycopy(dll, exports, file.array(), last, 40);
        return withSectionCount(file.array(), file.getShort(file.getInt(0x3c) + 6) - 1);
    }

    /** DLL, a 32-bit one, with its last section left out of its section table, its bytes said to reach past the end. */
    private static byte[] withLastSectionLeftOut(byte[] dll) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        file.putInt(lastSectionHeader(file) + 16, dll.length);
        return withSectionCount(file.array(), file.getShort(file.getInt(0x3c) + 6) - 1);
    }

    /** DLL, a 32-bit one, saying it exports COUNT names, their table then reaching past the end. */
    private static byte[] withNamesCounted(byte[] dll, int count) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        return file.putInt(exportDirectory(file) + 24, count).array();
    }

    /** DLL with COUNT sections in its header. */
    private static byte[] withSectionCount(byte[] dll, int count) {
        ByteBuffer file = ByteBuffer.wrap(dll.clone()).order(ByteOrder.LITTLE_ENDIAN);
        return file.putShort(file.getInt(0x3c) + 6, (short) count).array();
    }

    /** Where in the DLL, a 32-bit one, its export directory lies. */
    private static int exportDirectory(ByteBuffer dll) {
        return fileOffset(dll, dll.getInt(dll.getInt(0x3c) + 24 + 96));
    }

    /** Where in the DLL, a 32-bit one, the table of the addresses of the names it exports lies. */
    private static int namePointers(ByteBuffer dll) {
        return fileOffset(dll, dll.getInt(exportDirectory(dll) + 32));
    }

    /** The header of the last section in the DLL's section table. */
    private static int lastSectionHeader(ByteBuffer dll) {
        int optional = dll.getInt(0x3c) + 24;
        return optional + dll.getShort(optional - 4) + (dll.getShort(optional - 18) - 1) * 40;
    }

    /** Where in the DLL the ADDRESS lies, as its section table maps it. */
    private static int fileOffset(ByteBuffer dll, int address) {
        int section = sectionOf(dll, address);
        return dll.getInt(section + 20) + address - dll.getInt(section + 12);
    }

    /** A file of SIZE bytes, an MZ stub whose e_lfanew points at the PE header: its signature and machine, as fits. */
    private static byte[] pe(int peOffset, int machine, int size) {
        byte[] header = new byte[size];
        ByteBuffer.wrap(header).order(ByteOrder.LITTLE_ENDIAN).put(0, (byte) 'M').put(1, (byte) 'Z').putInt(0x3c, peOffset);
        byte[] signatureAndMachine = {'P', 'E', 0, 0, (byte) machine, (byte) (machine >> 8)};
        for (int i = 0; i < signatureAndMachine.length && peOffset >= 0 && peOffset + i < header.length; i++) {
            header[peOffset + i] = signatureAndMachine[i];
        }
        return header;
    }
}
