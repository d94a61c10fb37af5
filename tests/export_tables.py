#!/usr/bin/python3
"""Checks a built Pavrel library's tables: it exports exactly the four JNI natives under the names
the JVM of its platform binds, and (on Windows) is of the right machine and imports only system DLLs.

usage: export_tables.py PLATFORM LIBRARY   (PLATFORM: linux-x86_64, windows-x86, windows-x86_64)
"""
import subprocess
import sys

NATIVES = {  # JNI name: bytes of arguments a 32-bit stdcall callee removes
    "Java_com_ulvarn_kethra_mc_impl_Pavrel__1timeStampMillis": 8,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel__1sleep": 16,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel_init_1sleep": 8,
    "Java_com_ulvarn_kethra_mc_impl_Pavrel_uninit_1sleep": 8,
}

PLATFORMS = {  # platform: (PE machine type, exported names)
    "linux-x86_64": (None, set(NATIVES)),
    "windows-x86": (0x14C, {f"_{name}@{size}" for name, size in NATIVES.items()}),
    "windows-x86_64": (0x8664, set(NATIVES)),
}

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
KERNEL32_CALLS = {"QueryPerformanceFrequency", "QueryPerformanceCounter", "GetTickCount"}


def elf_exports(path):
    listing = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True)
    return {line.split()[-1] for line in listing.stdout.splitlines() if line.strip()}


def check_pe(path, machine, failures):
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
    return {symbol.name.decode() for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def main(platform, path):
    machine, expected = PLATFORMS[platform]
    failures = []
    exports = elf_exports(path) if machine is None else check_pe(path, machine, failures)
    print("exports:", *sorted(exports), sep="\n  ")
    if exports != expected:
        failures.append(f"exports differ: missing {sorted(expected - exports)}, extra {sorted(exports - expected)}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
