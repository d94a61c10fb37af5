#!/usr/bin/python3
"""Writes the release archive: the given files in a folder named after the archive, each file under maven/
followed by its .md5, .sha1, .sha256 and .sha512 (and, with a signing key, its detached signature .asc), with
SHA256SUMS over the given files last. Every entry is in the order given, dated SOURCE_DATE_EPOCH, rw-r--r--
and owned by nobody, so the same files always make the same archive; a signature changes no other entry.

usage: release_archive.py [--signing-key KEY] ARCHIVE.zip SOURCE_DATE_EPOCH NAME=FILE...
       (NAME: the path inside the folder; KEY: a secret key in the gpg keyring, as gpg --local-user takes it)
       release_archive.py --describe ARCHIVE.zip
       (says in a line where the archive is, its version, and whether it is signed)
"""
import argparse
import hashlib
import pathlib
import stat
import subprocess
import sys
import time
import zipfile

MAVEN_CHECKSUMS = ("md5", "sha1", "sha256", "sha512")


def add(archive, name, data, date_time):
    entry = zipfile.ZipInfo(name, date_time)
    entry.create_system = 3  # Unix, so that unzip takes the mode below
    entry.external_attr = (stat.S_IFREG | 0o644) << 16  # rw-r--r--, whatever the umask of the build
    entry.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(entry, data)


def signature(file, signing_key):
    # gpg asks its agent for the key's passphrase: it never passes through this script.
    return subprocess.run(["gpg", "--local-user", signing_key, "--armor", "--detach-sign", "--output", "-", file],
                          check=True, stdout=subprocess.PIPE).stdout


def write(archive, folder, members, date_time, signing_key):
    sums = []
    for member in members:
        name, file = member.split("=", 1)
        data = pathlib.Path(file).read_bytes()
        add(archive, f"{folder}/{name}", data, date_time)
        sums.append(f"{hashlib.sha256(data).hexdigest()}  {name}\n")
        if name.startswith("maven/"):
            # As a Maven repository holds them: lower-case hexadecimal and nothing else.
            for algorithm in MAVEN_CHECKSUMS:
                add(archive, f"{folder}/{name}.{algorithm}", hashlib.new(algorithm, data).hexdigest(), date_time)
            if signing_key:
                add(archive, f"{folder}/{name}.asc", signature(file, signing_key), date_time)
    add(archive, f"{folder}/SHA256SUMS", "".join(sums), date_time)


def describe(archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        signatures = [name for name in archive.namelist() if name.endswith(".asc")]
    version = archive_path.name.removesuffix(".zip").removeprefix("pavrel-")
    print(f"Release archive {archive_path}, version {version}, "
          + (f"signed: {len(signatures)} signatures in maven/" if signatures
             else "unsigned: set PAVREL_SIGNING_KEY to a gpg key to sign maven/"))


def main():
    if sys.argv[1] == "--describe":
        describe(pathlib.Path(sys.argv[2]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--signing-key")
    parser.add_argument("archive", type=pathlib.Path)
    parser.add_argument("source_date_epoch", type=int)
    parser.add_argument("members", nargs="+")
    arguments = parser.parse_args()
    folder = arguments.archive.name.removesuffix(".zip")
    # No half-written archive under the real name, nor one left behind when gpg fails, nor an earlier one that would
    # pass for this one's.
    arguments.archive.unlink(missing_ok=True)
    partial = arguments.archive.with_name(arguments.archive.name + ".partial")
    try:
        with zipfile.ZipFile(partial, "w") as archive:
            write(archive, folder, arguments.members, time.gmtime(arguments.source_date_epoch)[:6],
                  arguments.signing_key)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise
    partial.replace(arguments.archive)


if __name__ == "__main__":
    main()
