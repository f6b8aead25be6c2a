"""The README's Quickstart and the bundled examples run as a newcomer runs them."""

import re
import textwrap
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import WAIT, complete, run_python, start_python

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"

needs_examples = pytest.mark.skipif(not EXAMPLES.is_dir(), reason="needs the source tree")

# Every line the Quickstart sends carries a tag and gets one reply.
QUICKSTART_REPLIES = [
    f"Received: OK {name} COMMANDTAG={tag}"
    for tag, name in enumerate(
        ["Login", "ResourceCreateFrontEnd", "CallMake", "CallSendDTMF", "PlayFile", "CallClear", "Logout", "Quit"]
    )
]


def readme_quickstart() -> str:
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Quickstart"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


@pytest.fixture
def loopback_server():
    """examples/loopback_server.py as its own process; yields its port."""
    server = start_python(EXAMPLES / "loopback_server.py", 0, text=True)
    try:
        banner = server.stdout.readline()  # printed at once; the pipe closes if the server dies
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", banner)
        assert match, banner + server.stderr.read()
        yield server, int(match.group(1))
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGINT)
        try:
            server.wait(WAIT)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(WAIT)


@needs_examples
def test_readme_quickstart_prints_every_reply(loopback_server):
    server, port = loopback_server
    code = readme_quickstart().replace('"127.0.0.1", 1234', f'"127.0.0.1", {port}')
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    assert lines == ["PlayFile 7 welcome.wav SampleRate=8000", *QUICKSTART_REPLIES, "Connection closed."]
    # The client has gone; the server keeps serving, without complaint.
    server.send_signal(signal.SIGINT)
    assert server.wait(WAIT) == 0
    assert server.stderr.read() == ""


@needs_examples
@pytest.mark.parametrize("ending", ["disconnect", "no_disconnect"])
def test_quickstart_ending_at_once_prints_every_reply_in_every_run(loopback_server, ending):
    # The script ends right after its last command: the replies are still on
    # their way, and the exit waits for them.  Repeated: whether they arrive
    # in time depends on the scheduling of the exit.
    server, port = loopback_server
    code = readme_quickstart().replace('"127.0.0.1", 1234', f'"127.0.0.1", {port}')
    if ending == "no_disconnect":
        code = code.replace("client.disconnect()\n", "")
    for _ in range(20):
        done = run_python(code)
        assert done.returncode == 0, done.stderr
        lines = done.stdout.decode().splitlines()
        assert lines == ["PlayFile 7 welcome.wav SampleRate=8000", *QUICKSTART_REPLIES, "Connection closed."]


def readme_quickstart_output() -> list[str]:
    """The lines that the README's set-up says examples/quickstart.py prints."""
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("## Set-up"):readme.index("## Quickstart")]
    block = re.search(r"the quickstart prints these lines:\s*```\n(.*?)```", section, re.S).group(1)
    return [line.strip() for line in block.strip().splitlines()]


@needs_examples
def test_quickstart_example_prints_what_the_readme_shows():
    shown = readme_quickstart_output()
    done = complete(start_python(EXAMPLES / "quickstart.py", text=True), timeout=60)
    assert done.returncode == 0, done.stderr
    printed = [re.sub(r"control_port: \d+", "control_port: <port>", line) for line in done.stdout.splitlines()]
    assert sorted(printed) == sorted(shown), done.stdout
    # Only the program's last print moves, as the README says: anywhere
    # after the second line, among the reader's lines.
    *in_order, own = shown
    assert [line for line in printed if line != own] == in_order, done.stdout
    assert printed.index(own) > 1, done.stdout


@needs_examples
def test_loopback_server_is_quiet_when_a_client_resets(loopback_server):
    server, port = loopback_server
    code = (
        "import socket, struct, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "s.sendall(b'GetVersion COMMANDTAG=0\\n' * 1000)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
        "s.close()\n"
    )
    assert run_python(code, port).returncode == 0
    # A second client is still served after the first one's reset.
    done = run_python(
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "s.sendall(b'Quit COMMANDTAG=5\\n')\n"
        "sys.stdout.buffer.write(s.makefile('rb').readline())\n",
        port,
    )
    assert done.stdout == b"OK Quit COMMANDTAG=5\r\n"
    server.send_signal(signal.SIGINT)
    assert server.wait(WAIT) == 0
    assert server.stderr.read() == ""


@needs_examples
@pytest.mark.parametrize("example, expected", [
    ("quickstart.py", [*QUICKSTART_REPLIES, "Connection closed."]),
    ("replies.py", ["login: OK Login COMMANDTAG=0", "call_make: OK CallMake COMMANDTAG=1",
                    "8 calls from 4 threads: 8 replies", "quit: OK Quit COMMANDTAG=10",
                    "events until the server closed: []",
                    "then: the server closed the connection: no more events will come",
                    "100 concurrent calls: OK CallHold COMMANDTAG=0 ... OK CallHold COMMANDTAG=99"]),
])
def test_example_runs(example, expected):
    done = complete(start_python(EXAMPLES / example, text=True), timeout=60)
    assert done.returncode == 0, done.stderr
    assert [line for line in done.stdout.splitlines() if line in expected] == expected, done.stdout


def readme_section_code(heading: str) -> list[str]:
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index(heading):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


# What the README's session recipes leave to the reader: a server.
RECIPE_SETUP = """
import sys
sys.path.insert(0, sys.argv[1])
from loopback_server import LoopbackServer
server = LoopbackServer()
"""


@needs_examples
def test_readme_session_recipes_print_their_replies():
    recipes = [textwrap.dedent(code) for code in readme_section_code("## Reading replies in Python")
               if "Session(" in code]
    code = RECIPE_SETUP + "\n".join(recipes).replace('Session("127.0.0.1", 1234,', 'Session("127.0.0.1", server.port,')
    done = run_python(code, EXAMPLES)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    # Threads take the tags in any order; each reply still matches its own command.
    lines[3] = str(sorted(eval(lines[3]), key=lambda reply: int(reply.rsplit("=", 1)[1])))
    assert lines == ["OK Login COMMANDTAG=0", "OK CallMake COMMANDTAG=1", "2 OK CallHold COMMANDTAG=2",
                     str([f"OK CallHold COMMANDTAG={tag}" for tag in range(4)]), "100 OK CallHold COMMANDTAG=0"]
    assert done.stderr == b""
