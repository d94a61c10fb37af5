package com.ulvarn.kethra.mc.impl;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.zip.CRC32;

/**
 * A platform as this jar's natives/ folder names it, such as windows-x86, what it calls the library, and what the build
 * recorded of the native the jar carries for it ({@link BundledNatives}): its SHA-256, size and CRC-32, and the one
 * check that bytes are that native. One value for both, as every class more costs each start a fraction of a
 * millisecond.
 */
final class NativePlatform {
    /** The library's name, as System.loadLibrary takes it. */
    static final String LIBRARY = "Pavrel";
    /** The natives, as the JNI names them after the class: the JVM binds each by that name. */
    private static final String NATIVE_PREFIX = "Java_com_ulvarn_kethra_mc_impl_Pavrel_";
    private static final String[] NATIVES = {"_1timeStampMillis", "_1sleep", "init_1sleep", "uninit_1sleep"};
    /** The bytes of each native's arguments, which 32-bit Windows names it with after an @. */
    private static final int[] ARGUMENT_BYTES = {8, 16, 8, 8};
    private static final String NEITHER = "it is neither an ELF nor a PE file";
    private static final String CUT_SHORT = "it is cut short: its headers reach past its end, as a download or a copy"
            + " that did not finish leaves it";
    // ELF's program header and dynamic entry types, and symbol bindings.
    private static final int PT_LOAD = 1;
    private static final int PT_DYNAMIC = 2;
    private static final int DT_HASH = 4;
    private static final int DT_STRTAB = 5;
    private static final int DT_SYMTAB = 6;
    private static final int DT_GNU_HASH = 0x6ffffef5;
    private static final int STB_GLOBAL = 1;
    private static final int STB_WEAK = 2;
    /** More symbols than any library has, and more bytes than any header needs: a file claiming more is not read. */
    private static final int MOST_SYMBOLS = 1 << 18;
    private static final int MOST_HEADER_BYTES = 1 << 20;

    private final String name;
    /** Where the record of the native this jar carries for the platform starts, -1 where there is none; -2: unread. */
    private int record = -2;

    private NativePlatform(String name) {
        this.name = name;
    }

    /** The platform from os.name and os.arch as the JVM reports them. */
    static NativePlatform of(String osName, String osArch) {
        String os = osName.toLowerCase(Locale.ROOT);
        String arch = osArch.toLowerCase(Locale.ROOT);
        String osPart = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os.replace(" ", "");
        switch (arch) {
            case "amd64":
            case "x86_64":
                return new NativePlatform(osPart + "-x86_64");
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                return new NativePlatform(osPart + "-x86");
            case "aarch64":
            case "arm64":
                return new NativePlatform(osPart + "-aarch64");
            default:
                return new NativePlatform(osPart + "-" + arch);
        }
    }

    /** The platforms this jar carries natives for, such as "windows-x86, linux-x86_64". */
    static String bundledPlatforms() {
        String records = BundledNatives.RECORDS;
        StringBuilder platforms = new StringBuilder();
        for (int line = 0; line < records.length(); line = records.indexOf('\n', line) + 1) {
            platforms.append(line == 0 ? "" : ", ").append(records, line, records.indexOf(' ', line));
        }
        return platforms.toString();
    }

    String name() {
        return name;
    }

    boolean isWindows() {
        return name.startsWith("windows-");
    }

    /** Pavrel.dll, or libPavrel.so. */
    String libraryFileName() {
        return isWindows() ? LIBRARY + ".dll" : "lib" + LIBRARY + ".so";
    }

    /** Where this jar keeps the platform's native. */
    String resource() {
        return "/natives/" + name + "/" + libraryFileName();
    }

    /** Whether this jar carries a native for the platform. */
    boolean isBundled() {
        return record() >= 0;
    }

    /** The SHA-256 of the native this jar carries, in lower-case hexadecimal: the name of its copy's folder. */
    String bundledSha256() {
        return recordField(0);
    }

    /** The size of the native this jar carries. */
    long bundledSize() {
        return Long.parseLong(recordField(1));
    }

    /** Whether BYTES are the native this jar carries: its size and CRC-32. */
    boolean isTheBundledNative(byte[] bytes) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return bytes.length == bundledSize() && crc.getValue() == Long.parseLong(recordField(2), 16);
    }

    /** Where BundledNatives.RECORDS records the native this jar carries for the platform, after its name; or -1. */
    private int record() {
        if (record == -2) {
            int line = ("\n" + BundledNatives.RECORDS).indexOf("\n" + name + " ");
            record = line < 0 ? -1 : line + name.length() + 1;
        }
        return record;
    }

    /** The field INDEX of the record of the native this jar carries for the platform: its SHA-256, size or CRC-32. */
    private String recordField(int index) {
        String records = BundledNatives.RECORDS;
        int start = record();
        for (int i = 0; i < index; i++) {
            start = records.indexOf(' ', start) + 1;
        }
        int space = records.indexOf(' ', start);
        int newline = records.indexOf('\n', start);
        return records.substring(start, space >= 0 && space < newline ? space : newline);
    }

    /** Whether FILE holds the native this jar carries; false where it cannot be read. */
    boolean holdsTheBundledNative(File file) {
        byte[] bytes = new byte[(int) bundledSize()];
        try (InputStream in = new FileInputStream(file)) {  // NIO's streams would cost a file channel
            for (int length = 0, read; length < bytes.length; length += read) {
                read = in.read(bytes, length, bytes.length - length);
                if (read < 0) {
                    return false;
                }
            }
            return in.read() < 0 && isTheBundledNative(bytes);
        } catch (IOException unreadable) {
            return false;
        }
    }

    @Override
    public String toString() {
        return name;
    }

    /**
     * Why FILE cannot be loaded as Pavrel's library on this platform, read from its headers alone, before any of its code
     * could run: it is neither an ELF nor a PE file, it was built for another platform, or it is cut short (its headers
     * reach past its end, where the system would map what is not there); where EXPORTS, also where its table of exported
     * symbols lacks one of Pavrel's natives as this JVM binds them. Null where none of these.
     */
    String unloadable(Path file, boolean exports) {
        try (RandomAccessFile in = new RandomAccessFile(file.toFile(), "r")) {
            byte[] start = at(in, 0, Math.min(in.length(), 64));
            if (start.length >= 20 && start[0] == 0x7f && start[1] == 'E' && start[2] == 'L' && start[3] == 'F') {
                return elfUnloadable(in, start, exports);
            }
            if (start.length == 64 && start[0] == 'M' && start[1] == 'Z') {
                return peUnloadable(in, start, exports);
            }
            return NEITHER;
        } catch (IOException unreadable) {
            return "it could not be read: " + unreadable.getMessage();
        }
    }

    /**
     * Why the ELF file IN, whose first bytes (at least 20) are START, cannot be loaded here, as {@link #unloadable} says;
     * null where it can.
     */
    private String elfUnloadable(RandomAccessFile in, byte[] start, boolean exports) throws IOException {
        boolean wide = start[4] == 2;  // ELFCLASS64, else 32-bit; every platform named here is little-endian
        String builtFor = "linux-" + architecture((int) number(start, 18, 2), 3, 62, 183);
        if (!builtFor.equals(name)) {
            return builtForAnother(builtFor);
        }
        byte[] header = at(in, 0, wide ? 64 : 52);
        if (header == null) {
            return CUT_SHORT;
        }
        int word = wide ? 8 : 4;
        byte[] table = at(in, number(header, wide ? 32 : 28, word), number(header, wide ? 54 : 42, 2)
                * number(header, wide ? 56 : 44, 2));
        long sections = number(header, wide ? 40 : 32, word);
        long sectionsEnd = sections + number(header, wide ? 58 : 46, 2) * number(header, wide ? 60 : 48, 2);
        if (table == null || sectionsEnd > in.length() || sectionsEnd < sections) {
            return CUT_SHORT;
        }
        int entrySize = (int) number(header, wide ? 54 : 42, 2);
        if (entrySize < (wide ? 56 : 32)) {
            return NEITHER;
        }
        List<long[]> loads = new ArrayList<long[]>();  // offset, address and size in the file of each loaded segment
        long dynamic = -1;
        long dynamicSize = 0;
        for (int entry = 0; entry < table.length; entry += entrySize) {
            long type = number(table, entry, 4);
            long offset = number(table, entry + (wide ? 8 : 4), word);
            long size = number(table, entry + (wide ? 32 : 16), word);
            if (type == PT_LOAD) {
                if (offset + size > in.length() || offset + size < offset) {
                    return CUT_SHORT;
                }
                loads.add(new long[] {offset, number(table, entry + (wide ? 16 : 8), word), size});
            } else if (type == PT_DYNAMIC) {
                dynamic = offset;
                dynamicSize = size;
            }
        }
        if (!exports) {
            return null;
        }
        byte[] entries = dynamic < 0 ? null : at(in, dynamic, dynamicSize);
        long strings = -1;
        long symbols = -1;
        long gnuHash = -1;
        long hash = -1;
        for (int entry = 0; entries != null && entry + 2 * word <= entries.length; entry += 2 * word) {
            long tag = number(entries, entry, word);
            long value = fileOffset(loads, number(entries, entry + word, word));
            if (tag == DT_STRTAB) {
                strings = value;
            } else if (tag == DT_SYMTAB) {
                symbols = value;
            } else if (tag == DT_GNU_HASH) {
                gnuHash = value;
            } else if (tag == DT_HASH) {
                hash = value;
            }
        }
        for (String nativeName : nativeNames()) {
            byte[] wanted = ascii(nativeName + '\0');
            if (strings < 0 || symbols < 0 || !(gnuHash >= 0 ? inGnuHash(in, gnuHash, symbols, strings, wanted, wide)
                    : hash >= 0 && inHash(in, hash, symbols, strings, wanted, wide))) {
                return notPavrels(nativeName);
            }
        }
        return null;
    }

    /** Where the ADDRESS a loaded library would have lies in its file, from its LOADS; -1 where in none. */
    private static long fileOffset(List<long[]> loads, long address) {
        for (int i = 0; i < loads.size(); i++) {
            long[] load = loads.get(i);
            if (address >= load[1] && address - load[1] < load[2]) {
                return load[0] + address - load[1];
            }
        }
        return -1;
    }

    /** Whether the GNU hash table at GNU_HASH finds the WANTED name, as the dynamic linker looks it up. */
    private static boolean inGnuHash(RandomAccessFile in, long gnuHash, long symbols, long strings, byte[] wanted,
            boolean wide) throws IOException {
        byte[] header = at(in, gnuHash, 16);
        if (header == null || number(header, 0, 4) == 0) {
            return false;
        }
        long buckets = number(header, 0, 4);
        long firstSymbol = number(header, 4, 4);
        long bucketsAt = gnuHash + 16 + number(header, 8, 4) * (wide ? 8 : 4);
        long hash = 5381;
        for (int i = 0; i < wanted.length - 1; i++) {
            hash = (hash * 33 + (wanted[i] & 0xff)) & 0xffffffffL;
        }
        byte[] bucket = at(in, bucketsAt + hash % buckets * 4, 4);
        long symbol = bucket == null ? 0 : number(bucket, 0, 4);
        for (int steps = 0; symbol >= firstSymbol && symbol != 0 && steps < MOST_SYMBOLS; symbol++, steps++) {
            byte[] chain = at(in, bucketsAt + buckets * 4 + (symbol - firstSymbol) * 4, 4);
            if (chain == null) {
                return false;
            }
            long chained = number(chain, 0, 4);
            if ((chained | 1) == (hash | 1) && isDefined(in, symbols, strings, symbol, wanted, wide)) {
                return true;
            }
            if ((chained & 1) != 0) {  // the last of its bucket
                return false;
            }
        }
        return false;
    }

    /** Whether the System V hash table at HASH finds the WANTED name, as the dynamic linker looks it up. */
    private static boolean inHash(RandomAccessFile in, long hash, long symbols, long strings, byte[] wanted,
            boolean wide) throws IOException {
        byte[] header = at(in, hash, 8);
        if (header == null || number(header, 0, 4) == 0) {
            return false;
        }
        long buckets = number(header, 0, 4);
        long chains = number(header, 4, 4);
        long value = 0;
        for (int i = 0; i < wanted.length - 1; i++) {
            value = (value << 4) + (wanted[i] & 0xff);
            long high = value & 0xf0000000L;
            value = (value ^ high >> 24) & ~high & 0xffffffffL;
        }
        byte[] bucket = at(in, hash + 8 + value % buckets * 4, 4);
        long symbol = bucket == null ? 0 : number(bucket, 0, 4);
        for (int steps = 0; symbol != 0 && symbol < chains && steps < MOST_SYMBOLS; steps++) {
            if (isDefined(in, symbols, strings, symbol, wanted, wide)) {
                return true;
            }
            byte[] chain = at(in, hash + 8 + buckets * 4 + symbol * 4, 4);
            symbol = chain == null ? 0 : number(chain, 0, 4);
        }
        return false;
    }

    /** Whether the dynamic SYMBOL is the WANTED name, defined in the file, and seen from outside it. */
    private static boolean isDefined(RandomAccessFile in, long symbols, long strings, long symbol, byte[] wanted,
            boolean wide) throws IOException {
        byte[] entry = at(in, symbols + symbol * (wide ? 24 : 16), wide ? 24 : 16);
        if (entry == null) {
            return false;
        }
        int binding = (entry[wide ? 4 : 12] & 0xff) >> 4;
        long section = number(entry, wide ? 6 : 14, 2);
        byte[] name = at(in, strings + number(entry, 0, 4), wanted.length);
        return section != 0 && (binding == STB_GLOBAL || binding == STB_WEAK) && Arrays.equals(name, wanted);
    }

    /** Why the PE file IN, whose first 64 bytes are DOS_HEADER, cannot be loaded here, as {@link #unloadable} says. */
    private String peUnloadable(RandomAccessFile in, byte[] dosHeader, boolean exports) throws IOException {
        long pe = number(dosHeader, 60, 4);
        byte[] signature = at(in, pe, 6);  // and the machine
        if (signature == null || signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
            return NEITHER;
        }
        String builtFor = "windows-" + architecture((int) number(signature, 4, 2), 0x14c, 0x8664, 0xaa64);
        if (!builtFor.equals(name)) {
            return builtForAnother(builtFor);
        }
        byte[] header = at(in, pe, 24);
        if (header == null) {
            return CUT_SHORT;
        }
        long sectionCount = number(header, 6, 2);
        long optionalSize = number(header, 20, 2);
        byte[] optional = at(in, pe + 24, optionalSize);
        if (optional != null && optional.length < 64) {  // not even a size for its headers
            return NEITHER;
        }
        byte[] sections = at(in, pe + 24 + optionalSize, sectionCount * 40);
        if (optional == null || sections == null || number(optional, 60, 4) > in.length()) {
            return CUT_SHORT;
        }
        for (int section = 0; section < sections.length; section += 40) {
            if (number(sections, section + 20, 4) + number(sections, section + 16, 4) > in.length()) {
                return CUT_SHORT;
            }
        }
        if (!exports) {
            return null;
        }
        int directories = number(optional, 0, 2) == 0x20b ? 112 : 96;  // after PE32+'s or PE32's fields
        byte[] exported = directories + 8 <= optional.length
                ? at(in, peOffset(sections, number(optional, directories, 4)), 40) : null;
        long nameCount = exported == null ? 0 : number(exported, 24, 4);
        byte[] names = exported == null || nameCount > MOST_SYMBOLS ? null
                : at(in, peOffset(sections, number(exported, 32, 4)), nameCount * 4);
        for (String nativeName : nativeNames()) {
            if (names == null || !isExported(in, sections, names, ascii(nativeName))) {
                return notPavrels(nativeName);
            }
        }
        return null;
    }

    /** Whether the export NAMES, addresses of names in lexical order, hold WANTED: searched as Windows does. */
    private static boolean isExported(RandomAccessFile in, byte[] sections, byte[] names, byte[] wanted)
            throws IOException {
        int low = 0;
        int high = names.length / 4 - 1;
        while (low <= high) {
            int middle = (low + high) >>> 1;
            long offset = peOffset(sections, number(names, middle * 4, 4));
            byte[] name = at(in, offset, Math.min(wanted.length + 1, in.length() - offset));
            if (name == null) {
                return false;
            }
            int order = compareNames(name, wanted);
            if (order == 0) {
                return true;
            }
            if (order < 0) {
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        return false;
    }

    /** How the zero-ended NAME sorts against WANTED, byte by byte as unsigned values. */
    private static int compareNames(byte[] name, byte[] wanted) {
        for (int i = 0; i < name.length; i++) {
            int mine = name[i] & 0xff;
            int theirs = i < wanted.length ? wanted[i] & 0xff : 0;
            if (mine != theirs || mine == 0) {
                return mine - theirs;
            }
        }
        return name.length <= wanted.length ? -1 : 0;
    }

    /** Where the address ADDRESS a loaded DLL would have lies in its file, from its SECTIONS' table; -1 where in none. */
    private static long peOffset(byte[] sections, long address) {
        for (int section = 0; section < sections.length; section += 40) {
            long start = number(sections, section + 12, 4);
            long size = number(sections, section + 16, 4);
            if (address >= start && address - start < size) {
                return number(sections, section + 20, 4) + address - start;
            }
        }
        return -1;
    }

    /** Pavrel's natives, named as this platform's JVM looks them up: on 32-bit Windows, as stdcall decorates them. */
    private String[] nativeNames() {
        String[] names = new String[NATIVES.length];
        for (int i = 0; i < names.length; i++) {
            names[i] = name.equals("windows-x86") ? "_" + NATIVE_PREFIX + NATIVES[i] + "@" + ARGUMENT_BYTES[i]
                    : NATIVE_PREFIX + NATIVES[i];
        }
        return names;
    }

    private String builtForAnother(String builtFor) {
        return "this is a library for " + builtFor + ", but this JVM runs on " + name + ": it needs the "
                + libraryFileName() + " built for " + name + ".";
    }

    /** The ASCII NAME's bytes: without a charset, whose first use would load several classes at every start. */
    private static byte[] ascii(String name) {
        byte[] bytes = new byte[name.length()];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) name.charAt(i);
        }
        return bytes;
    }

    private static String notPavrels(String nativeName) {
        return "it exports no " + nativeName + ": it is not Pavrel's library";
    }

    /** LENGTH bytes of IN from OFFSET; null where they are not all there, or more than a header's worth. */
    private static byte[] at(RandomAccessFile in, long offset, long length) throws IOException {
        if (offset < 0 || length < 0 || length > MOST_HEADER_BYTES || offset > in.length() - length) {
            return null;
        }
        byte[] bytes = new byte[(int) length];
        in.seek(offset);
        in.readFully(bytes);
        return bytes;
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
