"""The shipped type stubs agree with the runtime and serve type checkers."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# `client` and `commands` are attributes of the package, not importable
# modules, and their stubs have private names so that checkers refuse the
# import too; stubtest imports each stub's module by name, so it is shown
# the attributes under those names first.
STUBTEST = """
import sys
import halvex_rs
sys.modules["halvex_rs._client"] = halvex_rs.client
sys.modules["halvex_rs._commands"] = halvex_rs.commands
from mypy.stubtest import main
sys.argv = ["stubtest", "halvex_rs", "--allowlist", sys.argv[1]]
sys.exit(main())
"""

MISTAKES = """
import halvex_rs
Command = halvex_rs.commands.Command
client = halvex_rs.client.HalvexClient("127.0.0.1", None, None, None, None)
Command.call_make(1, "x")
client.play_stop("a")
client.calls_set_accepting(1, 1.5)
Command.CallClear(Command.call_hold(1)._0)
Command()
client.calls_set_accepting(1, 1)
client.resource_create_frontend(None, None, None, 0)
"""

# What fails at run time: the imports ("'halvex_rs' is not a package",
# lines 3-5) and a member of a class that nothing can reach (line 6).
FAILS_AT_RUN_TIME = """
import halvex_rs
from halvex_rs.client import HalvexClient
from halvex_rs.commands import Command
from halvex_rs._classes import FatalError
print(HalvexClient, Command, FatalError, halvex_rs._classes.Channels.Mono)
"""

# Each form the README documents, as a user writes it.
DOCUMENTED_FORMS = """
import numpy
import halvex_rs
from halvex_rs import client as client_module, commands

Command = halvex_rs.commands.Command
client = halvex_rs.client.HalvexClient("127.0.0.1", None, None, None, None)

def connected(server: str) -> halvex_rs.client.HalvexClient:
    return client_module.HalvexClient(server, None, None, None, None)

def cause(error: "halvex_rs._classes.FatalError") -> BaseException | None:
    return error.__cause__

held: commands.Command = commands.Command.play_file(1, "a.wav", None, None, None, None, None)

c = Command.call_clear(5, "busy")
payloads = [p for p in c]
first = c[0]
count: int = len(c)
match c:
    case Command.CallClear(payload):
        print(str(Command.CallClear(payload)))
    case Command.CallHold():
        pass
tag: int = client.send_command(c)
raw_tag: int = client.send_raw_command("GetVersion")
client.calls_set_accepting(1, numpy.bool_(True))
client.calls_set_accepting(1, numpy.array([True, False]).all())
client.resource_create_frontend(None, None, None, True)
if client.command_tag > tag:
    print(payloads, first, count, raw_tag)
"""

# Each form of halvex_session that the README documents, as a user writes it.
SESSION_FORMS = """
import asyncio
from concurrent.futures import ThreadPoolExecutor

import halvex_rs
from halvex_session import AsyncSession, ConnectionClosed, Session

Command = halvex_rs.commands.Command


def with_threads() -> None:
    with Session("127.0.0.1", 1234, None, "alice", "secret", max_events=100, max_replies=1000) as session:
        reply: str = session.login()
        reply = session.call(Command.call_hold(7), timeout=5.0)
        reply = session.call_raw("GetVersion", 5.0)
        tag: int = session.send(Command.call_hold(7))
        tag = session.send_raw("GetVersion")
        tags: list[int] = session.send_many([Command.call_hold(7), "GetVersion"])
        reply = session.wait(tag, timeout=5.0)
        with ThreadPoolExecutor(4) as pool:
            replies: list[str] = list(pool.map(lambda n: session.call(Command.call_hold(n)), range(4)))
        try:
            event: str = session.next_event(timeout=0.1)
        except (TimeoutError, ConnectionClosed) as error:
            print(error)
        for event in session.events(timeout=5.0):
            print(event, reply, tags, replies)
        dropped: int = session.dropped_events + session.dropped_replies
        worker: int | None = session.pid
        print(dropped, worker)
    other = Session("127.0.0.1", 1234, None, None, None).open()
    other.close()


async def with_asyncio() -> None:
    async with AsyncSession("127.0.0.1", 1234, None, None, None) as session:
        replies: list[str] = await asyncio.gather(*(session.call(Command.call_hold(n), timeout=5.0) for n in range(9)))
        reply: str = await session.login(5.0)
        reply = await session.call_raw("GetVersion")
        tag: int = await session.send(Command.call_hold(7))
        tag = await session.send_raw("GetVersion")
        tags: list[int] = await session.send_many(["GetVersion"])
        reply = await session.wait(tag)
        event: str = await session.next_event(0.1)
        async for event in session.events(timeout=5.0):
            print(event, reply, replies, tags)
    other = await AsyncSession("127.0.0.1", 1234, None, None, None).open()
    await other.close()


with_threads()
asyncio.run(with_asyncio())
"""

SESSION_MISTAKES = """
import halvex_rs
from halvex_session import AsyncSession, Session
Command = halvex_rs.commands.Command
session = Session("127.0.0.1", 1234, None, None, None)
session.call("CallHold 7")
session.send_raw(Command.call_hold(7))
session.wait("0")
tag: str = session.send(Command.call_hold(7))
reply: str = AsyncSession("127.0.0.1", 1234, None, None, None).call(Command.call_hold(7))
Session("127.0.0.1", "1234", None, None, None)
"""


@pytest.fixture(scope="module", autouse=True)
def own_mypy_cache(tmp_path_factory):
    """The run keeps the checker's cache to itself: suites of the same
    Python version may run side by side in one source tree."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("MYPY_CACHE_DIR", str(tmp_path_factory.mktemp("mypy-cache")))
        yield


def run(*command: str, cwd: Path = ROOT) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300)


def test_stubs_match_the_runtime():
    result = run(sys.executable, "-c", STUBTEST, str(ROOT / "tests" / "stubtest_allowlist.txt"))
    assert result.returncode == 0, result.stdout + result.stderr


def checkers():
    yield pytest.param([sys.executable, "-m", "mypy", "--strict"], id="mypy")
    pyright = shutil.which("pyright")
    yield pytest.param([pyright] if pyright else [], id="pyright",
                       marks=pytest.mark.skipif(pyright is None, reason="pyright is not installed"))


@pytest.mark.parametrize("example", ["quickstart.py", "replies.py"])
@pytest.mark.parametrize("checker", list(checkers()))
def test_examples_type_check(checker, example):
    result = run(*checker, f"examples/{example}")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("source, refused_lines", [
    pytest.param(FAILS_AT_RUN_TIME, {3, 4, 5, 6}, id="fails-at-run-time"),
    pytest.param(DOCUMENTED_FORMS, set(), id="documented-forms"),
    pytest.param(MISTAKES, set(range(5, 12)), id="mistakes"),
    pytest.param(SESSION_FORMS, set(), id="session-forms"),
    pytest.param(SESSION_MISTAKES, set(range(6, 12)), id="session-mistakes"),
])
@pytest.mark.parametrize("checker", list(checkers()))
def test_checkers_refuse_exactly_the_mistakes(checker, tmp_path, source, refused_lines):
    path = tmp_path / "user.py"
    path.write_text(source)
    result = run(*checker, str(path), cwd=tmp_path)
    reported = {int(line) for line in re.findall(r"user\.py:(\d+):", result.stdout)}
    assert reported == refused_lines, result.stdout + result.stderr
    assert (result.returncode != 0) == bool(refused_lines)


@pytest.mark.parametrize("line", [line for line in FAILS_AT_RUN_TIME.splitlines() if line.startswith("from ")])
def test_the_refused_imports_fail_at_run_time(line):
    with pytest.raises(ModuleNotFoundError, match="'halvex_rs' is not a package"):
        exec(line, {})
