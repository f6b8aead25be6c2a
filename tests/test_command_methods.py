"""The 54 command methods of HalvexClient: lines on the wire, send failures
and re-entrant arguments.  Their arguments are tested with the `Command`
constructors in test_arguments.py."""

import errno
import os
import re
import time

import pytest

from command_table import (
    COMMANDS,
    NO_CONNECTION,
    PASSWORD,
    USERNAME,
    Command,
    HalvexClient,
    Wire,
    replace_number,
    with_value,
)


@pytest.fixture
def wire(server):
    return Wire(server)


def call(client, cmd, args=(), kwargs=None):
    return getattr(client, cmd.method)(*args, **(kwargs or {}))


# --------------------------------------------------------------------------
# Lines on the wire


@pytest.mark.parametrize("cmd", COMMANDS, ids=str)
def test_line_on_the_wire(wire, cmd):
    c = wire.client
    names = [p.name for p in cmd.method_params]
    assert call(c, cmd, cmd.method_full_args()) is None
    assert c.command_tag == 1
    assert call(c, cmd, (), dict(zip(names, cmd.method_full_args()))) is None
    assert call(c, cmd, cmd.method_bare_args()) is None
    # The same command as a value: the method's line is its text plus the tag.
    built = getattr(Command, cmd.ctor)(*cmd.full_args())
    assert c.send_command(built) == 3
    assert c.command_tag == 4
    full = cmd.method_full_text
    wire.expect(
        f"{full} COMMANDTAG=0\n{full} COMMANDTAG=1\n"
        f"{cmd.bare_text} COMMANDTAG=2\n{cmd.full_text} COMMANDTAG=3\n"
    )


@pytest.mark.parametrize(
    "username, password, line",
    [
        (None, None, r"Login user1 [a-z]{3} 2 3"),
        ("", "", re.escape("Login   2 3")),
        ("j\u00fcrgen", "p w=", re.escape("Login j\u00fcrgen p w= 2 3")),
    ],
    ids=["defaults", "empty", "spaces"],
)
def test_login_sends_stored_credentials(server, username, password, line):
    c = HalvexClient("127.0.0.1", server.port, None, username, password)
    c.connect()
    assert c.login() is None
    data = server.peer(0).wait_lines(1).decode()
    assert re.fullmatch(line + r" COMMANDTAG=0\n", data), data
    if username is not None:
        assert data == str(Command.login(username, password, None, None, None)) + " COMMANDTAG=0\n"


# --------------------------------------------------------------------------
# Send failures: the fatal-error group and the group that raises the error


NOT_CONNECTED = re.escape(
    "TransmissionError { type: <class 'RuntimeError'>, value: RuntimeError("
    f"'{NO_CONNECTION}'), traceback: None }}"
)
WRITE_FAILED = (
    r"TransmissionError \{ type: <class 'OSError'>, value: OSError\("
    r"'(Failed to send message: (.+) \(os error (\d+)\))'\), traceback: None \}"
)


def check_send_failure(client, cmd, capfd, description):
    """Call `cmd`'s method on a client whose send fails; return the error text."""
    capfd.readouterr()
    try:
        call(client, cmd, cmd.method_full_args())
    except Exception as e:
        assert cmd.failure is None, f"{cmd.method}: {e!r} was raised instead of the fatal error"
        error = e
    except BaseException as e:
        assert cmd.failure is not None, f"{cmd.method}: {e!r} instead of the send error"
        cls = type(e)
        assert (cls.__name__, cls.__module__, cls.__bases__) == (
            "FatalError", "builtins", (BaseException,))
        m = re.fullmatch(re.escape(cmd.failure) + ": " + description, str(e))
        assert m, str(e)
        assert e.args == (str(e),)
        assert str(e) in capfd.readouterr().err
        return m.group(1) if m.groups() else NO_CONNECTION
    else:
        pytest.fail(f"{cmd.method} returned although sending failed")
    if description is NOT_CONNECTED:
        assert type(error) is RuntimeError and str(error) == NO_CONNECTION
    else:
        assert isinstance(error, OSError)
        assert re.fullmatch(r"Failed to send message: .+", str(error)), str(error)
    return str(error)


@pytest.mark.parametrize("cmd", COMMANDS, ids=str)
def test_send_failure_without_connection(server, capfd, cmd):
    c = HalvexClient("127.0.0.1", server.port, None, USERNAME, PASSWORD)
    for _ in range(2):
        check_send_failure(c, cmd, capfd, NOT_CONNECTED)
        assert c.command_tag == 0
    c.connect()
    c.disconnect()
    check_send_failure(c, cmd, capfd, NOT_CONNECTED)
    assert c.command_tag == 0
    # The client is still usable.
    c.connect()
    assert call(c, cmd, cmd.method_full_args()) is None
    assert server.peer(1).wait_lines(1) == f"{cmd.method_full_text} COMMANDTAG=0\n".encode()


def break_connection(client, limit=1000, seconds=15.0):
    """Send probes until the reset connection makes a send fail."""
    deadline = time.monotonic() + seconds
    for _ in range(limit):
        try:
            client.send_raw_command("probe")
        except OSError:
            return
        if time.monotonic() > deadline:
            break
        time.sleep(0.01)
    raise AssertionError("sending never failed after the server reset the connection")


@pytest.mark.parametrize("cmd", COMMANDS, ids=str)
def test_send_failure_after_server_reset(server, capfd, cmd):
    c = HalvexClient("127.0.0.1", server.port, None, USERNAME, PASSWORD)
    c.connect()
    server.peer(0).reset()
    break_connection(c)
    tag = c.command_tag
    text = check_send_failure(c, cmd, capfd, WRITE_FAILED)
    m = re.fullmatch(r"Failed to send message: (.+) \(os error (\d+)\)", text)
    assert m, text
    assert int(m.group(2)) in (errno.EPIPE, errno.ECONNRESET)
    assert m.group(1) == os.strerror(int(m.group(2)))
    assert c.command_tag == tag
    # A new connection carries on with the tag that failed.
    c.connect()
    assert call(c, cmd, cmd.method_full_args()) is None
    line = f"{cmd.method_full_text} COMMANDTAG={tag}\n"
    assert server.peer(1).wait_lines(1) == line.encode()
    assert c.command_tag == tag + 1


# --------------------------------------------------------------------------
# Arguments that use the client while it is being used


class Reentrant:
    """An integer index that reads the client's tag or sends through it."""

    def __init__(self, client, action, swallow=False):
        self.client, self.action, self.swallow = client, action, swallow
        self.errors = []

    def __index__(self):
        try:
            if self.action == "read":
                return self.client.command_tag
            self.client.send_raw_command("inner")
        except RuntimeError as e:
            if not self.swallow:
                raise
            self.errors.append(e)
        return 1


def _first_int(cmd):
    return next(i for i, p in enumerate(cmd.method_params) if p.is_int)


@pytest.mark.parametrize(
    "action, message",
    [("read", "Already mutably borrowed"), ("send", "Already borrowed")],
)
@pytest.mark.parametrize(
    "cmd", [c for c in COMMANDS if any(p.is_int for p in c.method_params)], ids=str
)
def test_reentrant_argument(wire, cmd, action, message):
    c = wire.client
    position = _first_int(cmd)
    full = cmd.method_full_args()
    with pytest.raises(RuntimeError) as info:
        call(c, cmd, with_value(full, position, Reentrant(c, action)))
    assert type(info.value) is RuntimeError and str(info.value) == message
    wire.assert_nothing_sent(0)
    # When the index swallows the conflict, the call itself goes through.
    index = Reentrant(c, action, swallow=True)
    assert call(c, cmd, with_value(full, position, index)) is None
    assert [str(e) for e in index.errors] == [message]
    text = replace_number(cmd.full_text, full[position], 1)
    wire.expect(f"{text} COMMANDTAG=1\n")
    assert c.command_tag == 2
