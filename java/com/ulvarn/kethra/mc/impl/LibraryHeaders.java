package com.ulvarn.kethra.mc.impl;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * What a library file's ELF or PE headers say of it, read before any of its code could run: whether it is a library for
 * the platform, whole, and, where asked, whether it exports Pavrel's natives as the platform's JVM binds them. A class
 * of its own, as only a start that checks a file it did not write loads it.
 */
final class LibraryHeaders {
    /** The natives, as the JNI names them after the class: the JVM binds each by that name. */
    private static final String NATIVE_PREFIX = "Java_com_ulvarn_kethra_mc_impl_Pavrel_";
    private static final String[] NATIVES = {"_1timeStampMillis", "_1sleep", "init_1sleep", "uninit_1sleep"};
    /** The bytes of each native's arguments, which 32-bit Windows names it with after an @. */
    private static final int[] ARGUMENT_BYTES = {8, 16, 8, 8};
    private static final String NEITHER = "it is neither an ELF nor a PE file";
    private static final String TOO_LARGE = "its headers lie further into it than in any library of Pavrel's: it is"
            + " not Pavrel's library";
    private static final String CUT_SHORT = "it is cut short: its headers reach past its end, as a download or a copy"
            + " that did not finish leaves it";
    // ELF's loadable segment, section of dynamic symbols, and symbol bindings.
    private static final int PT_LOAD = 1;
    private static final int SHT_DYNSYM = 11;
    private static final int STB_GLOBAL = 1;
    private static final int STB_WEAK = 2;
    /** More than Pavrel's largest library, whose headers, symbols and their names lie in it: what a check reads. */
    private static final int MOST_HEAD_BYTES = 1 << 18;
    /** What FileInputStream reads into a buffer on the stack; more it allocates, a cost at every start. */
    private static final int READ_BYTES = 8192;

    private final NativePlatform platform;

    LibraryHeaders(NativePlatform platform) {
        this.platform = platform;
    }

    /**
     * Why FILE cannot be loaded as Pavrel's library on this platform, read from its headers alone, before any of its code
     * could run: it is neither an ELF nor a PE file, it was built for another platform, or it is cut short (its headers
     * reach past its end, where the system would map what is not there); where EXPORTS, also where its table of exported
     * symbols lacks one of Pavrel's natives as this JVM binds them. Null where none of these.
     */
    String unloadable(Path file, boolean exports) {
        long size = file.toFile().length();
        // Pavrel's library is small: all it is checked for lies in its head, read in pieces the JDK reads on its stack.
        byte[] head = new byte[(int) Math.min(size, MOST_HEAD_BYTES)];
        int length = 0;
        try (InputStream in = new FileInputStream(file.toFile())) {  // NIO's streams would cost a file channel
            for (int read; length < head.length && (read = in.read(head, length, Math.min(head.length - length,
                    READ_BYTES))) > 0; ) {
                length += read;
            }
        } catch (IOException unreadable) {
            return "it could not be read: " + unreadable.getMessage();
        }
        head = length == head.length ? head : Arrays.copyOf(head, length);
        if (length >= 20 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
            return elfUnloadable(head, Math.max(size, length), exports);
        }
        if (length >= 64 && head[0] == 'M' && head[1] == 'Z') {
            return peUnloadable(head, Math.max(size, length), exports);
        }
        return NEITHER;
    }

    /** Why the ELF file of SIZE bytes whose first bytes are HEAD cannot be loaded here, as unloadable says. */
    private String elfUnloadable(byte[] head, long size, boolean exports) {
        boolean wide = head[4] == 2;  // ELFCLASS64, else 32-bit; every platform named here is little-endian
        int word = wide ? 8 : 4;
        String builtFor = "linux-" + architecture((int) number(head, 18, 2), 3, 62, 183);
        if (!builtFor.equals(platform.name())) {
            return builtForAnother(builtFor);
        }
        if (head.length < (wide ? 64 : 52)) {
            return CUT_SHORT;
        }
        long programs = number(head, wide ? 32 : 28, word);
        long programSize = number(head, wide ? 54 : 42, 2);
        long sections = number(head, wide ? 40 : 32, word);
        long sectionSize = number(head, wide ? 58 : 46, 2);
        long sectionCount = number(head, wide ? 60 : 48, 2);
        if (!within(programs, programSize * number(head, wide ? 56 : 44, 2), size)
                || !within(sections, sectionSize * sectionCount, size)) {
            return CUT_SHORT;
        }
        for (long at = programs; at < programs + programSize * number(head, wide ? 56 : 44, 2); at += programSize) {
            if (!within(at, wide ? 56 : 32, head.length)) {
                return TOO_LARGE;
            }
            // What the system maps of each loadable segment must be there.
            if (number(head, (int) at, 4) == PT_LOAD && !within(number(head, (int) at + (wide ? 8 : 4), word),
                    number(head, (int) at + (wide ? 32 : 16), word), size)) {
                return CUT_SHORT;
            }
        }
        if (!exports) {
            return null;
        }
        boolean[] found = new boolean[NATIVES.length];
        for (long at = sections; at < sections + sectionSize * sectionCount && within(at, sectionSize, head.length);
                at += sectionSize) {
            if (number(head, (int) at + 4, 4) == SHT_DYNSYM) {  // the dynamic symbols, whose names its link holds
                long strings = sections + number(head, (int) at + (wide ? 40 : 24), 4) * sectionSize;
                findDynamicSymbols(head, number(head, (int) at + (wide ? 24 : 16), word), number(head, (int) at
                        + (wide ? 32 : 20), word), wide, within(strings, sectionSize, head.length) ? number(head,
                        (int) strings + (wide ? 24 : 16), word) : -1, found);
            }
        }
        return notFound(found);
    }

    /**
     * Marks in FOUND each native this platform's JVM would bind among the SIZE bytes of symbols at SYMBOLS in HEAD, named
     * in the strings at STRINGS: defined there, and seen from outside it.
     */
    private void findDynamicSymbols(byte[] head, long symbols, long size, boolean wide, long strings, boolean[] found) {
        String[] names = nativeNames();
        int entry = wide ? 24 : 16;
        for (long at = symbols; at + entry <= symbols + size && within(at, entry, head.length); at += entry) {
            int binding = (head[(int) at + (wide ? 4 : 12)] & 0xff) >> 4;
            if (number(head, (int) at + (wide ? 6 : 14), 2) != 0 && (binding == STB_GLOBAL || binding == STB_WEAK)) {
                for (int i = 0; i < names.length; i++) {
                    found[i] |= isNamed(head, strings + number(head, (int) at, 4), names[i]);
                }
            }
        }
    }

    /** Why the PE file of SIZE bytes whose first bytes are HEAD cannot be loaded here, as unloadable says. */
    private String peUnloadable(byte[] head, long size, boolean exports) {
        long pe = number(head, 60, 4);
        if (!within(pe, 6, head.length) || head[(int) pe] != 'P' || head[(int) pe + 1] != 'E' || head[(int) pe + 2] != 0
                || head[(int) pe + 3] != 0) {
            return NEITHER;
        }
        String builtFor = "windows-" + architecture((int) number(head, (int) pe + 4, 2), 0x14c, 0x8664, 0xaa64);
        if (!builtFor.equals(platform.name())) {
            return builtForAnother(builtFor);
        }
        if (!within(pe, 24, size)) {
            return CUT_SHORT;
        }
        long optional = pe + 24;
        long optionalSize = number(head, (int) pe + 20, 2);
        long sections = optional + optionalSize;
        long sectionsEnd = sections + number(head, (int) pe + 6, 2) * 40;
        if (!within(optional, optionalSize, size) || !within(sections, sectionsEnd - sections, size)
                || optionalSize >= 64 && number(head, (int) optional + 60, 4) > size) {  // the size of its headers
            return CUT_SHORT;
        }
        if (optionalSize < 64) {
            return NEITHER;  // no size of its headers, which Windows would refuse
        }
        if (!within(sections, sectionsEnd - sections, head.length)) {
            return TOO_LARGE;
        }
        for (long at = sections; at < sectionsEnd; at += 40) {
            if (!within(number(head, (int) at + 20, 4), number(head, (int) at + 16, 4), size)) {
                return CUT_SHORT;
            }
        }
        if (!exports) {
            return null;
        }
        long directory = optional + (number(head, (int) optional, 2) == 0x20b ? 112 : 96);  // after PE32+'s, PE32's
        long exported = directory + 8 <= sections ? fileOffset(head, sections, sectionsEnd, number(head, (int) directory,
                4)) : -1;
        long names = within(exported, 40, head.length) ? fileOffset(head, sections, sectionsEnd, number(head,
                (int) exported + 32, 4)) : -1;
        long count = names < 0 ? 0 : number(head, (int) exported + 24, 4);
        boolean[] found = new boolean[NATIVES.length];
        String[] nativeNames = nativeNames();
        for (int i = 0; i < nativeNames.length && within(names, count * 4, head.length); i++) {
            // The names are in lexical order, and Windows looks each up as a binary search does.
            for (long low = 0, high = count - 1; low <= high && !found[i]; ) {
                long middle = (low + high) >>> 1;
                int order = compareName(head, fileOffset(head, sections, sectionsEnd, number(head, (int) (names
                        + middle * 4), 4)), nativeNames[i]);
                found[i] = order == 0;
                low = order < 0 ? middle + 1 : low;
                high = order > 0 ? middle - 1 : high;
            }
        }
        return notFound(found);
    }

    /**
     * Where in the file the address ADDRESS a loaded DLL would have lies, from its section table between SECTIONS and
     * SECTIONS_END in HEAD; -1 where in no section's bytes.
     */
    private static long fileOffset(byte[] head, long sections, long sectionsEnd, long address) {
        for (long at = sections; at < sectionsEnd; at += 40) {
            long start = number(head, (int) at + 12, 4);
            if (address >= start && address - start < number(head, (int) at + 16, 4)) {
                return number(head, (int) at + 20, 4) + address - start;
            }
        }
        return -1;
    }

    /** How the zero-ended name at AT in HEAD sorts against NAME, byte by byte as unsigned values (past HEAD: after). */
    private static int compareName(byte[] head, long at, String name) {
        for (int i = 0; ; i++) {
            if (at < 0 || at + i >= head.length) {
                return 1;
            }
            int mine = head[(int) at + i] & 0xff;
            int theirs = i < name.length() ? name.charAt(i) : 0;
            if (mine != theirs || mine == 0) {
                return mine - theirs;
            }
        }
    }

    /** Whether the zero-ended name at AT in HEAD is NAME. */
    private static boolean isNamed(byte[] head, long at, String name) {
        return compareName(head, at, name) == 0;
    }

    /** Why FOUND, marked for each of Pavrel's natives, is not Pavrel's library: the first missing; or null. */
    private String notFound(boolean[] found) {
        for (int i = 0; i < found.length; i++) {
            if (!found[i]) {
                return "it exports no " + nativeNames()[i] + ": it is not Pavrel's library";
            }
        }
        return null;
    }

    /** Pavrel's natives, named as this platform's JVM looks them up: on 32-bit Windows, as stdcall decorates them. */
    private String[] nativeNames() {
        String[] names = new String[NATIVES.length];
        for (int i = 0; i < names.length; i++) {
            names[i] = platform.name().equals("windows-x86") ? "_" + NATIVE_PREFIX + NATIVES[i] + "@" + ARGUMENT_BYTES[i]
                    : NATIVE_PREFIX + NATIVES[i];
        }
        return names;
    }

    private String builtForAnother(String builtFor) {
        return "this is a library for " + builtFor + ", but this JVM runs on " + platform + ": it needs the "
                + platform.libraryFileName() + " built for " + platform + ".";
    }

    /** Whether the LENGTH bytes at OFFSET all lie within SIZE. */
    private static boolean within(long offset, long length, long size) {
        return offset >= 0 && length >= 0 && offset <= size - length;
    }

    /** The unsigned little-endian number of SIZE bytes at OFFSET in BYTES. */
    private static long number(byte[] bytes, int offset, int size) {
        long number = 0;
        for (int i = 0; i < size; i++) {
            number |= (long) (bytes[offset + i] & 0xff) << 8 * i;
        }
        return number;
    }

    private static String architecture(int machine, int x86, int x86_64, int aarch64) {
        return machine == x86 ? "x86" : machine == x86_64 ? "x86_64" : machine == aarch64 ? "aarch64"
                : "machine 0x" + Integer.toHexString(machine);
    }
}
