#!/usr/bin/python3
"""Writes the release archive: the given files in a folder named after the archive, with SHA256SUMS
over them last, every entry in the order given, dated SOURCE_DATE_EPOCH and owned by nobody, so the
same files always make the same archive.

usage: release_archive.py ARCHIVE.zip SOURCE_DATE_EPOCH NAME=FILE...   (NAME: the path inside the folder)
"""
import hashlib
import pathlib
import sys
import time
import zipfile


def add(archive, name, data, date_time):
    entry = zipfile.ZipInfo(name, date_time)
    entry.external_attr = 0o644 << 16  # rw-r--r--, whatever the umask of the build
    entry.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(entry, data)


def main(archive_path, source_date_epoch, *members):
    archive_path = pathlib.Path(archive_path)
    folder = archive_path.name.removesuffix(".zip")
    date_time = time.gmtime(int(source_date_epoch))[:6]
    sums = []
    partial = archive_path.with_name(archive_path.name + ".partial")  # no half-written archive under the real name
    with zipfile.ZipFile(partial, "w") as archive:
        for member in members:
            name, file = member.split("=", 1)
            data = pathlib.Path(file).read_bytes()
            add(archive, f"{folder}/{name}", data, date_time)
            sums.append(f"{hashlib.sha256(data).hexdigest()}  {name}\n")
        add(archive, f"{folder}/SHA256SUMS", "".join(sums), date_time)
    partial.replace(archive_path)


if __name__ == "__main__":
    main(*sys.argv[1:])
