#!/usr/bin/python3
"""Builds the release from a copy of the sources set to version 2.3.4, whose major, minor and patch all
differ, and checks that this version reaches every place that carries one: the archive's name; its folder,
the jar's manifest and module, the POM, the Maven metadata and folders and the user's guide (as
check_release_archive.py checks them against the archive's name); and both DLLs' version resources, field
by field (as export_tables.py checks them).

usage: release_version.py CMAKE SOURCE_DIR JAVA
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

VERSION = "2.3.4"
PROJECT_VERSION = re.compile(r"^(project\(Pavrel VERSION )\S+", re.MULTILINE)
TESTS = pathlib.Path(__file__).parent


def run(command, cwd=None):
    print("$", *command, flush=True)
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    print(done.stdout + done.stderr, end="", flush=True)
    return done.returncode == 0


def main(cmake, source_dir, java):
    source_dir = pathlib.Path(source_dir)
    failures = []
    with tempfile.TemporaryDirectory(prefix="pavrel-version-") as temp:
        sources = pathlib.Path(temp) / "sources"
        shutil.copytree(source_dir, sources, ignore=shutil.ignore_patterns("build", ".git"))
        project = sources / "CMakeLists.txt"
        text, found = PROJECT_VERSION.subn(rf"\g<1>{VERSION}", project.read_text())
        if found != 1:
            sys.exit(f"FAIL: {project.name} has {found} project(Pavrel VERSION ...) lines, not one")
        project.write_text(text)
        if not (run([cmake, "--preset", "linux"], cwd=sources)
                and run([cmake, "--build", "--preset", "release"], cwd=sources)):
            sys.exit(f"FAIL: the release of version {VERSION} does not build")

        build = sources / "build" / "linux"
        archives = [archive.name for archive in build.glob("*.zip")]
        if archives != [f"pavrel-{VERSION}.zip"]:
            failures.append(f"the release archive is {archives}, not pavrel-{VERSION}.zip")
        else:
            if not run([sys.executable, TESTS / "check_release_archive.py", build / archives[0], java]):
                failures.append(f"the archive of version {VERSION} fails its checks")
        for platform in ("windows-x86", "windows-x86_64"):
            if not run([sys.executable, TESTS / "export_tables.py", platform, build / platform / "Pavrel.dll",
                        VERSION, build / "java" / "pavrel.jar"]):
                failures.append(f"the {platform} DLL of version {VERSION} fails its checks")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
