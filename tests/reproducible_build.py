#!/usr/bin/python3
"""Builds the release again, from the same sources, in a fresh folder elsewhere, later and in another time
zone than the build under test, and checks that every artifact comes out byte for byte the same, that none
carries the path of the sources or of either build, and that the build says the archive is unsigned. Then
builds that release again with the second of two throw-away gpg keys as PAVREL_SIGNING_KEY: each file in its
maven/ but the checksums gets an ASCII-armoured signature that gpg finds made by that key (as
check_release_archive.py --signed checks), and no other entry changes. Last, a key the keyring lacks fails the
build and leaves no archive at all.

usage: reproducible_build.py CMAKE SOURCE_DIR BUILD_DIR JAVA ARTIFACT...
       (ARTIFACTs: files in BUILD_DIR, the release archive last)
"""
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

CHECK_RELEASE_ARCHIVE = pathlib.Path(__file__).with_name("check_release_archive.py")


def run(command, cwd=None, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def contents(name, data):
    """The file's bytes, and those of every entry inside it when it is a jar or zip."""
    yield name, data
    if zipfile.is_zipfile(io.BytesIO(data)):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            for entry in archive.namelist():
                yield from contents(f"{name}!{entry}", archive.read(entry))


def another_time_zone():
    """UTC+14, or UTC-12 for a build under test in UTC+14: dates written in local time come out different."""
    return "<-12>12" if time.localtime().tm_gmtoff == 14 * 3600 else "<+14>-14"


def entries(archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        return {entry.filename: (entry.date_time, entry.external_attr, archive.read(entry))
                for entry in archive.infolist()}


def check_signed(cmake, source_dir, rebuild_dir, environment, java, archive, failures):
    """Signs the rebuilt release with the second of two keys in a keyring of its own, as PAVREL_SIGNING_KEY names
    it; then, with a key the keyring lacks, fails and leaves no archive."""
    unsigned = entries(archive)
    gnupg = rebuild_dir / "gnupg"
    gnupg.mkdir(mode=0o700)
    keyring = dict(environment, GNUPGHOME=str(gnupg))
    try:
        for user in ("Pavrel default key <default@invalid>", "Pavrel release test <release-test@invalid>"):
            run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-generate-key", user,
                 "ed25519", "sign", "1d"], env=keyring)
        listing = run(["gpg", "--batch", "--list-secret-keys", "--with-colons"], env=keyring)
        fingerprints = [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]
        signing = dict(keyring, PAVREL_SIGNING_KEY=fingerprints[1])
        run([cmake, "--preset", "linux", "-B", rebuild_dir], cwd=source_dir, env=signing)
        built = run([cmake, "--build", rebuild_dir, "--target", "release"], env=signing)
        if "maven/ signed" not in built:
            failures.append(f"the build with PAVREL_SIGNING_KEY does not say it signs: {built}")
        asc = sum(1 for name in entries(archive) if name.endswith(".asc"))
        if f"Release archive {archive}, version {version_of(archive)}, signed: {asc} signatures in maven/" not in built:
            failures.append(f"the build does not describe the archive as signed: {built}")
        checked = subprocess.run([sys.executable, CHECK_RELEASE_ARCHIVE, "--signed", fingerprints[1], archive, java],
                                 env=keyring, capture_output=True, text=True)
        print(checked.stdout + checked.stderr, end="")
        if checked.returncode != 0:
            failures.append("the signed archive fails check_release_archive.py --signed")
        signed = entries(archive)
        if {name: entry for name, entry in signed.items() if not name.endswith(".asc")} != unsigned:
            failures.append("signing changed entries of the archive besides adding signatures")

        lacking = dict(keyring, PAVREL_SIGNING_KEY="0" * 40)
        run([cmake, "--preset", "linux", "-B", rebuild_dir], cwd=source_dir, env=lacking)
        failed = subprocess.run([cmake, "--build", rebuild_dir, "--target", "release"], env=lacking,
                                capture_output=True, text=True)
        left = sorted(path.name for path in archive.parent.glob(archive.name + "*"))
        if failed.returncode == 0 or left:
            failures.append(f"signing with a key gpg lacks exits {failed.returncode} and leaves {left}")
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=keyring)


def version_of(archive):
    """The version an archive's name, pavrel-VERSION.zip, gives."""
    return archive.name.removeprefix("pavrel-").removesuffix(".zip")


def main(cmake, source_dir, build_dir, java, *artifacts):
    build_dir = pathlib.Path(build_dir)
    relative = [pathlib.Path(artifact).relative_to(build_dir) for artifact in artifacts]
    rebuild_dir = pathlib.Path(tempfile.mkdtemp(prefix="pavrel-rebuild-"))
    elsewhere = {name: value for name, value in os.environ.items() if name != "PAVREL_SIGNING_KEY"}
    elsewhere["TZ"] = another_time_zone()
    failures = []
    try:
        run([cmake, "--preset", "linux", "-B", rebuild_dir], cwd=source_dir, env=elsewhere)
        built = run([cmake, "--build", rebuild_dir, "--target", "release"], env=elsewhere)
        if not any("Packing" in line and "unsigned" in line for line in built.splitlines()):
            failures.append(f"the build does not say that the archive is unsigned: {built}")
        rebuilt_archive = rebuild_dir / relative[-1]
        if (f"Release archive {rebuilt_archive}, version {version_of(rebuilt_archive)}, unsigned: set PAVREL_SIGNING_KEY"
                " to a gpg key to sign maven/") not in built:
            failures.append(f"the build does not describe the archive as unsigned: {built}")
        for folder in (build_dir, rebuild_dir):
            print(f"built in {folder}:")
            for artifact in relative:
                data = (folder / artifact).read_bytes()
                print(f"  {hashlib.sha256(data).hexdigest()}  {artifact}")
                for name, inner in contents(artifact, data):
                    for path in {source_dir, str(build_dir), str(rebuild_dir)}:
                        if path.encode() in inner:
                            failures.append(f"{folder / name} holds the path {path}")
        for artifact in relative:
            if (build_dir / artifact).read_bytes() != (rebuild_dir / artifact).read_bytes():
                failures.append(f"{artifact} differs between the two builds")
        check_signed(cmake, source_dir, rebuild_dir, elsewhere, java, rebuild_dir / relative[-1], failures)
    finally:
        shutil.rmtree(rebuild_dir)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
