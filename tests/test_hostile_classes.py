"""Python code cannot change the library's classes, nor make or use an object
whose native value the library did not build.

Every class, the hidden ones found through the garbage collector included,
goes through the same hostile roads (patching, attribute setting,
`object.__new__`, `__class__` assignment, `__init__` re-calls, copy, pickle,
`__reduce_ex__`); each road either works or raises TypeError (PicklingError
from pickle), and the objects keep working afterwards.
"""

import copy
import gc
import json
import pickle
import sys
import textwrap

import pytest

from command_table import COMMANDS, CLASS_KINDS, ENUM_KINDS, Command, HalvexClient, kind_class
from conftest import run_python

HEAP_TYPE = 1 << 9
IMMUTABLE_TYPE = 1 << 8
REFUSED = (TypeError, pickle.PicklingError)


def one_of_each_command():
    return [getattr(Command, cmd.ctor)(*cmd.full_args()) for cmd in COMMANDS]


def builtins_heap_types():
    return {t.__name__: t for t in gc.get_objects()
            if isinstance(t, type) and t.__flags__ & HEAP_TYPE and t.__module__ == "builtins"}


def create_every_class():
    for command in one_of_each_command():
        command._0  # creates the payload class
    for kind in CLASS_KINDS:
        kind_class(kind)


# Run in a fresh interpreter: what importing the library and using every
# part of it adds there, found through the garbage collector.
NEW_CLASSES = """
import gc, json, sys
sys.path[:0] = sys.argv[1:]
def builtins_heap_types():
    return {t.__name__ for t in gc.get_objects()
            if isinstance(t, type) and t.__flags__ & (1 << 9) and t.__module__ == "builtins"}
before = builtins_heap_types()
from command_table import COMMANDS, CLASS_KINDS, Command, kind_class
for cmd in COMMANDS:
    getattr(Command, cmd.ctor)(*cmd.full_args())._0
for kind in CLASS_KINDS:
    kind_class(kind)
print(json.dumps(sorted(builtins_heap_types() - before)))
"""


def library_class_names():
    done = run_python(NEW_CLASSES, *sys.path)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


create_every_class()
NAMES = library_class_names()
CLASSES = {name: t for name, t in builtins_heap_types().items() if name in NAMES}
EXPECTED_NAMES = sorted(
    ["Command", "HalvexClient", "FatalError", *CLASS_KINDS]
    + [f"Command_{cmd.variant}" for cmd in COMMANDS]
    + [cmd.variant for cmd in COMMANDS])


def instances():
    """An instance of every class that has instances, with its class name."""
    found = [(type(c).__name__, c) for c in one_of_each_command()]
    found += [(type(c._0).__name__, c._0) for c in one_of_each_command()]
    found += [(kind, getattr(kind_class(kind), name))
              for kind in ENUM_KINDS for name in dir(kind_class(kind)) if not name.startswith("_")]
    found.append(("HalvexClient", HalvexClient("127.0.0.1", None, None, None, None)))
    found.append(("FatalError", CLASSES["FatalError"]("fatal")))
    return found


INSTANCES = instances()


def test_every_class_is_found_and_immutable():
    assert NAMES == EXPECTED_NAMES
    assert sorted(CLASSES) == EXPECTED_NAMES
    assert all(cls.__flags__ & IMMUTABLE_TYPE for cls in CLASSES.values())


def replace_new(cls):
    cls.__new__ = staticmethod(lambda c, *a, **k: object.__new__(c))


def set_attribute(cls):
    cls.extra = 1


def delete_attribute(cls):
    delattr(cls, next(iter(vars(cls))))


def set_through_type(cls):
    type.__setattr__(cls, "__repr__", lambda self: "patched")


@pytest.mark.parametrize("change", [replace_new, set_attribute, delete_attribute, set_through_type])
@pytest.mark.parametrize("name", EXPECTED_NAMES)
def test_classes_cannot_be_changed(name, change):
    cls = CLASSES[name]
    before = dict(vars(cls))
    with pytest.raises(TypeError, match="immutable type"):
        change(cls)
    assert dict(vars(cls)) == before


@pytest.mark.parametrize("name", sorted(set(EXPECTED_NAMES) - {"FatalError"}))
def test_object_new_is_refused(name):
    with pytest.raises(TypeError, match=r"is not safe, use "):
        object.__new__(CLASSES[name])


# --------------------------------------------------------------------------
# Roads to a second object from an existing one


def reconstruct(reduced):
    """Calls what __reduce_ex__ returned, as copy and pickle would."""
    if isinstance(reduced, str):
        return reduced
    constructor, args, *_ = reduced
    return constructor(*args)


ROADS = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{f"pickle{p}": (lambda p: lambda o: pickle.loads(pickle.dumps(o, protocol=p)))(p)
       for p in range(pickle.HIGHEST_PROTOCOL + 1)},
    **{f"reduce_ex{p}": (lambda p: lambda o: reconstruct(o.__reduce_ex__(p)))(p) for p in range(6)},
    "reduce": lambda o: reconstruct(o.__reduce__()),
}


def same(a, b):
    """Whether `b` is a working copy of `a`."""
    return type(a) is type(b) and str(a) == str(b)


@pytest.mark.parametrize("road", ROADS)
def test_copies_are_exact_or_refused(road):
    for name, obj in INSTANCES:
        text = str(obj)
        try:
            result = ROADS[road](obj)
        except REFUSED:
            pass
        else:
            assert same(obj, result), (name, result)
        assert str(obj) == text, name


def test_class_assignment_is_refused():
    targets = [cls for cls in CLASSES.values() if cls is not CLASSES["FatalError"]]
    for name, obj in INSTANCES:
        text = str(obj)
        for target in targets:
            if target is not type(obj):
                with pytest.raises(TypeError):
                    obj.__class__ = target
        assert type(obj).__name__ == name and str(obj) == text


@pytest.mark.parametrize("arguments", [(), (1,), ("127.0.0.2", 1, 2, "u", "p")])
def test_init_calls_change_nothing(arguments):
    # An exception's __init__ sets its arguments, as Python's own do.
    for name, obj in [(n, o) for n, o in INSTANCES if n != "FatalError"]:
        text = str(obj)
        try:
            obj.__init__(*arguments)
        except TypeError:
            pass
        assert str(obj) == text, name


# --------------------------------------------------------------------------
# Python subclasses of Command


def test_subclass_instances_cannot_be_made():
    class Sub(Command):
        pass

    payload = Command.get_version()._0
    attempts = [
        Sub,
        lambda: object.__new__(Sub),
        lambda: Command.__new__(Sub),
        lambda: Command.GetVersion.__new__(Sub, payload),
        lambda: copy.copy(Command.get_version()).__class__,
    ]
    Sub.__new__ = staticmethod(lambda cls, *a, **k: object.__new__(cls))
    attempts.append(Sub)
    for attempt in attempts:
        with pytest.raises(TypeError):
            attempt()
    assert Sub.__subclasses__() == []


def test_patched_new_in_a_subclass_loop_ends_normally():
    code = textwrap.dedent("""
        import halvex_rs
        C = halvex_rs.commands.Command
        try:
            C.__new__ = staticmethod(lambda cls, *a, **k: object.__new__(cls))
        except TypeError as e:
            print(e)
        class X(C): pass
        refused = 0
        for i in range(200000):
            try:
                X()
            except TypeError:
                refused += 1
            [i]
        print(refused)
    """)
    done = run_python(code, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode().splitlines() == [
        "cannot set '__new__' attribute of immutable type 'builtins.Command'", "200000"]
