#!/usr/bin/python3
"""Runs the Maven recipes of the user's guide, as the guide prints them, on two applications that depend on
com.ulvarn.kethra.mc:pavrel, offline: the guide's <dependency> and <repositories> in their POMs, its mirror of every
repository but Pavrel's and its Debian plugin repository in ~/.m2/settings.xml (the mirror standing for a company's,
with Debian's plugin repository behind it), its offline build, its commands to run the applications, and its
install:install-file into a fresh local repository, from which the applications then build offline with no
repository named, Maven's plugins from Debian's repository as the guide names it. First, the guide's offline build of
a user's first POM, with nothing in the local repository, stops with the error the guide quotes. Only the folder the
archive is unpacked in and the mirror's URL are the test's own. The class-path application compiles to Java 8 class
files and prints a time stamp of the clock System.nanoTime() reads; the module application, on the newest JDK where
there is one (the first to warn of native access not granted), prints one from the module com.ulvarn.kethra.mc.pavrel
and nothing on stderr.

usage: maven_build.py MVN pavrel-VERSION.zip APPLICATIONS JAVA [NEWER_JAVA]
       (APPLICATIONS: tests/maven, with a user's first POM in first-build/; NEWER_JAVA: a newer JDK's java, which then
       runs the module application)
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

from rendered_markdown import recipes as rendered_recipes

MODULE = "com.ulvarn.kethra.mc.pavrel"
MIRROR_URL = "https://repo.example.com/maven"  # the guide's stand-in for a company's repository
DEBIAN_REPOSITORY = "file:///usr/share/maven-repo"
MAVEN = pathlib.Path("mvn")  # the mvn given, as main sets it
COLOURS = re.compile(r"\x1b\[[\d;]*m")  # Maven colours its output, also into a pipe
CLASS_VERSIONS = {"classpath-app/target/classes/app/App.class": 52,  # Java 8
                  "module-app/target/classes/module-info.class": 53}  # Java 9, the first with modules


def class_version(path):
    return int.from_bytes(path.read_bytes()[6:8], "big")


def recipes(guide, version, unpacked):
    """The guide's recipes by name, as a reader sees them rendered, with the archive where it was unpacked and the
    mirror on Debian's repository."""
    return {name: body.replace(f"/opt/pavrel-{version}", str(unpacked)).replace(MIRROR_URL, DEBIAN_REPOSITORY)
            for name, body in rendered_recipes(guide).items()}


def fill(template, found):
    """TEMPLATE with each <!-- recipe: NAME --> replaced by the guide's recipe of that name."""
    return re.sub(r"<!-- recipe: ([\w-]+) -->", lambda placeholder: found[placeholder.group(1)], template)


def home_with_settings(temp, name, applications, found):
    """A home whose ~/.m2/settings.xml has the guide's mirror and Debian plugin repository, as FOUND gives them."""
    home = temp / name
    (home / ".m2").mkdir(parents=True)
    (home / ".m2/settings.xml").write_text(fill((applications / "settings.xml").read_text(), found))
    return home


def shell(command, cwd, home, java, failures, what):
    """Runs a recipe's COMMAND as a user's shell would, in HOME (Maven's user.home too, where it keeps ~/.m2), with
    JAVA's JDK and Maven first on the PATH."""
    java_home = pathlib.Path(java).resolve().parent.parent
    environment = dict(os.environ, HOME=str(home), MAVEN_OPTS=f"-Duser.home={home}", JAVA_HOME=str(java_home),
                       XDG_CACHE_HOME=str(home / ".cache"), PATH=f"{java_home / 'bin'}:{MAVEN.parent}:{os.environ['PATH']}")
    ran = subprocess.run(["sh", "-c", command], cwd=cwd, env=environment, capture_output=True, text=True, timeout=300)
    print(f"$ (in {cwd.name}) {command}")
    print(ran.stdout + ran.stderr, end="")
    if ran.returncode != 0:
        failures.append(f"{what} fails: {command}")
    return ran


def check_time_stamp(ran, before, after, what, failures):
    stamp = re.match(r"(\d+)\b", ran.stdout)
    if not stamp or not before <= int(stamp.group(1)) <= after:
        failures.append(f"{what} printed {ran.stdout!r}, not a time stamp between {before} and {after}")


def main(mvn, archive_path, applications, java, newer_java=None):
    archive_path = pathlib.Path(archive_path)
    applications = pathlib.Path(applications)
    top = archive_path.name.removesuffix(".zip")
    version = top.removeprefix("pavrel-")
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        with zipfile.ZipFile(archive_path) as archive:
            archive.extractall(temp)
        unpacked = temp / top
        found = recipes((unpacked / "README.md").read_text(), version, unpacked)
        project = temp / "applications"
        shutil.copytree(applications, project, ignore=shutil.ignore_patterns("target", "settings.xml"))
        for pom in project.rglob("pom.xml"):
            pom.write_text(fill(pom.read_text(), found))
        global MAVEN
        MAVEN = pathlib.Path(mvn)

        # Offline with nothing in the local repository, not even Maven's plugins: Maven's error, as the guide quotes it.
        empty = temp / "empty"
        empty.mkdir()
        ran = shell(found["offline"], project / "first-build", empty, java, [], "the guide's offline build")
        quoted = found["offline-without-plugins"].strip()
        if ran.returncode == 0 or quoted not in COLOURS.sub("", ran.stdout + ran.stderr):
            failures.append(f"the guide's offline build with nothing in the local repository exits {ran.returncode}"
                            f" without the error the guide quotes: {quoted}")

        # Offline, from the archive's maven/ folder named in the POM, past a mirror of everything else.
        home = home_with_settings(temp, "home", applications, found)
        shell(found["offline"], project, home, java, failures, "the guide's offline build")
        resolved = home / f".m2/repository/com/ulvarn/kethra/mc/pavrel/{version}"
        jar = resolved / f"pavrel-{version}.jar"
        if not jar.is_file() or jar.read_bytes() != (unpacked / "pavrel.jar").read_bytes():
            failures.append(f"Maven resolved no {jar.name} that is the archive's pavrel.jar")
        else:
            origins = (resolved / "_remote.repositories").read_text()
            if f"pavrel-{version}.jar>pavrel=" not in origins:
                failures.append(f"Maven did not take {jar.name} from the archive's maven/ folder: {origins}")
            for name, expected in CLASS_VERSIONS.items():
                if class_version(project / name) != expected:
                    failures.append(f"{name} has class file version {class_version(project / name)}, not {expected}")

            # Run as the guide says: the class path from Maven, then each application.
            build_classpath, on_class_path, on_module_path = found["run"].strip().splitlines()
            shell(build_classpath, project, home, java, failures, "the guide's class path")
            for application, command, runner in (("classpath-app", on_class_path, java),
                                                 ("module-app", on_module_path, newer_java or java)):
                before = time.monotonic_ns() // 1_000_000
                ran = shell(command, project / application, home, runner, failures, f"the guide's run of {application}")
                check_time_stamp(ran, before, time.monotonic_ns() // 1_000_000, application, failures)
            if not ran.stdout.endswith(f" {MODULE}\n"):
                failures.append(f"Pavrel did not run as the module {MODULE}")
            if ran.stderr:
                failures.append(f"the module application printed on stderr: {ran.stderr!r}")

        # Installed into a fresh local repository from the archive's folder, then no repository needs naming; no
        # mirror, Maven's plugins from Debian's repository as the guide names it.
        installed = home_with_settings(temp, "installed", applications, dict(found, mirror=""))
        shell(found["install"], unpacked, installed, java, failures, "the guide's install")
        jar = installed / f".m2/repository/com/ulvarn/kethra/mc/pavrel/{version}/pavrel-{version}.jar"
        if not jar.is_file() or jar.read_bytes() != (unpacked / "pavrel.jar").read_bytes():
            failures.append(f"install:install-file put no {jar.name} that is the archive's pavrel.jar in {jar.parent}")
        parent = project / "pom.xml"
        parent.write_text(parent.read_text().replace(found["repositories"], ""))
        shutil.rmtree(project / "classpath-app/target")
        shell(found["offline"], project, installed, java, failures, "an offline build from the local repository")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
