"""The Python side of every measurement: the timed loops, and the child processes.

run.py imports the loops for the render measurement and starts this file as
a child process for the others:

    contenders.py send WHO PORT              for each count N on stdin: N sends, prints the
                                             ns they took, in wall time and in CPU time
    contenders.py reader WHO PORT REPORT_FD  prints server lines until stdin closes, then
                                             writes the reader thread's CPU time (ns) to REPORT_FD
    contenders.py memory PORT COUNT WARMUP   prints RSS growth in KiB, as JSON
    contenders.py instructions SINK N1 N2 BLASTER...
                                             under callgrind: every operation
                                             counted at N1 and at N2 (below)

WHO is "halvex_rs" or "python", with "-call_make" or "-raw" for sends, or
"halvex_rs-shared": THREADS threads share one client, each sending N / THREADS
lines with send_raw_command.  With HALVEX_BENCH_MODULE naming another build
of halvex_rs (run.py --baseline), that build is the one measured.
"""

import gc
import importlib.util
import json
import os
import select
import sys
import threading
import time

import pure_python


def load_halvex_rs():
    """The installed module, or the build that HALVEX_BENCH_MODULE names."""
    path = os.environ.get("HALVEX_BENCH_MODULE")
    if not path:
        import halvex_rs
        return halvex_rs
    spec = importlib.util.spec_from_file_location("halvex_rs", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["halvex_rs"] = module
    spec.loader.exec_module(module)
    return module


halvex_rs = load_halvex_rs()

Command = halvex_rs.commands.Command
HalvexClient = halvex_rs.client.HalvexClient

# The two commands that are built, the text they must give, and who builds them.
TEXTS = {
    "call_make": "CallMake 7 1234 TimeOut=30000 Privacy=0 Screen=1",
    "long": "RecorderStartToFile 5 greeting.wav SampleRate=8000 FileOffset=1024"
            " MaxDuration=60000 MaxSilence=5000 VoiceTrigger=1 PauseIfEmpty=0",
}
CALL_MAKE_TEXT = TEXTS["call_make"]
CONSTRUCTORS = {
    ("halvex_rs", "call_make"): Command.call_make,
    ("halvex_rs", "long"): Command.recorder_start_to_file,
    ("python", "call_make"): pure_python.CallMake,
    ("python", "long"): pure_python.RecorderStartToFile,
}


def timed(loop, *args):
    """Nanoseconds that `loop(*args)` took, with the cyclic collector off (as timeit does)."""
    return timed_with_cpu(loop, *args)[0]


def timed_with_cpu(loop, *args):
    """(wall, CPU) nanoseconds that `loop(*args)` took, with the cyclic
    collector off; CPU time (user + system) of the whole process, every
    thread included."""
    gc.disable()
    try:
        start, cpu = time.perf_counter_ns(), time.process_time_ns()
        loop(*args)
        return time.perf_counter_ns() - start, time.process_time_ns() - cpu
    finally:
        gc.enable()


# The measured statements.  Each contender's callable is bound to the same
# local name, so both sides run exactly the same statement.

def render_call_make(call_make, n):
    for _ in range(n):
        str(call_make(7, "1234", None, None, None, None, None))


def render_long(recorder_start_to_file, n):
    for _ in range(n):
        str(recorder_start_to_file(5, "greeting.wav", None, 8000, None, 1024, 60000, 5000, True, False))


def send_call_make(call_make, n):
    for _ in range(n):
        call_make(7, "1234", None, None, None, None, None)


def send_raw(send_raw_command, n):
    line = CALL_MAKE_TEXT
    for _ in range(n):
        send_raw_command(line)


THREADS = 8


def send_shared(send_raw_command, n):
    threads = [threading.Thread(target=send_raw, args=(send_raw_command, n // THREADS)) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def connect(who, port):
    if who == "halvex_rs":
        client = HalvexClient("127.0.0.1", port, None, None, None)
        client.connect()
    else:
        client = pure_python.Client("127.0.0.1", port)
    return client


def send_main(who, port):
    """Connect, then for each count read from stdin send that many lines and
    print the ns taken: wall time, then CPU time."""
    library, method = who.split("-")
    client = connect(library, port)
    send = client.call_make if method == "call_make" else client.send_raw_command
    loop = {"call_make": send_call_make, "raw": send_raw, "shared": send_shared}[method]
    # run.py asks for one batch at a time and waits for its answer.
    while select.select([sys.stdin], [], [], 600)[0]:
        request = sys.stdin.readline()
        if not request:
            break
        print(*timed_with_cpu(loop, send, int(request)), flush=True)


def reader_main(who, port, report_fd):
    """Prints the server's lines until run.py closes stdin, then reports the
    reader thread's CPU time: the process's over that span, less this
    thread's (which only connects and waits)."""
    process, main = time.process_time_ns(), time.thread_time_ns()
    client = connect(who, port)  # halvex_rs starts its reader thread in connect()
    if who == "python":
        client.start_reader()
    select.select([sys.stdin], [], [], 600)
    reader_ns = (time.process_time_ns() - process) - (time.thread_time_ns() - main)
    os.write(report_fd, b"%d\n" % reader_ns)


def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") // 1024


def memory_main(port, count, warmup):
    """RSS growth over COUNT sends (client.call_make) through one client, then over
    COUNT constructions of each command with str(), each after WARMUP of the same."""
    client = connect("halvex_rs", port)
    call_make, long = CONSTRUCTORS["halvex_rs", "call_make"], CONSTRUCTORS["halvex_rs", "long"]

    send_call_make(client.call_make, warmup)
    before = resident_kib()
    send_call_make(client.call_make, count)
    sends = resident_kib() - before

    render_call_make(call_make, warmup)
    render_long(long, warmup)
    before = resident_kib()
    render_call_make(call_make, count)
    render_long(long, count)
    constructions = resident_kib() - before

    print(json.dumps({"sends": sends, "constructions": constructions}), flush=True)


def idle(_, n):
    """The bare loop, subtracted from every other loop's count."""
    for _ in range(n):
        pass


# The readers counted, one per blaster port, in this order: each at N1 lines,
# then each at N2 lines.  Each blaster's lines are printed before the next
# reader connects.
READERS = ("halvex_rs", "python", "halvex_rs", "python")


def printed_all():
    """Waits until run.py, reading what the readers print, says it has all
    of it: one blocking read, whose cost does not depend on how long it waits."""
    if not os.read(0, 1):
        sys.exit("run.py went away")


def count_readers(stub, blasters):
    """One profile per reader: from before its connection to its last line."""
    for (lines, port), who in zip(blasters, READERS):
        stub.zero()
        client = connect(who, port)
        if who == "python":
            client.start_reader()
        printed_all()
        stub.dump(f"reader {who} {lines}")


def counted_operations(stub, ours, theirs):
    """(name, loop, callable) of every counted operation; names are
    "<operation> <who>", as run.py reads them."""
    return [
        ("loop -", idle, None),
        ("send_raw_command stub", send_raw, stub.empty),
        ("send_raw_command halvex_rs", send_raw, ours.send_raw_command),
        ("send_raw_command python", send_raw, theirs.send_raw_command),
        ("call_make stub", send_call_make, stub.empty),
        ("call_make halvex_rs", send_call_make, ours.call_make),
        ("call_make python", send_call_make, theirs.call_make),
        ("render stub", render_call_make, stub.Command.call_make),
        ("render halvex_rs", render_call_make, Command.call_make),
        ("render python", render_call_make, pure_python.CallMake),
    ]


def instructions_main(port, counts, blasters):
    """Counts every operation at both counts, each after a warm-up, with the
    cyclic collector off.  The readers print to standard output, which
    run.py reads."""
    import instructions_stub as stub

    floor_text = str(stub.Command.call_make(7, "1234", None, None, None, None, None))
    if floor_text != CALL_MAKE_TEXT:
        sys.exit(f"the stub's command gives {floor_text!r}, expected {CALL_MAKE_TEXT!r}")
    gc.disable()
    count_readers(stub, list(zip([n for n in counts for _ in range(2)], blasters)))
    ours, theirs = connect("halvex_rs", port), connect("python", port)
    for name, loop, callable in counted_operations(stub, ours, theirs):
        loop(callable, counts[0])
        stub.zero()
        for n in counts:
            loop(callable, n)
            stub.dump(f"{name} {n}")
    ours.disconnect()  # its reader says so once the sink has closed too
    printed_all()


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    if what == "send":
        send_main(args[0], int(args[1]))
    elif what == "reader":
        reader_main(args[0], int(args[1]), int(args[2]))
    elif what == "memory":
        memory_main(int(args[0]), int(args[1]), int(args[2]))
    elif what == "instructions":
        instructions_main(int(args[0]), [int(args[1]), int(args[2])], [int(a) for a in args[3:]])
    else:
        sys.exit(f"unknown measurement {what!r}")
