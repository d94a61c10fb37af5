"""Writes BundledNatives.java from its template: a line for each native the jar carries, its platform, SHA-256, size
and CRC-32, in one string constant.

usage: bundled_natives.py TEMPLATE OUTPUT PLATFORM=NATIVE...
"""
import hashlib
import sys
import zlib


def main(template, output, *natives):
    records = []
    for native in natives:
        platform, path = native.split("=", 1)
        with open(path, "rb") as file:
            data = file.read()
        records.append(f'"{platform} {hashlib.sha256(data).hexdigest()} {len(data)} {zlib.crc32(data):08x}\\n"')
    with open(template, encoding="utf-8") as file:
        text = file.read()
    with open(output, "w", encoding="utf-8", newline="\n") as file:
        file.write(text.replace("@RECORDS@", "\n            + ".join(records)))


if __name__ == "__main__":
    main(*sys.argv[1:])
