"""Writes BundledNatives.java from its template: the platform, SHA-256, size and CRC-32 of each native the jar carries.

usage: bundled_natives.py TEMPLATE OUTPUT PLATFORM=NATIVE...
"""
import hashlib
import sys
import zlib


def main(template, output, *natives):
    records = {"PLATFORMS": [], "SHA256": [], "SIZE": [], "CRC32": []}
    for native in natives:
        platform, path = native.split("=", 1)
        with open(path, "rb") as file:
            data = file.read()
        records["PLATFORMS"].append(f'"{platform}"')
        records["SHA256"].append(f'"{hashlib.sha256(data).hexdigest()}"')
        records["SIZE"].append(f"{len(data)}L")
        records["CRC32"].append(f"0x{zlib.crc32(data):08x}L")
    with open(template, encoding="utf-8") as file:
        text = file.read()
    for name, values in records.items():
        text = text.replace(f"@{name}@", ", ".join(values))
    with open(output, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


if __name__ == "__main__":
    main(*sys.argv[1:])
