#!/usr/bin/python3
"""Builds two applications that depend on com.ulvarn.kethra.mc:pavrel with Maven, as a user would, offline:
Maven's plugins from Debian's repository, Pavrel from the unpacked release archive's maven/ folder alone, in a
local repository of the test's own. The class-path application compiles to Java 8 class files and prints a time
stamp of the clock System.nanoTime() reads; the module application, on the module path of a JDK 24 or later
where there is one (the first to warn of native access not granted), with native access granted, prints one
from the module com.ulvarn.kethra.mc.pavrel and nothing on stderr.

usage: maven_build.py MVN pavrel-VERSION.zip APPLICATIONS JAVA [NEWER_JAVA]
       (APPLICATIONS: tests/maven; NEWER_JAVA: a newer JDK's java, which then runs the module application)
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

MODULE = "com.ulvarn.kethra.mc.pavrel"
CLASS_VERSIONS = {"classpath-app/target/classes/app/App.class": 52,  # Java 8
                  "module-app/target/classes/module-info.class": 53}  # Java 9, the first with modules


def class_version(path):
    return int.from_bytes(path.read_bytes()[6:8], "big")


def run_application(command, temp, failures):
    """Runs it between two readings of CLOCK_MONOTONIC, the clock libPavrel.so reads; returns its output."""
    cache = dict(os.environ, XDG_CACHE_HOME=str(temp / "cache"))
    before = time.monotonic_ns() // 1_000_000
    ran = subprocess.run(command, cwd=temp / "applications", env=cache, capture_output=True, text=True, timeout=60)
    after = time.monotonic_ns() // 1_000_000
    print("$", *command)
    print(ran.stdout + ran.stderr, end="")
    stamp = re.match(r"(\d+)\b", ran.stdout)
    if ran.returncode != 0 or not stamp or not before <= int(stamp.group(1)) <= after:
        failures.append(f"{command[-1]} exited {ran.returncode} printing {ran.stdout!r}, not a time stamp between"
                        f" {before} and {after}")
    return ran


def main(mvn, archive_path, applications, java, newer_java=None):
    archive_path = pathlib.Path(archive_path)
    top = archive_path.name.removesuffix(".zip")
    version = top.removeprefix("pavrel-")
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        with zipfile.ZipFile(archive_path) as archive:
            archive.extractall(temp)
        shutil.copytree(applications, temp / "applications", ignore=shutil.ignore_patterns("target"))
        repository = temp / "repository"
        java_home = pathlib.Path(java).resolve().parent.parent
        # -o: no network; file: repositories stay open to it, Debian's for the plugins and the archive's for Pavrel.
        built = subprocess.run(
            [mvn, "-o", "-B", "-ntp", "-s", "settings.xml", "-Daether.offline.protocols=file",
             f"-Dmaven.repo.local={repository}", f"-Dpavrel.repository={(temp / top / 'maven').as_uri()}",
             f"-Dpavrel.version={version}", "compile", "dependency:build-classpath",
             "-Dmdep.outputFile=target/classpath.txt"],
            cwd=temp / "applications", env=dict(os.environ, JAVA_HOME=str(java_home)), capture_output=True, text=True)
        print(built.stdout + built.stderr)
        if built.returncode != 0:
            failures.append("the Maven build fails")
        else:
            resolved = repository / f"com/ulvarn/kethra/mc/pavrel/{version}"
            jar = resolved / f"pavrel-{version}.jar"
            if jar.read_bytes() != (temp / top / "pavrel.jar").read_bytes():
                failures.append(f"Maven resolved a {jar.name} that is not the archive's pavrel.jar")
            origins = (resolved / "_remote.repositories").read_text()
            if f"pavrel-{version}.jar>pavrel=" not in origins:
                failures.append(f"Maven did not take {jar.name} from the archive's maven/ folder: {origins}")
            for application in ("classpath-app", "module-app"):
                classpath = (temp / "applications" / application / "target/classpath.txt").read_text()
                if classpath != str(jar):
                    failures.append(f"{application}'s class path is {classpath!r}, not {jar}")
            for name, expected in CLASS_VERSIONS.items():
                found = class_version(temp / "applications" / name)
                if found != expected:
                    failures.append(f"{name} has class file version {found}, not {expected}")

            run_application([java, "--enable-native-access=ALL-UNNAMED",
                             "-cp", f"classpath-app/target/classes:{jar}", "app.App"], temp, failures)
            on_module_path = run_application([newer_java or java, f"--enable-native-access={MODULE}",
                                              "-p", f"module-app/target/classes:{jar}", "-m", "app/app.App"],
                                             temp, failures)
            if not on_module_path.stdout.endswith(f" {MODULE}\n"):
                failures.append(f"Pavrel did not run as the module {MODULE}")
            if on_module_path.stderr:
                failures.append(f"the module application printed on stderr: {on_module_path.stderr!r}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
