"""`Command` values: the 54 constructors and their text, the class itself,
and `HalvexClient.send_command`.  The constructors' arguments are tested
with the client's methods in test_arguments.py."""

import inspect
import weakref

import pytest

from command_table import COMMANDS, NO_CONNECTION, Member, Wire, resolve
from halvex_rs import client as _client
from halvex_rs import commands

HalvexClient = _client.HalvexClient
Command = commands.Command


def construct(cmd, args=(), kwargs=None):
    return getattr(Command, cmd.ctor)(*args, **(kwargs or {}))


# --------------------------------------------------------------------------
# The text of every command


@pytest.mark.parametrize("cmd", COMMANDS, ids=str)
def test_constructor_text(cmd):
    full = construct(cmd, cmd.full_args())
    assert type(full) is getattr(Command, cmd.variant)
    assert str(full) == cmd.full_text
    assert str(construct(cmd, cmd.bare_args())) == cmd.bare_text
    by_keyword = construct(cmd, (), dict(zip(cmd.names, cmd.full_args())))
    assert str(by_keyword) == cmd.full_text
    # A static method, so an instance reaches it too; every call is a new object.
    again = getattr(full, cmd.ctor)(*cmd.full_args())
    assert type(again) is type(full) and again is not full
    assert str(again) == cmd.full_text


@pytest.mark.parametrize(
    "member, ctor, args, text",
    [
        (Member("Channels", "Mono"), "play_file", (1, "a", None, None, "@", None, None),
         "PlayFile 1 a Channels=1"),
        (Member("Channels", "Stereo"), "recorder_start_to_file",
         (1, "a", None, None, "@", None, None, None, None, None),
         "RecorderStartToFile 1 a Channels=2"),
        (Member("ECM", "No"), "fax_send", (3, 1, 2, None, "@", None, None),
         "FaxSend 3 1 2 UseECM=0"),
        (Member("ECM", "ECM64"), "fax_receive", (3, 1, 2, None, "@", None),
         "FaxReceive 3 1 2 UseECM=64"),
        (Member("ECM", "ECM128"), "fax_send", (3, 1, 2, None, "@", None, None),
         "FaxSend 3 1 2 UseECM=128"),
        (Member("ECM", "ECM256"), "fax_send", (3, 1, 2, None, "@", "Sales", "100"),
         "FaxSend 3 1 2 UseECM=256 Header=Sales TSI=100"),
    ],
    ids=lambda v: repr(v) if isinstance(v, Member) else None,
)
def test_enumeration_members_are_written_as_numbers(member, ctor, args, text):
    args = tuple(member if a == "@" else a for a in args)
    assert str(getattr(Command, ctor)(*resolve(args))) == text


# --------------------------------------------------------------------------
# The class


def test_class_names_and_module():
    assert commands.Command is Command
    assert (Command.__name__, Command.__qualname__, Command.__module__) == (
        "Command", "Command", "builtins")
    assert Command.__bases__ == (object,)


def test_constructors_and_variant_attributes_in_variant_order():
    own = vars(Command)
    ctors = [name for name, value in own.items() if isinstance(value, staticmethod)]
    listed = [c.ctor for c in COMMANDS]
    assert [name for name in ctors if name in listed] == listed
    classes = [name for name, value in own.items() if isinstance(value, type)]
    listed = [c.variant for c in COMMANDS]
    assert [name for name in classes if name in listed] == listed
    assert not {"__repr__", "__eq__", "__hash__", "__init__", "__lt__"} & set(own)


@pytest.mark.parametrize(
    "args, kwargs", [((), {}), ((1,), {}), ((), {"x": 1})], ids=["bare", "arg", "kwarg"]
)
def test_command_has_no_constructor(args, kwargs):
    with pytest.raises(TypeError) as info:
        Command(*args, **kwargs)
    assert str(info.value) == "No constructor defined for Command"


def test_python_subclass_cannot_create_instances():
    class Script(Command):
        pass

    class Deeper(Script):
        pass

    assert issubclass(Deeper, Command)
    for cls in (Script, Deeper):
        with pytest.raises(TypeError) as info:
            cls()
        assert str(info.value) == f"No constructor defined for {cls.__name__}"
    # The variant attributes and constructors are inherited.
    assert Script.CallClear is Command.CallClear
    assert str(Script.call_hold(1)) == "CallHold 1"


def test_identity_semantics():
    a, b = Command.call_clear(5, "busy"), Command.call_clear(5, "busy")
    assert str(a) == str(b)
    assert a != b and a == a
    assert len({a, b}) == 2
    assert repr(a) == object.__repr__(a)
    assert a.CallClear is Command.CallClear
    assert not hasattr(a, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(a)
    with pytest.raises(AttributeError):
        a.extra = 1


# --------------------------------------------------------------------------
# send_command


@pytest.fixture
def wire(server):
    return Wire(server)


def test_send_command_returns_consecutive_tags(wire):
    c = wire.client
    command = Command.call_clear(5, "busy")
    assert c.send_raw_command("raw") == 0
    tags = [c.send_command(command), c.send_command(command=command)]
    assert tags == [1, 2]
    assert all(type(t) is int for t in tags)
    assert str(command) == "CallClear 5 Reason=busy"
    assert c.command_tag == 3
    wire.expect(
        "raw COMMANDTAG=0\nCallClear 5 Reason=busy COMMANDTAG=1\n"
        "CallClear 5 Reason=busy COMMANDTAG=2\n"
    )


PAYLOAD = object()  # stands for the payload object of a CallHold command


@pytest.mark.parametrize(
    "value, type_name",
    [
        ("CallHold 1", "str"),
        (b"CallHold 1", "bytes"),
        (None, "NoneType"),
        (1, "int"),
        (Command, "type"),
        (Command.CallHold, "type"),
        (PAYLOAD, "CallHold"),
    ],
    ids=["str", "bytes", "None", "int", "Command-class", "variant-class", "payload"],
)
def test_send_command_rejects_non_commands(wire, value, type_name):
    if value is PAYLOAD:
        value = Command.call_hold(1)._0
    for call in (lambda: wire.client.send_command(value),
                 lambda: wire.client.send_command(command=value)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value).startswith("argument 'command': ")
        assert f"'{type_name}'" in str(info.value)
    wire.assert_nothing_sent(0)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((Command.logout(), Command.quit()), {}), ((), {"cmd": Command.logout()}),
     ((Command.logout(),), {"command": Command.logout()})],
    ids=["none", "two", "unknown-keyword", "duplicate"],
)
def test_send_command_argument_count(wire, args, kwargs):
    with pytest.raises(TypeError, match=r"^send_command\(\) "):
        wire.client.send_command(*args, **kwargs)
    wire.assert_nothing_sent(0)


def test_send_command_without_connection(server):
    c = HalvexClient("127.0.0.1", server.port, None, None, None)
    command = Command.call_hold(1)
    with pytest.raises(RuntimeError) as info:
        c.send_command(command)
    assert type(info.value) is RuntimeError and str(info.value) == NO_CONNECTION
    # The argument is checked before the connection.
    with pytest.raises(TypeError, match="^argument 'command': "):
        c.send_command("CallHold 1")
    assert c.command_tag == 0
    c.connect()
    c.disconnect()
    with pytest.raises(RuntimeError, match=f"^{NO_CONNECTION}$"):
        c.send_command(command)
    assert c.command_tag == 0
    c.connect()
    assert c.send_command(command) == 0
    assert server.peer(1).wait_lines(1) == b"CallHold 1 COMMANDTAG=0\n"


def test_send_command_signature():
    method = HalvexClient.send_command
    assert method.__doc__ is None
    assert method.__text_signature__ == "($self, command)"
    bound = HalvexClient("127.0.0.1", None, None, None, None).send_command
    assert str(inspect.signature(bound)) == "(command)"
