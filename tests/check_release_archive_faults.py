#!/usr/bin/python3
"""Gives check_release_archive.py the release archive with one fault planted in each copy, in its licence and in
Maven's descriptor of the jar, and checks that it fails on each, naming the fault.

usage: check_release_archive_faults.py pavrel-VERSION.zip JAVA
"""
import io
import pathlib
import subprocess
import sys
import tempfile
import zipfile

CHECK_RELEASE_ARCHIVE = pathlib.Path(__file__).with_name("check_release_archive.py")
DESCRIPTOR = "META-INF/maven/com.ulvarn.kethra.mc/pavrel"
POM_LICENSES = (b"  <licenses>\n    <license>\n      <name>Apache-2.0</name>\n"
                b"      <url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>\n"
                b"      <distribution>repo</distribution>\n    </license>\n  </licenses>\n")


def rewritten(data, changes):
    """The zip DATA with each entry CHANGES names given the bytes the change makes of it, or left out for None."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as original, zipfile.ZipFile(out, "w") as archive:
        for entry in original.infolist():
            change = changes.get(entry.filename)
            content = original.read(entry) if change is None else change(original.read(entry))
            if content is not None:
                archive.writestr(entry, content)
    return out.getvalue()


def in_jar(changes):
    return lambda jar: rewritten(jar, changes)


def cases(version):
    """Each fault, as the changes that plant it in the archive's entries (under its folder), and what the check says."""
    pom = f"maven/com/ulvarn/kethra/mc/pavrel/{version}/pavrel-{version}.pom"
    return {
        "another licence": ({"LICENSE": lambda _: b"MIT License\n"},
                            ["LICENSE is not the Apache License 2.0", "pavrel.jar's META-INF/LICENSE is not the"
                             " archive's LICENSE"]),
        "no licence in the jar": ({"pavrel.jar": in_jar({"META-INF/LICENSE": lambda _: None})},
                                  ["pavrel.jar's META-INF/LICENSE is not the archive's LICENSE"]),
        "no licence in the POM": ({pom: lambda text: text.replace(POM_LICENSES, b"")},
                                  ["the POM holds", "the POM names the licences [], not"]),
        "another licence in the POM": ({pom: lambda text: text.replace(b"Apache-2.0", b"MIT")},
                                       ["the POM names the licences [{'name': 'MIT'"]),
        "the jar's POM not the release's": (
            {"pavrel.jar": in_jar({f"{DESCRIPTOR}/pom.xml": lambda text: text.replace(b"<packaging>", b"<!---->"
                                                                                                     b"<packaging>")})},
            [f"pavrel.jar's {DESCRIPTOR}/pom.xml is not the POM in maven/"]),
        "a date in pom.properties": (
            {"pavrel.jar": in_jar({f"{DESCRIPTOR}/pom.properties": lambda text: b"#Mon Jan 01 00:00:00 UTC 2024\n"
                                                                               + text})},
            [f"pavrel.jar's {DESCRIPTOR}/pom.properties holds b'#Mon Jan 01"]),
        "another version in pom.properties": (
            {"pavrel.jar": in_jar({f"{DESCRIPTOR}/pom.properties": lambda text: text.replace(b"version=",
                                                                                              b"version=0.")})},
            [f"pavrel.jar's {DESCRIPTOR}/pom.properties holds"]),
    }


def main(archive_path, java):
    archive_path = pathlib.Path(archive_path)
    top = archive_path.name.removesuffix(".zip")
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        for fault, (changes, expected) in cases(top.removeprefix("pavrel-")).items():
            planted = pathlib.Path(temp) / archive_path.name
            changes = {f"{top}/{name}": change for name, change in changes.items()}
            planted.write_bytes(rewritten(archive_path.read_bytes(), changes))
            checked = subprocess.run([sys.executable, CHECK_RELEASE_ARCHIVE, planted, java], capture_output=True,
                                     text=True)
            said = [line for line in checked.stdout.splitlines() if line.startswith("FAIL: ")]
            missing = [message for message in expected if not any(message in line for line in said)]
            print(f"{fault}: exits {checked.returncode}", *said, sep="\n  ")
            if checked.returncode == 0 or missing:
                failures.append(f"with {fault}, check_release_archive.py exits {checked.returncode} without {missing}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
