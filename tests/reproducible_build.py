#!/usr/bin/python3
"""Builds the release again, from the same sources, in a fresh folder elsewhere and later than the
build under test, and checks that every artifact comes out byte for byte the same, and that none
carries the path of the sources or of either build.

usage: reproducible_build.py CMAKE SOURCE_DIR BUILD_DIR ARTIFACT...   (ARTIFACTs: files in BUILD_DIR)
"""
import hashlib
import io
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{done.stdout}{done.stderr}")


def contents(name, data):
    """The file's bytes, and those of every entry inside it when it is a jar or zip."""
    yield name, data
    if zipfile.is_zipfile(io.BytesIO(data)):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            for entry in archive.namelist():
                yield from contents(f"{name}!{entry}", archive.read(entry))


def main(cmake, source_dir, build_dir, *artifacts):
    build_dir = pathlib.Path(build_dir)
    relative = [pathlib.Path(artifact).relative_to(build_dir) for artifact in artifacts]
    rebuild_dir = pathlib.Path(tempfile.mkdtemp(prefix="pavrel-rebuild-"))
    try:
        run([cmake, "--preset", "linux", "-B", rebuild_dir], cwd=source_dir)
        run([cmake, "--build", rebuild_dir, "--target", "release"])
        failures = []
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
    finally:
        shutil.rmtree(rebuild_dir)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
