#!/usr/bin/python3
"""Checks the release archive as a user gets it: unpacked with unzip into a fresh folder, it lists exactly
the release's files, each rw-r--r-- whatever the user's umask; `sha256sum -c SHA256SUMS` passes there; its
natives are the ones pavrel.jar carries; the jars and the POM are of the archive's version; the Javadoc
covers the public class alone and says how its native is found; README.md is the user's guide; LICENSE, and
pavrel.jar's META-INF/LICENSE, are the Apache License 2.0, which the POM names; pavrel.jar carries Maven's
descriptor, the POM and the coordinates; maven/ is a Maven repository of the same jars with every checksum right
(and, with --signed, every signature good and made by the key named); and `java -jar pavrel.jar` run from the
folder prints its five rows of time stamps.

usage: check_release_archive.py [--signed FINGERPRINT] pavrel-VERSION.zip JAVA
       (--signed: each file in maven/ but the checksums has its .asc, ASCII-armoured, which gpg --verify finds made
       by the key of that fingerprint, in the keyring GNUPGHOME names)
"""
import datetime
import hashlib
import os
import pathlib
import re
import stat
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

from rendered_markdown import recipes

NATIVES = ["natives/windows-x86/Pavrel.dll", "natives/windows-x86_64/Pavrel.dll", "natives/linux-x86_64/libPavrel.so",
           "natives/linux-aarch64/libPavrel.so"]
JARS = ["pavrel.jar", "pavrel-sources.jar", "pavrel-javadoc.jar"]
MAVEN_FOLDER = "maven/com/ulvarn/kethra/mc/pavrel"
MAVEN_DESCRIPTOR = "META-INF/maven/com.ulvarn.kethra.mc/pavrel"  # in the jar
MAVEN_CHECKSUMS = ["md5", "sha1", "sha256", "sha512"]
MODULE = "com.ulvarn.kethra.mc.pavrel"
MODULE_PAGES = MODULE + "/"  # Javadoc puts a module's pages in a folder of its name
CLASS_FILES = re.compile(r"(?:META-INF/versions/\d+/)?([^$]*)\.class")  # the module descriptor is under versions/9;
# a nested class, Outer$Inner, has no source of its own
POM = "{http://maven.apache.org/POM/4.0.0}"
APACHE_LICENSE = pathlib.Path("/usr/share/common-licenses/Apache-2.0")  # its text, as Debian ships it
POM_LICENSE = {"name": "Apache-2.0", "url": "https://www.apache.org/licenses/LICENSE-2.0.txt", "distribution": "repo"}
# What the class's Javadoc, shown by IDEs on hover, must tell: how the native is found, and what is thrown.
JAVADOC_NAMES = ["pavrel.library.path", "java.library.path", "pavrel.native.dir", "pavrel.debug",
                 "UnsatisfiedLinkError"]
# README.md is for users of the archive: none of the developers' tools, folders or unfilled template fields.
NOT_IN_GUIDE = re.compile(r"build/|scripts/|install-dependencies|cmake|preset|ctest|@\w+@", re.IGNORECASE)


def maven_files(version):
    """The jars and the POM under their Maven names, with the name of the file each is, and the metadata."""
    folder = f"{MAVEN_FOLDER}/{version}/pavrel-{version}"
    return {f"{folder}.pom": None, f"{folder}.jar": "pavrel.jar", f"{folder}-sources.jar": "pavrel-sources.jar",
            f"{folder}-javadoc.jar": "pavrel-javadoc.jar", f"{MAVEN_FOLDER}/maven-metadata.xml": None}


def expected_listing(version, signed):
    """Every file, in the archive's order: each in maven/ followed by its checksums and signature, SHA256SUMS last."""
    summed = NATIVES + JARS + ["README.md", "LICENSE"] + list(maven_files(version))
    listing = []
    for name in summed:
        listing.append(name)
        if name.startswith("maven/"):
            listing += [f"{name}.{algorithm}" for algorithm in MAVEN_CHECKSUMS] + ([f"{name}.asc"] if signed else [])
    return summed, listing + ["SHA256SUMS"]


def jar_files(jar):
    with zipfile.ZipFile(jar) as archive:
        return {name: archive.read(name) for name in archive.namelist() if not name.endswith("/")}


def unpack(archive_path, umask, into, failures):
    """unzip, as a user with this umask runs it: every file must come out rw-r--r-- all the same."""
    into.mkdir()
    unzipped = subprocess.run(["unzip", "-q", archive_path, "-d", into], capture_output=True, text=True, umask=umask)
    if unzipped.returncode != 0:
        failures.append(f"unzip under umask {umask:03o} fails: {unzipped.stdout}{unzipped.stderr}")
    for file in sorted(path for path in into.rglob("*") if path.is_file()):
        mode = stat.S_IMODE(file.stat().st_mode)
        if mode != 0o644:
            failures.append(f"unzip under umask {umask:03o} gives {file.relative_to(into)} the mode {mode:03o}, not 644")


def check_recorded_modes(archive, failures):
    for entry in archive.infolist():
        if entry.create_system != 3 or entry.external_attr >> 16 != stat.S_IFREG | 0o644:
            failures.append(f"{entry.filename} is recorded as made on system {entry.create_system} with the mode"
                            f" {entry.external_attr >> 16:o}, not as a Unix file 100644")


def check_sums_and_natives(folder, summed, version, java, failures):
    sums = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
    print(sums.stdout + sums.stderr, end="")
    if sums.returncode != 0:
        failures.append("sha256sum -c SHA256SUMS fails")
    listed = [line.split("  ", 1)[1] for line in (folder / "SHA256SUMS").read_text().splitlines()]
    if listed != summed:
        failures.append(f"SHA256SUMS covers {listed}, not {summed}")

    jar = jar_files(folder / "pavrel.jar")
    for native in NATIVES:
        if jar.get(native) != (folder / native).read_bytes():
            failures.append(f"{native} is not the one pavrel.jar carries")
    implementation_version = re.search(rb"^Implementation-Version: (.*?)\r?$", jar["META-INF/MANIFEST.MF"], re.M)
    if not implementation_version or implementation_version.group(1).decode() != version:
        failures.append(f"pavrel.jar is not version {version}: {jar['META-INF/MANIFEST.MF']!r}")
    module = subprocess.run([java, "--module-path", "pavrel.jar", "--describe-module", MODULE], cwd=folder,
                            capture_output=True, text=True).stdout
    if not module.startswith(f"{MODULE}@{version} "):
        failures.append(f"the module in pavrel.jar is not version {version}: {module!r}")


def check_sources_and_javadoc(folder, failures):
    jar = jar_files(folder / "pavrel.jar")
    classes = {match.group(1) for name in jar if (match := CLASS_FILES.fullmatch(name))}
    sources = {name.removesuffix(".java") for name in jar_files(folder / "pavrel-sources.jar") if name.endswith(".java")}
    if sources != classes:
        failures.append(f"pavrel-sources.jar holds {sorted(sources)}, pavrel.jar the classes {sorted(classes)}")
    javadoc = jar_files(folder / "pavrel-javadoc.jar")
    documented = {name.removeprefix(MODULE_PAGES) for name in javadoc
                  if name.startswith(MODULE_PAGES + "com/")
                  and not name.endswith(("/package-summary.html", "/package-tree.html"))}
    if documented != {"com/ulvarn/kethra/mc/impl/Pavrel.html"}:
        failures.append(f"pavrel-javadoc.jar documents {sorted(documented)}, not the public class Pavrel alone")
    page = javadoc.get(MODULE_PAGES + "com/ulvarn/kethra/mc/impl/Pavrel.html", b"").decode()
    missing = [name for name in JAVADOC_NAMES if name not in page]
    if missing:
        failures.append(f"the Javadoc of Pavrel does not name {missing}")


def check_licence(folder, failures):
    licence = (folder / "LICENSE").read_bytes()
    if licence != APACHE_LICENSE.read_bytes():
        failures.append(f"LICENSE is not the Apache License 2.0 as {APACHE_LICENSE} has it: {licence[:80]!r}")
    if jar_files(folder / "pavrel.jar").get("META-INF/LICENSE") != licence:
        failures.append("pavrel.jar's META-INF/LICENSE is not the archive's LICENSE")


def check_guide(folder, version, java, failures):
    guide = (folder / "README.md").read_text()
    # The command the guide gives to read the jar's module, run as it gives it, with the JDK's jar first on the PATH.
    recipe = recipes(guide).get("describe-module", "false")
    described = subprocess.run(["sh", "-c", recipe], cwd=folder, capture_output=True, text=True,
                               env=dict(os.environ, PATH=f"{java.resolve().parent}:{os.environ['PATH']}"))
    if f"\n{MODULE}@{version} " not in "\n" + described.stdout:
        failures.append(f"the guide's command to describe the module prints {described.stdout + described.stderr!r}")
    for named in NATIVES + JARS + ["LICENSE", "maven/", "SHA256SUMS", f"com.ulvarn.kethra.mc:pavrel:{version}",
                                   f"<version>{version}</version>", "pavrel.library.path", "pavrel.native.dir",
                                   "pavrel.debug", "UnsatisfiedLinkError"]:
        if named not in guide:
            failures.append(f"README.md, the user's guide, does not name {named}")
    for found in NOT_IN_GUIDE.finditer(guide):
        line = guide.count("\n", 0, found.start()) + 1
        failures.append(f"README.md line {line} names {found.group()!r}, which is not in the archive")


def check_maven(folder, version, date_time, signed, failures):
    files = maven_files(version)
    for name, same_as in files.items():
        data = (folder / name).read_bytes()
        if same_as and data != (folder / same_as).read_bytes():
            failures.append(f"{name} is not byte for byte {same_as}")
        for algorithm in MAVEN_CHECKSUMS:
            recorded = (folder / f"{name}.{algorithm}").read_text()
            if recorded != hashlib.new(algorithm, data).hexdigest():
                failures.append(f"{name}.{algorithm} holds {recorded!r}, not the file's {algorithm} in lower-case hex")
        if signed:
            signature = (folder / f"{name}.asc").read_bytes()
            if not signature.startswith(b"-----BEGIN PGP SIGNATURE-----\n"):
                failures.append(f"{name}.asc is not an ASCII-armoured signature: {signature[:40]!r}")
            verified = subprocess.run(["gpg", "--status-fd", "1", "--verify", f"{name}.asc", name], cwd=folder,
                                      capture_output=True, text=True)
            print(verified.stderr, end="")
            made_by = [line.split()[2] for line in verified.stdout.splitlines() if line.startswith("[GNUPG:] VALIDSIG ")]
            if verified.returncode != 0 or made_by != [signed]:
                failures.append(f"gpg --verify {name}.asc fails, or finds it made by {made_by}, not by {signed}")

    pom_file = folder / f"{MAVEN_FOLDER}/{version}/pavrel-{version}.pom"
    jar = jar_files(folder / "pavrel.jar")
    if jar.get(f"{MAVEN_DESCRIPTOR}/pom.xml") != pom_file.read_bytes():
        failures.append(f"pavrel.jar's {MAVEN_DESCRIPTOR}/pom.xml is not the POM in maven/")
    # As Maven writes it, but for the date it puts first, which would make each build's jar differ.
    coordinates = f"artifactId=pavrel\ngroupId=com.ulvarn.kethra.mc\nversion={version}\n".encode()
    if jar.get(f"{MAVEN_DESCRIPTOR}/pom.properties") != coordinates:
        failures.append(f"pavrel.jar's {MAVEN_DESCRIPTOR}/pom.properties holds"
                        f" {jar.get(f'{MAVEN_DESCRIPTOR}/pom.properties')!r}, not {coordinates!r}")
    pom = ElementTree.parse(pom_file).getroot()
    found = {child.tag.removeprefix(POM): (child.text or "").strip() for child in pom}
    expected = {"modelVersion": "4.0.0", "groupId": "com.ulvarn.kethra.mc", "artifactId": "pavrel",
                "version": version, "packaging": "jar", "name": "Pavrel"}
    # No dependencies, and nothing the project does not have: no URL, developers or scm.
    if found.keys() != expected.keys() | {"description", "licenses"} \
            or any(found[key] != expected[key] for key in expected) or not found["description"]:
        failures.append(f"the POM holds {found}, expected {expected}, a description and the licence")
    licences = [{child.tag.removeprefix(POM): child.text for child in licence} for licence in pom.iter(f"{POM}license")]
    if licences != [POM_LICENSE]:
        failures.append(f"the POM names the licences {licences}, not {[POM_LICENSE]}")

    metadata = ElementTree.parse(folder / f"{MAVEN_FOLDER}/maven-metadata.xml").getroot()
    # The source date, which every entry carries to the two seconds a zip records.
    source_date = datetime.datetime(*date_time)
    last_updated = [(source_date + datetime.timedelta(seconds=second)).strftime("%Y%m%d%H%M%S") for second in (0, 1)]
    found = {path: [element.text for element in metadata.findall(path)]
             for path in ["groupId", "artifactId", "versioning/latest", "versioning/release",
                          "versioning/versions/version", "versioning/lastUpdated"]}
    expected = {"groupId": ["com.ulvarn.kethra.mc"], "artifactId": ["pavrel"], "versioning/latest": [version],
                "versioning/release": [version], "versioning/versions/version": [version]}
    updated = found.pop("versioning/lastUpdated")
    if found != expected or len(updated) != 1 or updated[0] not in last_updated:
        failures.append(f"maven-metadata.xml holds {found} and lastUpdated {updated}, expected {expected} and one of"
                        f" {last_updated}")


def run_demo(folder, java, failures):
    # The bundled native's copy goes to a cache folder of the unpacked archive's, not the user's.
    cache = dict(os.environ, XDG_CACHE_HOME=str(folder.parent / "cache"))
    demo = subprocess.run([java, "-jar", "pavrel.jar"], cwd=folder, env=cache, capture_output=True, text=True,
                          timeout=60)
    print(demo.stdout + demo.stderr, end="")
    rows = [line for line in demo.stdout.splitlines()[1:] if re.fullmatch(r"\s*\d+\s+\d+", line)]
    if demo.returncode != 0 or len(rows) != 5:
        failures.append(f"java -jar pavrel.jar exited {demo.returncode} after {len(rows)} rows of time stamps")


def main(*arguments):
    signed = arguments[1] if arguments[0] == "--signed" else None
    archive_path, java = map(pathlib.Path, arguments[2 if signed else 0:])
    top = archive_path.name.removesuffix(".zip")
    version = top.removeprefix("pavrel-")
    summed, listing = expected_listing(version, signed)
    failures = []
    with zipfile.ZipFile(archive_path) as archive, tempfile.TemporaryDirectory() as temp:
        for entry in archive.infolist():
            print(f"{entry.file_size:>9}  {entry.filename}")
        if archive.namelist() != [f"{top}/{name}" for name in listing]:
            failures.append(f"the archive lists {archive.namelist()}, expected {listing} in {top}/")
        else:
            check_recorded_modes(archive, failures)
            for umask in (0o077, 0o000):
                unpack(archive_path, umask, pathlib.Path(temp) / f"umask-{umask:03o}", failures)
            folder = pathlib.Path(temp) / "umask-077" / top
            check_sums_and_natives(folder, summed, version, java, failures)
            check_sources_and_javadoc(folder, failures)
            check_licence(folder, failures)
            check_guide(folder, version, java, failures)
            check_maven(folder, version, archive.infolist()[0].date_time, signed, failures)
            run_demo(folder, java, failures)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
