"""Builds are reproducible and name source files relative to the source tree.

Two release builds of the same sources in two different directories must give
byte-identical modules: the directory a build ran in must leave no trace in
what users install, nor in the file names the fatal-error report prints.
Building twice takes a minute or two, so the test runs once per CI run (from
scripts/test), not in every interpreter pass.
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import run_python

ROOT = Path(__file__).resolve().parent.parent
BUILD_TIMEOUT = 900  # seconds, for one configure or one build

needs_toolchain = pytest.mark.skipif(
    not (shutil.which("cmake") and (ROOT / "CMakeLists.txt").exists()),
    reason="needs cmake and the source tree",
)


def build_module(source_copy: Path) -> bytes:
    """Copies the sources into `source_copy`, builds the module there, returns it."""
    shutil.copytree(ROOT / "src", source_copy / "src")
    shutil.copy(ROOT / "CMakeLists.txt", source_copy)
    build = source_copy / "build"
    configure = ["cmake", "-S", str(source_copy), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython_EXECUTABLE={sys.executable}"]
    for command in (configure, ["cmake", "--build", str(build), "--parallel", "2", "--target", "halvex_rs"]):
        done = subprocess.run(command, capture_output=True, text=True, timeout=BUILD_TIMEOUT)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    (module,) = build.glob("halvex_rs*.so")
    return module.read_bytes()


@needs_toolchain
def test_two_builds_in_different_directories_are_identical(tmp_path):
    # Different depths and names, so that neither path can stand in for the other.
    first_dir = tmp_path / "a"
    second_dir = tmp_path / "second" / "checkout-of-the-same-commit"
    first = build_module(first_dir)
    second = build_module(second_dir)
    assert first == second
    assert str(tmp_path).encode() not in first
    # The fatal-error reports name their files from the top of the source tree.
    assert b"\0src/python/client_type.cpp\0" in first


def test_fatal_report_names_the_file_relative_to_the_source_tree():
    # A write to a full device during print_details() is a fatal error.
    code = (
        "import os\n"
        "from halvex_rs import client\n"
        "c = client.HalvexClient('10.0.0.5', 4000, None, 'alice', 'pw')\n"
        "os.dup2(os.open('/dev/full', os.O_WRONLY), 1)\n"
        "try:\n"
        "    c.print_details()\n"
        "except BaseException:\n"
        "    pass\n"
    )
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    report = done.stderr.decode(errors="replace")
    assert re.search(r"\(at src/[\w/]+\.(cpp|hpp):\d+\)", report), report
