#!/usr/bin/python3
"""Checks the release archive as a user gets it: unpacked into a fresh folder, it lists exactly the
release's files, `sha256sum -c SHA256SUMS` passes there, its natives are the ones pavrel.jar carries,
the jars are of the archive's version, the Javadoc covers the public class alone, and
`java -jar pavrel.jar` run from the folder prints its five rows of time stamps.

usage: check_release_archive.py pavrel-VERSION.zip JAVA
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import zipfile

NATIVES = ["natives/windows-x86/Pavrel.dll", "natives/windows-x86_64/Pavrel.dll", "natives/linux-x86_64/libPavrel.so"]
FILES = NATIVES + ["pavrel.jar", "pavrel-sources.jar", "pavrel-javadoc.jar", "README.md", "SHA256SUMS"]
MODULE_PAGES = "com.ulvarn.kethra.mc.pavrel/"  # Javadoc puts a module's pages in a folder of its name
CLASS_FILES = re.compile(r"(?:META-INF/versions/\d+/)?(.*)\.class")  # the module descriptor is under versions/9


def jar_files(jar):
    with zipfile.ZipFile(jar) as archive:
        return {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}


def check(folder, version, java, failures):
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
    print(sums.stdout + sums.stderr, end="")
    if sums.returncode != 0:
        failures.append("sha256sum -c SHA256SUMS fails")
    summed = [line.split("  ", 1)[1] for line in (folder / "SHA256SUMS").read_text().splitlines()]
    if summed != FILES[:-1]:
        failures.append(f"SHA256SUMS covers {summed}, not {FILES[:-1]}")

    jar = jar_files(folder / "pavrel.jar")
    for native in NATIVES:
        if jar.get(native) != (folder / native).read_bytes():
            failures.append(f"{native} is not the one pavrel.jar carries")
    implementation_version = re.search(rb"^Implementation-Version: (.*?)\r?$", jar["META-INF/MANIFEST.MF"], re.M)
    if not implementation_version or implementation_version.group(1).decode() != version:
        failures.append(f"pavrel.jar is not version {version}: {jar['META-INF/MANIFEST.MF']!r}")

    classes = {match.group(1) for name in jar if (match := CLASS_FILES.fullmatch(name))}
    sources = {name.removesuffix(".java") for name in jar_files(folder / "pavrel-sources.jar") if name.endswith(".java")}
    if sources != classes:
        failures.append(f"pavrel-sources.jar holds {sorted(sources)}, pavrel.jar the classes {sorted(classes)}")
    documented = {name.removeprefix(MODULE_PAGES) for name in jar_files(folder / "pavrel-javadoc.jar")
                  if name.startswith(MODULE_PAGES + "com/")
                  and not name.endswith(("/package-summary.html", "/package-tree.html"))}
    if documented != {"com/ulvarn/kethra/mc/impl/Pavrel.html"}:
        failures.append(f"pavrel-javadoc.jar documents {sorted(documented)}, not the public class Pavrel alone")

    # The bundled native's copy goes to a cache folder of the unpacked archive's, not the user's.
    cache = dict(os.environ, XDG_CACHE_HOME=str(folder.parent / "cache"))
    demo = subprocess.run([java, "-jar", "pavrel.jar"], cwd=folder, env=cache, capture_output=True, text=True,
                          timeout=60)
    print(demo.stdout + demo.stderr, end="")
    rows = [line for line in demo.stdout.splitlines()[1:] if re.fullmatch(r"\s*\d+\s+\d+", line)]
    if demo.returncode != 0 or len(rows) != 5:
        failures.append(f"java -jar pavrel.jar exited {demo.returncode} after {len(rows)} rows of time stamps")


def main(archive_path, java):
    archive_path = pathlib.Path(archive_path)
    top = archive_path.name.removesuffix(".zip")
    failures = []
    with zipfile.ZipFile(archive_path) as archive, tempfile.TemporaryDirectory() as unpacked:
        for entry in archive.infolist():
            print(f"{entry.file_size:>9}  {entry.filename}")
        if archive.namelist() != [f"{top}/{name}" for name in FILES]:
            failures.append(f"the archive lists {archive.namelist()}, expected {FILES} in {top}/")
        else:
            archive.extractall(unpacked)
            check(pathlib.Path(unpacked) / top, top.removeprefix("pavrel-"), java, failures)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
