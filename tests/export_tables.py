#!/usr/bin/python3
"""Checks a built Pavrel library's tables: it is of its platform's machine and exports exactly the four
JNI natives under the names the JVM of its platform binds; on Linux it is stripped and needs no library
but libc, with no search path of its own; on Windows it imports only system DLLs and carries the version
resource of the build's version, the one pavrel.jar's manifest names.

usage: export_tables.py PLATFORM LIBRARY [VERSION JAR]   (PLATFORM: linux-x86_64, linux-aarch64,
       windows-x86, windows-x86_64; VERSION and JAR, the build's version and pavrel.jar, for the Windows ones)
"""
import re
import subprocess
import sys
import zipfile

NATIVES = {  # JNI name: bytes of arguments a 32-bit stdcall callee removes
    "Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis": 8,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep": 16,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep": 8,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep": 8,
}

PLATFORMS = {  # platform: (ELF or PE machine type, exported names)
    "linux-x86_64": (62, set(NATIVES)),
    "linux-aarch64": (183, set(NATIVES)),
    "windows-x86": (0x14C, {f"_{name}@{size}" for name, size in NATIVES.items()}),
    "windows-x86_64": (0x8664, set(NATIVES)),
}

# Every JVM has libc loaded before any library, so the dynamic loader never looks for it on
# LD_LIBRARY_PATH, where an empty entry means the working folder: no one can plant it there.
LINUX_LIBRARIES = {"libc.so.6"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
KERNEL32_CALLS = {"QueryPerformanceFrequency", "QueryPerformanceCounter", "GetTickCount"}

VFT_DLL = 2
VOS_NT_WINDOWS32 = 0x40004
US_ENGLISH_UNICODE = "040904B0"  # the string table's language and code page, as VarFileInfo must name them


def check_elf(path, machine, failures):
    with open(path, "rb") as file:
        header = file.read(20)
    found = int.from_bytes(header[18:20], "little")  # e_machine, in a little-endian ELF
    print("ELF machine:", found)
    if header[:4] != b"\x7fELF" or found != machine:
        failures.append(f"ELF machine {found}, expected {machine}")
    sections = subprocess.run(["readelf", "-S", "-W", path], check=True, capture_output=True, text=True).stdout
    if re.search(r"\s\.symtab\s", sections):
        failures.append("not stripped: it carries a symbol table besides the dynamic one")
    dynamic = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", dynamic))
    print("needs:", ", ".join(sorted(needed)))
    if needed - LINUX_LIBRARIES:
        failures.append(f"needs libraries the dynamic loader would search for: {sorted(needed - LINUX_LIBRARIES)}")
    if re.search(r"\((RPATH|RUNPATH)\)", dynamic):
        failures.append("carries a search path for the libraries it needs")
    return elf_exports(path)


def elf_exports(path):
    listing = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True)
    return {line.split()[-1] for line in listing.stdout.splitlines() if line.strip()}


def jar_version(jar):
    with zipfile.ZipFile(jar) as archive:
        manifest = archive.read("META-INF/MANIFEST.MF").decode()
    found = re.search(r"^Implementation-Version: (.*?)\r?$", manifest, re.MULTILINE)
    return found and found.group(1)


def check_version(pe, platform, version, jar, failures):
    """The version Windows shows in the DLL's properties: the build's, and the jar's."""
    in_jar = jar_version(jar)
    if in_jar != version:
        failures.append(f"pavrel.jar's Implementation-Version is {in_jar!r}, the build's {version!r}")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        failures.append("no version resource")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    parts = version.split(".")
    numbers = [int(part) for part in parts] + [0] * (4 - len(parts))
    expected_ms, expected_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    for field in ("FileVersion", "ProductVersion"):
        ms, ls = getattr(fixed, field + "MS"), getattr(fixed, field + "LS")
        print(f"{field} (fixed): {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")
        if (ms, ls) != (expected_ms, expected_ls):
            failures.append(f"fixed {field} {ms:#x},{ls:#x}, expected {expected_ms:#x},{expected_ls:#x}")
    if (fixed.FileType, fixed.FileOS) != (VFT_DLL, VOS_NT_WINDOWS32):
        failures.append(f"file type {fixed.FileType}, OS {fixed.FileOS:#x}: not a DLL for Windows NT")
    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings[table.LangID.decode().upper()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        for var in getattr(info, "Var", []):
            translations += var.entry.values()
    expected = {
        "FileDescription": f"Pavrel millisecond time stamps for Java ({platform})",
        "FileVersion": version,
        "InternalName": "Pavrel",
        "OriginalFilename": "Pavrel.dll",
        "ProductName": "Pavrel",
        "ProductVersion": version,
    }
    for key, value in strings.get(US_ENGLISH_UNICODE, {}).items():
        print(f"{key}: {value}")
    if strings != {US_ENGLISH_UNICODE: expected}:
        failures.append(f"version strings {strings}, expected {{{US_ENGLISH_UNICODE!r}: {expected}}}")
    named = ["".join(f"{int(number, 16):04X}" for number in translation.split()) for translation in translations]
    if named != [US_ENGLISH_UNICODE]:
        failures.append(f"VarFileInfo names translations {translations}, not the string table's {US_ENGLISH_UNICODE}")


def check_pe(path, platform, machine, version, jar, failures):
    import pefile  # Debian's python3-pefile

    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != machine:
        failures.append(f"machine type {pe.FILE_HEADER.Machine:#x}, expected {machine:#x}")
    imports = {entry.dll.decode(): {imp.name.decode() for imp in entry.imports if imp.name}
               for entry in pe.DIRECTORY_ENTRY_IMPORT}
    print("imports:", ", ".join(sorted(imports)))
    foreign = {dll for dll in imports if dll.lower() not in SYSTEM_DLLS}
    if foreign:
        failures.append(f"imports non-system DLLs: {sorted(foreign)}")
    kernel32 = next((calls for dll, calls in imports.items() if dll.lower() == "kernel32.dll"), set())
    if not KERNEL32_CALLS <= kernel32:
        failures.append(f"does not import {sorted(KERNEL32_CALLS - kernel32)} from KERNEL32.dll")
    check_version(pe, platform, version, jar, failures)
    return {symbol.name.decode() for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def main(platform, path, version=None, jar=None):
    machine, expected = PLATFORMS[platform]
    failures = []
    exports = (check_elf(path, machine, failures) if platform.startswith("linux-")
               else check_pe(path, platform, machine, version, jar, failures))
    print("exports:", *sorted(exports), sep="\n  ")
    if exports != expected:
        failures.append(f"exports differ: missing {sorted(expected - exports)}, extra {sorted(exports - expected)}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
