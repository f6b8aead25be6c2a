#!/usr/bin/env python3
"""Side-by-side benchmark of halvex_rs against pure Python and against C.

    python3 bench/run.py [--quick] [--only instructions,render,send,reader,memory,import] [--rounds N]
                         [--baseline MODULE]
    python3 bench/run.py --instructions

instructions  user-space instructions per operation, under callgrind, for
        the send, render and reader operations below (it needs valgrind; a
        run without --only leaves it out when valgrind is missing).  Each
        operation runs at two counts in one process and the figure is the
        difference over the difference of the counts, less the bare loop;
        the peers (sink, blasters) run in processes of their own, untraced,
        and PYTHONHASHSEED is fixed.  An empty native method called with the
        same arguments (instructions_stub.c) gives what any method pays for
        the call; the rest is the library's own.  For the render, the stub
        is the least a native command can do (a static constructor that
        checks its arguments, and a str() that writes the same text): the
        floor of that operation on the interpreter; the target is on the
        library's own part above it.  The figures repeat from run to run;
        the table shows each beside the same operation's CPU and wall time.
        --instructions counts only them, in a table of their own with the
        pure-Python and C reader figures.
render  str() of a newly built command: halvex_rs's `Command` constructors
        against the classes of pure_python.py (CallMake, and the long
        RecorderStartToFile with eight parameters present).
send    one tagged command line per call, into a draining C sink on
        loopback: `client.call_make` and `client.send_raw_command` against
        pure Python (`socket.sendall`) and against a C client that send()s
        the same line once per call (the floor); and 8 Python threads
        sharing one client against 8 C threads sharing one socket, each line
        written whole under one mutex.  The C client sets TCP_NODELAY, as
        the library does.  Each contender keeps one connection and sends a
        batch per round; the sink checks every line.  Each batch is timed
        in wall time and in CPU time (user + system, of every thread of the
        sending process).
reader  time per line printed by the reader thread, standard output going
        to a file, for 1,000,000 lines of 42 bytes from a C blaster: against
        a pure-Python reader thread and a C program doing the same job.  Wall
        time runs from the blaster's accept() until the file is complete; CPU
        time is the reader thread's own, from before its connect to its last
        line (for the library and pure Python: the process's, less that of the
        main thread, which only connects and waits; the C reader is one
        thread and measures itself).
memory  RSS growth over 1,000,000 sends through one client and over
        1,000,000 constructions of each command with str(), after a warm-up.
import  time of `import halvex_rs` in a fresh interpreter (timed by that
        interpreter around the statement, beside the whole run's wall time
        over that of `python3 -c pass`), and the same for `import socket`.

--baseline MODULE measures another build of halvex_rs (its .so file, such
as one built from an earlier commit) beside the installed one, in the send
and reader measurements, and adds halvex_rs / baseline rows.

The contenders of a measurement take turns within each round, in an order
that rotates every round, so that a busy spell of the machine hits them alike.
A ratio is halvex_rs's cost over its rival's in the same round; the table
gives the median and min..max of the per-round ratios.  Every contender's
output (text, bytes on the wire, printed lines) is checked, and the table is
printed only when every check has passed.  The C helpers are compiled with
`cc -O2` into a temporary directory.
"""

import argparse
import contextlib
import json
import os
import platform
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import contenders
from contenders import CALL_MAKE_TEXT, CONSTRUCTORS, TEXTS

HERE = Path(__file__).resolve().parent

FULL = dict(render_rounds=101, render_n=20_000,
            send_rounds=101, send_n=5_000, send_warmup=20_000,
            reader_rounds=9, reader_lines=1_000_000,
            memory_runs=3, memory_n=1_000_000, memory_warmup=100_000,
            import_rounds=40)
QUICK = dict(render_rounds=15, render_n=10_000,
             send_rounds=15, send_n=2_000, send_warmup=5_000,
             reader_rounds=3, reader_lines=200_000,
             memory_runs=1, memory_n=200_000, memory_warmup=20_000,
             import_rounds=10)
MEASUREMENTS = ("instructions", "render", "send", "reader", "memory", "import")
BULK_LINES = 2_000_000  # sent as fast as possible, to show what the sink can take


class Failure(Exception):
    """A contender's output was wrong, or a helper misbehaved."""


# ---------------------------------------------------------------------------
# Child processes
# ---------------------------------------------------------------------------

@contextlib.contextmanager
def started(args, **options):
    """A child process that is ended and reaped on the way out, even on failure."""
    proc = subprocess.Popen([str(a) for a in args], **options)
    try:
        yield proc
    finally:
        for stream in (proc.stdin, proc.stdout):
            if stream:
                stream.close()
        if proc.poll() is None:
            proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def finish(proc, name):
    """Wait for a child that should end by itself, and check that it succeeded."""
    try:
        code = proc.wait(120)
    except subprocess.TimeoutExpired:
        raise Failure(f"{name} did not end") from None
    if code != 0:
        raise Failure(f"{name} failed with exit status {code}")


class Lines:
    """A child's standard output, line by line; every wait has a time-out."""

    def __init__(self, proc):
        self.fd, self.pending = proc.stdout.fileno(), b""

    def next(self, timeout=60):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise Failure(f"a helper said nothing for {timeout} s")
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise Failure("a helper ended without answering")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()


def python_child(*args, module=None):
    """A contenders.py child; `module` is another build of halvex_rs for it to load."""
    chosen = ["env", f"HALVEX_BENCH_MODULE={module}"] if module else []
    return [*chosen, sys.executable, HERE / "contenders.py", *args]


def build_tools(directory):
    """Compile the C helpers; returns {name: path}."""
    tools = {}
    for name in ("sink", "sender", "blaster", "reader"):
        tools[name] = Path(directory) / name
        subprocess.run(["cc", "-O2", "-Wall", "-o", tools[name], HERE / f"{name}.c"], check=True, timeout=120)
    return tools


@dataclass
class Received:
    bytes: int
    lines: int
    tagged: bool  # tags contiguous, same text before every tag, last line complete
    ns: int  # from the connection's start to its end, as the sink saw it
    first: str
    last: str


class Sink:
    """The draining sink (sink.c): drains every connection, reports each as it ends."""

    def __init__(self, stack, tools):
        self.proc = stack.enter_context(started([tools["sink"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE))
        self.said = Lines(self.proc)
        self.port = int(self.said.next().split()[1])

    def received(self, timeout=120):
        """What the sink got over the connection that ended last."""
        return read_report(self.said, timeout)


def read_report(said, timeout):
    _, size, lines, tagged, ns = said.next(timeout).split()
    first, last = said.next().partition(" ")[2], said.next().partition(" ")[2]
    return Received(int(size), int(lines), tagged == "1", int(ns), first, last)


def check_wire(name, got, total):
    """The sink must have received lines 0 .. total-1 of CALL_MAKE_TEXT, tagged in order."""
    want = (total, True, f"{CALL_MAKE_TEXT} COMMANDTAG=0", f"{CALL_MAKE_TEXT} COMMANDTAG={total - 1}")
    seen = (got.lines, got.tagged, got.first, got.last)
    if seen != want:
        raise Failure(f"{name}: the sink received (lines, tagged, first, last) = {seen}, expected {want}")


# ---------------------------------------------------------------------------
# Results
# ---------------------------------------------------------------------------

ROWS = []
UNITS = {"ratio": "{:.3f}", "KiB": "{:.0f} KiB", "ms": "{:.2f} ms", "count": "{:,.0f}"}


def add_row(measure, comparison, values, unit, absolute="", limit=None):
    """One line of the table: median and min..max of `values`, beside a target (at most)."""
    fmt = UNITS[unit].format
    med = statistics.median(values)
    target = met = ""
    if limit is not None:
        target = f"<= {fmt(limit)}"
        met = "yes" if med <= limit else "NO"
    spread = f"{fmt(min(values))}..{fmt(max(values))}" if len(values) > 1 else ""
    ROWS.append((measure, comparison, fmt(med), spread, absolute, target, met))


def add_cost_rows(measure, label, who, costs, ours, theirs, limits=(None, None)):
    """CPU time and wall time of `ours` against `theirs`; `costs` holds
    per-round (wall, CPU) ns of every contender, `limits` the targets."""
    for figure, index, limit in (("CPU time", 1, limits[0]), ("wall time", 0, limits[1])):
        a, b = ([cost[index] for cost in costs[name]] for name in (ours, theirs))
        add_row(measure, f"{label} {figure}: {who}", per_round(a, b), "ratio",
                f"{statistics.median(a):.0f} vs {statistics.median(b):.0f} ns", limit)


# The instruction figures of this run, by operation, once counted; where
# each is shown, and those shown so far.
INSTRUCTIONS = {}
INSTRUCTION_PLACES = {"render": ("render", "call_make"), "send_raw_command": ("send", "send_raw_command"),
                      "call_make": ("send", "call_make"), "reader": ("reader", "per line")}
SHOWN = set()


def add_instruction_row(operation):
    """The library's own instructions for `operation`, beside its floor, if
    counted and not yet shown."""
    if operation not in INSTRUCTIONS or operation in SHOWN:
        return
    SHOWN.add(operation)
    measure, label = INSTRUCTION_PLACES[operation]
    row = INSTRUCTIONS[operation]
    floor = f"{row.stub:,.0f} stub" if row.stub is not None else f"{row.c:,.0f} C"
    add_row(measure, f"{label} instructions: halvex_rs own", [row.own], "count", f"{row.ours:,.0f} vs {floor}",
            row.target)


def add_note(measure, comparison, absolute):
    ROWS.append((measure, comparison, "", "", absolute, "", ""))


def print_table():
    header = ("measure", "comparison", "median", "min..max", "absolute (medians)", "target", "met")
    widths = [max(len(row[i]) for row in [header, *ROWS]) for i in range(len(header))]
    for row in [header, *ROWS]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def turns(names, round_number):
    """The contenders' order in a round: rotated by one every round, so that
    each takes every place in turn and none runs twice in a row."""
    names = list(names)
    shift = round_number % len(names)
    return names[shift:] + names[:shift]


def per_round(ours, theirs):
    return [a / b for a, b in zip(ours, theirs)]


def progress(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# render
# ---------------------------------------------------------------------------

# Argument lists on which both sides must give the same text; the first is the timed one.
CASES = {
    "call_make": [(7, "1234", None, None, None, None, None), (12, "301", 45, "200", None, 0, 1),
                  (0, "", 0, "", "Ann Lee", 255, 0), (4294967295, "sip:x=y", 500, None, "B", None, 2)],
    "long": [(5, "greeting.wav", None, 8000, None, 1024, 60000, 5000, True, False),
             (5, "msg.wav", None, None, None, None, None, None, None, None),
             (0, "", None, 65535, None, -9223372036854775808, 0, 4294967295, False, True)],
}
LOOPS = {"call_make": contenders.render_call_make, "long": contenders.render_long}


def check_render():
    for (who, command), make in CONSTRUCTORS.items():
        text = str(make(*CASES[command][0]))
        if text != TEXTS[command]:
            raise Failure(f"render {command}: {who} gives {text!r}, expected {TEXTS[command]!r}")
    for command, cases in CASES.items():
        for args in cases:
            ours, theirs = (str(CONSTRUCTORS[who, command](*args)) for who in ("halvex_rs", "python"))
            if ours != theirs:
                raise Failure(f"render {command}{args}: halvex_rs gives {ours!r}, pure Python {theirs!r}")


def measure_render(cfg):
    check_render()
    n, rounds = cfg["render_n"], cfg["render_rounds"]
    for (who, command), make in CONSTRUCTORS.items():  # warm-up
        LOOPS[command](make, n // 10)
    ns = {run: [] for run in CONSTRUCTORS}
    for r in range(rounds):
        if r % 20 == 0:
            progress(f"render: round {r + 1}/{rounds}")
        for who, command in turns(CONSTRUCTORS, r):
            ns[who, command].append(contenders.timed(LOOPS[command], CONSTRUCTORS[who, command], n) / n)
    add_instruction_row("render")
    for command, label, limit in (("call_make", "call_make", 0.20), ("long", "recorder_start_to_file", 0.15)):
        ours, theirs = ns["halvex_rs", command], ns["python", command]
        add_row("render", f"{label}: halvex_rs / python", per_round(ours, theirs), "ratio",
                f"{statistics.median(ours):.0f} vs {statistics.median(theirs):.0f} ns", limit)


# ---------------------------------------------------------------------------
# send
# ---------------------------------------------------------------------------

def senders(tools, baseline):
    """Each sending contender's command line, given the sink's port."""
    contenders = {
        "halvex_rs call_make": lambda port: python_child("send", "halvex_rs-call_make", port),
        "halvex_rs send_raw_command": lambda port: python_child("send", "halvex_rs-raw", port),
        "python call_make": lambda port: python_child("send", "python-call_make", port),
        "python sendall": lambda port: python_child("send", "python-raw", port),
        "C send()": lambda port: [tools["sender"], port, "each", CALL_MAKE_TEXT],
        "halvex_rs 8 threads": lambda port: python_child("send", "halvex_rs-shared", port),
        "C 8 threads": lambda port: [tools["sender"], port, "shared", CALL_MAKE_TEXT],
    }
    if baseline:
        contenders["baseline call_make"] = lambda port: python_child(
            "send", "halvex_rs-call_make", port, module=baseline)
        contenders["baseline send_raw_command"] = lambda port: python_child(
            "send", "halvex_rs-raw", port, module=baseline)
    return contenders


class Sender:
    """A sending contender, connected to the sink once, sending batches on request."""

    def __init__(self, stack, command):
        self.proc = stack.enter_context(started(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE))
        self.said = Lines(self.proc)

    def send(self, count):
        """(wall, CPU) nanoseconds per send, over `count` sends."""
        time.sleep(0.005)  # let the sink drain what the previous batch left in flight
        self.proc.stdin.write(b"%d\n" % count)
        self.proc.stdin.flush()
        wall, cpu = self.said.next(600).split()
        return int(wall) / count, int(cpu) / count

    def close(self, name):
        self.proc.stdin.close()
        finish(self.proc, name)


def measure_send(cfg, tools, baseline):
    count, warmup, rounds = cfg["send_n"], cfg["send_warmup"], cfg["send_rounds"]
    with contextlib.ExitStack() as stack:
        sink = Sink(stack, tools)
        runners = {name: Sender(stack, command(sink.port)) for name, command in senders(tools, baseline).items()}
        for sender in runners.values():
            sender.send(warmup)
        ns = {name: [] for name in runners}
        for r in range(rounds):
            if r % 20 == 0:
                progress(f"send: round {r + 1}/{rounds}")
            for name in turns(runners, r):
                ns[name].append(runners[name].send(count))
        # One connection each: every line of every batch must have arrived, in order.
        for name, sender in runners.items():
            sender.close(name)
            check_wire(name, sink.received(), warmup + rounds * count)

        # The sink's intake when data comes as fast as the machine can send it.
        bulk = Sender(stack, [tools["sender"], sink.port, "bulk", CALL_MAKE_TEXT])
        bulk.send(BULK_LINES)
        bulk.close("bulk sender")
        got = sink.received()
        check_wire("bulk sender", got, BULK_LINES)
        intake = got.lines / got.ns * 1e9

    for method, limit in (("send_raw_command", 1.08), ("call_make", 1.10)):
        add_instruction_row(method)
        add_cost_rows("send", method, "halvex_rs / C", ns, f"halvex_rs {method}", "C send()", (None, limit))
    add_cost_rows("send", "8 threads, one client,", "halvex_rs / C", ns, "halvex_rs 8 threads", "C 8 threads",
                  (None, 1.3))
    for method, theirs in (("call_make", "python call_make"), ("send_raw_command", "python sendall")):
        add_cost_rows("send", method, f"halvex_rs / {theirs}", ns, f"halvex_rs {method}", theirs)
    if baseline:
        for method in ("send_raw_command", "call_make"):
            add_cost_rows("send", method, "halvex_rs / baseline", ns, f"halvex_rs {method}", f"baseline {method}")
    fastest = 1e9 / min(statistics.median(wall for wall, _ in values) for values in ns.values())
    add_note("send", "sink intake (bulk sends)",
             f"{intake / 1e6:.1f} M lines/s = {intake / fastest:.0f}x the fastest sender")


# ---------------------------------------------------------------------------
# reader
# ---------------------------------------------------------------------------

def printed(lines):
    """What a reader must print for `lines` lines of the blaster."""
    return b"".join(b"Received: NOTIFY CallState Id=%010d Ringing\n" % i for i in range(lines)) + b"Connection closed.\n"


def readers(tools, baseline):
    """Each reader's command line, given the blaster's port and the
    descriptor for its report of CPU time."""
    contenders = {
        "halvex_rs": lambda port, fd: python_child("reader", "halvex_rs", port, fd),
        "python": lambda port, fd: python_child("reader", "python", port, fd),
        "C": lambda port, fd: [tools["reader"], port, fd],
    }
    if baseline:
        contenders["baseline"] = lambda port, fd: python_child("reader", "halvex_rs", port, fd, module=baseline)
    return contenders


def check_printed(name, path, expected):
    data = path.read_bytes()
    if data == expected:
        return
    got, want = data.split(b"\n"), expected.split(b"\n")
    line = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    raise Failure(f"{name} reader printed {len(data)} bytes, expected {len(expected)}; first difference at line "
                  f"{line + 1}: {got[line] if line < len(got) else b'(none)'!r}, expected "
                  f"{want[line] if line < len(want) else b'(none)'!r}")


def wait_until_written(out, size, reader):
    """Monotonic ns at which the file `out` has reached `size` bytes.  Gives up
    (and leaves it to the content check to tell what is missing) when the
    reader ends, prints nothing for 10 s, or takes 10 minutes."""
    deadline = time.monotonic() + 600
    seen, seen_at = -1, time.monotonic()
    while (written := os.fstat(out.fileno()).st_size) < size:
        now = time.monotonic()
        if written != seen:
            seen, seen_at = written, now
        if reader.poll() is not None or now - seen_at > 10 or now > deadline:
            break
        time.sleep(0.001)
    return time.monotonic_ns()


def cpu_report(fd, name):
    """The nanoseconds a reader reported on `fd`, once it has ended."""
    report = b""
    while select.select([fd], [], [], 10)[0] and (chunk := os.read(fd, 64)):
        report += chunk
    if not report.strip().isdigit():
        raise Failure(f"{name} reader reported {report!r} as its CPU time")
    return int(report)


def read_once(name, command, tools, lines, expected, path):
    """(wall, CPU) ns per line: wall time from the blaster's accept() until
    the output file is complete, CPU time as the reader reports it."""
    with started([tools["blaster"], lines], stdout=subprocess.PIPE) as blaster:
        said = Lines(blaster)
        port = int(said.next().split()[1])
        report, report_end = os.pipe()
        try:
            with open(path, "wb") as out, started(command(port, report_end), stdin=subprocess.PIPE, stdout=out,
                                                  pass_fds=(report_end,)) as reader:
                os.close(report_end)
                report_end = None
                start = int(said.next().split()[1])
                end = wait_until_written(out, len(expected), reader)
                reader.stdin.close()  # lets a Python reader child end
                finish(reader, f"{name} reader")
            cpu = cpu_report(report, name)
        finally:
            os.close(report)
            if report_end is not None:
                os.close(report_end)
        said.next()  # "done"
        finish(blaster, "blaster")
    check_printed(name, path, expected)
    return (end - start) / lines, cpu / lines


def blaster_output(tools, lines):
    """Lines per second that the blaster sends into the sink, which only drains."""
    with started([tools["blaster"], lines], stdout=subprocess.PIPE) as blaster:
        said = Lines(blaster)
        port = int(said.next().split()[1])
        with started([tools["sink"], "connect", port], stdout=subprocess.PIPE) as sink:
            said.next()  # "start"
            sent_ns = int(said.next(600).split()[1])
            got = read_report(Lines(sink), 600)
            finish(sink, "sink")
        finish(blaster, "blaster")
    if got.lines != lines:
        raise Failure(f"the sink received {got.lines} lines from the blaster, expected {lines}")
    return lines / sent_ns * 1e9


def measure_reader(cfg, tools, workdir, baseline):
    lines = cfg["reader_lines"]
    expected = printed(lines)
    path = Path(workdir) / "printed.txt"
    runners = readers(tools, baseline)
    ns = {name: [] for name in runners}
    for r in range(cfg["reader_rounds"]):
        progress(f"reader: round {r + 1}/{cfg['reader_rounds']}")
        for name in turns(runners, r):
            ns[name].append(read_once(name, runners[name], tools, lines, expected, path))
            path.unlink()
    add_instruction_row("reader")
    add_cost_rows("reader", "per line", "halvex_rs / C", ns, "halvex_rs", "C", (1.05, 1.05))
    add_cost_rows("reader", "per line", "halvex_rs / python", ns, "halvex_rs", "python")
    if baseline:
        add_cost_rows("reader", "per line", "halvex_rs / baseline", ns, "halvex_rs", "baseline")
    blaster = blaster_output(tools, lines)
    fastest = 1e9 / min(statistics.median(wall for wall, _ in values) for values in ns.values())
    add_note("reader", "blaster output (into the sink)",
             f"{blaster / 1e6:.1f} M lines/s = {blaster / fastest:.0f}x the fastest reader")


# ---------------------------------------------------------------------------
# memory
# ---------------------------------------------------------------------------

def measure_memory(cfg, tools):
    count, warmup = cfg["memory_n"], cfg["memory_warmup"]
    growth = {"sends": [], "constructions": []}
    with contextlib.ExitStack() as stack:
        sink = Sink(stack, tools)
        for run in range(cfg["memory_runs"]):
            progress(f"memory: run {run + 1}/{cfg['memory_runs']}")
            with started(python_child("memory", sink.port, count, warmup), stdout=subprocess.PIPE) as proc:
                result = json.loads(Lines(proc).next(600))  # KiB: {"sends": ..., "constructions": ...}
                finish(proc, "memory child")
            check_wire("memory child", sink.received(), warmup + count)
            for key in growth:
                growth[key].append(result[key])
    add_row("memory", f"RSS growth, {count:,} sends", growth["sends"], "KiB", "", 64)
    add_row("memory", f"RSS growth, {count:,} constructions + str() of each command", growth["constructions"],
            "KiB", "", 64)


# ---------------------------------------------------------------------------
# import
# ---------------------------------------------------------------------------

# Each child times its own import statement and prints the nanoseconds.
IMPORTS = {name: f"import time; t = time.perf_counter_ns(); {statement}; print(time.perf_counter_ns() - t)"
           for name, statement in (("bare", "pass"), ("socket", "import socket"), ("halvex_rs", "import halvex_rs"))}


def fresh_interpreter(code):
    """(whole run in ms, the import statement alone in ms) of a new interpreter running `code`."""
    start = time.perf_counter_ns()
    run = subprocess.run([sys.executable, "-c", code], check=True, timeout=60, capture_output=True)
    return (time.perf_counter_ns() - start) / 1e6, int(run.stdout) / 1e6


def measure_import(cfg):
    for code in IMPORTS.values():  # warm the file cache
        fresh_interpreter(code)
    whole, statement = {name: [] for name in IMPORTS}, {name: [] for name in IMPORTS}
    for r in range(cfg["import_rounds"]):
        if r % 10 == 0:
            progress(f"import: round {r + 1}/{cfg['import_rounds']}")
        for name in turns(IMPORTS, r):
            total, alone = fresh_interpreter(IMPORTS[name])
            whole[name].append(total)
            statement[name].append(alone)
    for module, limit in (("halvex_rs", 1.0), ("socket", None)):
        extra = statistics.median(a - b for a, b in zip(whole[module], whole["bare"]))
        add_row("import", f"import {module}, fresh interpreter", statement[module], "ms",
                f"whole run {extra:+.1f} ms over a bare interpreter", limit)


# ---------------------------------------------------------------------------
# instructions
# ---------------------------------------------------------------------------

INSTRUCTION_COUNTS = (5_000, 25_000)
# The library's own instructions per operation (above the stub), at most.
INSTRUCTION_TARGETS = {"send_raw_command": 350, "call_make": 700, "render": 275, "reader": 300}


@dataclass
class InstructionRow:
    label: str
    ours: float
    stub: float | None  # what any native method pays, or the render's floor
    theirs: float  # pure Python
    c: float | None  # the C reader
    target: int

    @property
    def own(self):
        return self.ours - (self.stub or 0)

    @property
    def met(self):
        return self.own <= self.target and (self.c is None or self.own <= self.c)


def build_stub(directory):
    """The empty native method, as a module in `directory`."""
    import sysconfig
    target = Path(directory) / f"instructions_stub{sysconfig.get_config_var('EXT_SUFFIX')}"
    subprocess.run(["cc", "-O2", "-Wall", "-shared", "-fPIC", f"-I{sysconfig.get_paths()['include']}",
                    "-o", target, HERE / "instructions_stub.c"], check=True, timeout=120)


def callgrind(out):
    """Every thread's instructions, counted together."""
    return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", f"--log-file={out}.log", "--dump-instr=no"]


def profile_total(path):
    """(dump name, instructions) of one callgrind profile."""
    name, total = "", None
    for line in path.read_text().splitlines():
        if line.startswith(request := "desc: Trigger: Client Request: "):
            name = line.removeprefix(request)
        elif line.startswith("summary: "):
            total = int(line.split()[1])
    if total is None:
        raise Failure(f"no instruction total in {path}")
    return name, total


def started_blaster(stack, tools, lines):
    blaster = stack.enter_context(started([tools["blaster"], lines], stdout=subprocess.PIPE))
    return blaster, int(Lines(blaster).next().split()[1])


def collect_printed(child, milestones):
    """What the child prints; at each milestone (a total size), tells it
    that everything so far has arrived.  Every wait has a time-out."""
    data, said = b"", Lines(child)
    for size in milestones:
        while len(data) < size:
            if not select.select([said.fd], [], [], 600)[0]:
                raise Failure(f"the instruction child printed {len(data)} of {size} bytes in 10 minutes")
            chunk = os.read(said.fd, 1 << 16)
            if not chunk:
                raise Failure(f"the instruction child ended after printing {len(data)} of {size} bytes")
            data += chunk
        child.stdin.write(b"\n")
        child.stdin.flush()
    return data


def count_python_side(workdir, tools, sink):
    """{dump name: instructions of every thread}."""
    profiles = Path(workdir) / "profiles"
    profiles.mkdir()
    # Each reader's lines, then the sending client's reader at its end.
    parts = [printed(n) for n in INSTRUCTION_COUNTS for _ in range(2)] + [b"Connection closed.\n"]
    milestones = [sum(len(part) for part in parts[:k + 1]) for k in range(len(parts))]
    with contextlib.ExitStack() as stack:
        blasters = [started_blaster(stack, tools, n) for n in INSTRUCTION_COUNTS for _ in range(2)]
        env = dict(os.environ, PYTHONHASHSEED="0", PYTHONPATH=os.pathsep.join([workdir, str(HERE)]))
        command = [*callgrind(profiles / "python"), *python_child(
            "instructions", sink.port, *INSTRUCTION_COUNTS, *(port for _, port in blasters))]
        with started(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env) as child:
            data = collect_printed(child, milestones)
            finish(child, "instruction child")
        for blaster, _ in blasters:
            finish(blaster, "blaster")
    path = Path(workdir) / "printed.txt"
    path.write_bytes(data)
    check_printed("instruction child's", path, b"".join(parts))
    sends = 2 * (2 * INSTRUCTION_COUNTS[0] + INSTRUCTION_COUNTS[1])  # two operations, warm-up included
    for who in ("halvex_rs", "pure Python"):
        check_wire(f"{who} (instructions)", sink.received(), sends)
    totals = {}
    for profile in profiles.glob("python.*"):
        if profile.suffix != ".log":
            name, total = profile_total(profile)
            totals[name] = total
    return totals


def count_c_reader(workdir, tools):
    """The C reader's instructions at each count, one process each."""
    totals = []
    for lines in INSTRUCTION_COUNTS:
        out, path = Path(workdir) / f"c-reader-{lines}", Path(workdir) / "printed.txt"
        with contextlib.ExitStack() as stack:
            blaster, port = started_blaster(stack, tools, lines)
            with open(path, "wb") as printed_file:
                reader = stack.enter_context(started([*callgrind(out), tools["reader"], port], stdout=printed_file))
                finish(reader, "C reader")
            finish(blaster, "blaster")
        check_printed("C", path, printed(lines))
        totals.append(profile_total(out)[1])
    return totals


def per_operation(first, second):
    return (second - first) / (INSTRUCTION_COUNTS[1] - INSTRUCTION_COUNTS[0])


def instruction_rows(totals, c_reader):
    """{operation: InstructionRow}."""
    def each(name):
        return per_operation(*(totals[f"{name} {n}"] for n in INSTRUCTION_COUNTS))

    loop = each("loop -")
    rows = {}
    for operation, label in (("send_raw_command", "send_raw_command(text)"),
                             ("call_make", "call_make(7, '1234', None x 5)"),
                             ("render", "str(Command.call_make(same))")):
        rows[operation] = InstructionRow(label, each(f"{operation} halvex_rs") - loop, each(f"{operation} stub") - loop,
                                         each(f"{operation} python") - loop, None, INSTRUCTION_TARGETS[operation])
    rows["reader"] = InstructionRow("reader, per server line", each("reader halvex_rs"), None,
                                    each("reader python"), per_operation(*c_reader), INSTRUCTION_TARGETS["reader"])
    return rows


def print_instructions(rows):
    header = ("operation", "halvex_rs", "stub", "halvex_rs own", "target", "met", "pure Python", "C")
    cell = lambda value: "-" if value is None else f"{value:,.0f}"  # noqa: E731
    table = [header] + [(row.label, cell(row.ours), cell(row.stub), cell(row.own), f"<= {row.target:,}",
                         "yes" if row.met else "NO", cell(row.theirs), cell(row.c))
                        for row in rows.values()]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for row in table:
        print("  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip())


def measure_instructions(workdir, tools):
    build_stub(workdir)
    progress("instructions: the Python side under callgrind")
    with contextlib.ExitStack() as stack:
        totals = count_python_side(workdir, tools, Sink(stack, tools))
    progress("instructions: the C reader under callgrind")
    return instruction_rows(totals, count_c_reader(workdir, tools))


# ---------------------------------------------------------------------------

MODULE = Path(contenders.halvex_rs.__file__)


def module_state():
    """What tells one build of the installed module from another."""
    state = MODULE.stat()
    return state.st_size, state.st_mtime_ns


def machine():
    model = platform.processor() or "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), model)
    built = time.strftime("%Y-%m-%d %H:%M", time.localtime(MODULE.stat().st_mtime))
    return (f"{model}, {os.cpu_count()} cores, Linux {platform.release()}, Python {platform.python_version()}\n"
            f"halvex_rs: {MODULE} (built {built})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds and smaller counts")
    parser.add_argument("--only", help="comma-separated: " + ",".join(MEASUREMENTS))
    parser.add_argument("--rounds", type=int, help="rounds for render, send, reader and import")
    parser.add_argument("--instructions", action="store_true",
                        help="only count instructions, in a table of their own (needs valgrind)")
    parser.add_argument("--baseline", type=Path, metavar="MODULE",
                        help="another build of halvex_rs (a .so file) to measure beside the installed one")
    options = parser.parse_args()
    if options.instructions:
        chosen = ["instructions"]  # and the table of their own
    elif options.only:
        chosen = options.only.split(",")
    else:
        chosen = [name for name in MEASUREMENTS if name != "instructions" or shutil.which("valgrind")]
    if unknown := set(chosen) - set(MEASUREMENTS):
        parser.error(f"unknown measurement(s): {', '.join(sorted(unknown))}")
    if "instructions" in chosen and not shutil.which("valgrind"):
        parser.error("counting instructions needs valgrind")
    baseline = options.baseline.resolve() if options.baseline else None
    if baseline and not baseline.is_file():
        parser.error(f"no module at {baseline}")
    cfg = dict(QUICK if options.quick else FULL)
    if options.rounds:
        for key in ("render_rounds", "send_rounds", "reader_rounds", "import_rounds"):
            cfg[key] = options.rounds

    signal.signal(signal.SIGTERM, lambda *_: sys.exit("benchmark stopped"))  # still reap and clean up
    load, build = os.getloadavg()[0], module_state()
    try:
        with tempfile.TemporaryDirectory(prefix="halvex-bench-") as workdir:
            tools = build_tools(workdir)
            if "instructions" in chosen:
                INSTRUCTIONS.update(measure_instructions(workdir, tools))
            if "render" in chosen:
                measure_render(cfg)
            if "send" in chosen:
                measure_send(cfg, tools, baseline)
            if "reader" in chosen:
                measure_reader(cfg, tools, workdir, baseline)
            if "memory" in chosen:
                measure_memory(cfg, tools)
            if "import" in chosen:
                measure_import(cfg)
            for operation in INSTRUCTIONS:  # those whose measurement did not run
                add_instruction_row(operation)
        if module_state() != build:
            raise Failure(f"{MODULE} changed during the run (reinstalled?); run again")
    except (Failure, subprocess.SubprocessError) as error:
        sys.exit(f"benchmark failed: {error}")
    print(machine())
    if baseline:
        print(f"baseline: {baseline}")
    if options.instructions:
        print(f"user-space instructions per operation (callgrind; counts {INSTRUCTION_COUNTS[0]:,} and "
              f"{INSTRUCTION_COUNTS[1]:,}, the bare loop subtracted)")
        print()
        print_instructions(INSTRUCTIONS)
        return
    print(f"load average (1 min) {load:.2f} before, {os.getloadavg()[0]:.2f} after"
          f"{'; --quick' if options.quick else ''}")
    print()
    print_table()


if __name__ == "__main__":
    main()
