"""The source layers include only what CONTRIBUTING.md's layer diagram
allows, and the diagram shows only edges the sources really have.  Below the
Python surface nothing reaches Python.h."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
ARROW = re.compile(r"^src/(\w+)/\s+──►\s+(.*)$", re.M)
PYTHON_FREE = ["client", "commands", "io", "primitives"]


def diagram():
    """{layer: set of layers it may include}, read from CONTRIBUTING.md."""
    text = (ROOT / "CONTRIBUTING.md").read_text()
    return {
        layer: set(re.findall(r"src/(\w+)/", targets))
        for layer, targets in ARROW.findall(text)
    }


def includes(layer):
    """{(file, included path)} of every include in one layer's sources."""
    files = sorted((SOURCE / layer).glob("*.[ch]pp"))
    assert files, f"src/{layer} is empty"
    return {
        (str(path.relative_to(SOURCE)), name)
        for path in files
        for name in INCLUDE.findall(path.read_text())
    }


def layer_of(name):
    head = name.split("/", 1)[0]
    return head if "/" in name and (SOURCE / head).is_dir() else None


def test_the_diagram_names_every_layer():
    layers = {path.name for path in SOURCE.iterdir() if path.is_dir()}
    assert set(diagram()) == layers


@pytest.mark.parametrize("layer", sorted(p.name for p in SOURCE.iterdir() if p.is_dir()))
def test_layer_includes_only_what_the_diagram_allows(layer):
    allowed = diagram()[layer] | {layer}
    used = {(file, layer_of(name)) for file, name in includes(layer) if layer_of(name)}
    assert sorted(f"{file} includes {target}/" for file, target in used if target not in allowed) == []
    # An arrow nothing needs would let a future include through unnoticed.
    assert diagram()[layer] - {target for _, target in used} == set()


@pytest.mark.parametrize("layer", PYTHON_FREE)
def test_layer_includes_nothing_from_python(layer):
    assert sorted(f"{file}: {name}" for file, name in includes(layer) if name == "Python.h") == []
