"""The layers below the Python surface stay free of the interpreter: what
they include never reaches Python.h, the binding layer or the surface."""

import re
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
PYTHON_FREE = ["client", "commands", "io", "primitives"]
PYTHON_FACING = ("Python.h", "binding/", "python/", "module/")


@pytest.mark.parametrize("layer", PYTHON_FREE)
def test_layer_includes_nothing_from_python(layer):
    files = sorted((SOURCE / layer).glob("*.[ch]pp"))
    assert files, f"src/{layer} is empty"
    offending = [
        f"{path.relative_to(SOURCE)}: {name}"
        for path in files
        for name in INCLUDE.findall(path.read_text())
        if name.startswith(PYTHON_FACING)
    ]
    assert offending == []
