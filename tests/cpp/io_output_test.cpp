// Standard output and standard error over scripted system calls: whole
// lines whatever the descriptor does, and a lock that threads and forked
// children can rely on.  No test writes to the real descriptors 1 or 2.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_system.hpp"
#include "io/lifecycle.hpp"
#include "io/output.hpp"

namespace halvex::io {
namespace {

using test::fails;
using test::FakeSystemScope;
using test::ScriptedWaiting;
using test::Step;
using test::takes;
using Log = std::vector<std::string>;

// ---------------------------------------------------------------------------
// write_stdout_line

struct StdoutCase {
    const char* label;
    std::vector<Step> writes;
    std::vector<Step> polls;
    std::vector<bool> stops;
    Outcome outcome;
    int error;
    std::string_view printed;
    Log log;
};

void PrintTo(const StdoutCase& row, std::ostream* os) { *os << row.label; }

class StdoutLine : public testing::TestWithParam<StdoutCase> {};

TEST_P(StdoutLine, FollowsItsScript) {
    const StdoutCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script("write", row.writes);
    scope.fake().script("poll", row.polls);
    Written written;
    {
        ScriptedWaiting waiting(row.stops);
        written = write_stdout_line("hello\n", waiting);
    }

    EXPECT_EQ(written.outcome == Outcome::done, row.outcome == Outcome::done);
    EXPECT_EQ(written.outcome == Outcome::interrupted, row.outcome == Outcome::interrupted);
    EXPECT_EQ(written.error, row.error);
    EXPECT_EQ(scope.fake().received(STDOUT_FILENO), row.printed);
    EXPECT_EQ(scope.fake().log(), row.log);
    // A line left cut makes the process's next line start anew: this one,
    // not the next test's.
    PlainWaiting next;
    EXPECT_EQ(write_stdout_line(std::string_view{}, next).outcome, Outcome::done);
}

const std::string write_all = "write 1 6";
const std::string poll_stdout = "poll 1 POLLOUT";

const std::vector<StdoutCase> stdout_rows = {
    {"WholeLine", {}, {}, {}, Outcome::done, 0, "hello\n", {"begin", write_all, "end"}},
    {"ShortWrites",
     {takes(2), takes(3)},
     {},
     {},
     Outcome::done,
     0,
     "hello\n",
     {"begin", write_all, "end", "stop?", "begin", "write 1 4", "end", "stop?", "begin", "write 1 1", "end"}},
    // With descriptor 1 closed the line goes nowhere, and that is no error.
    {"ClosedDescriptorDropsTheLine", {fails(EBADF)}, {}, {}, Outcome::done, 0, "", {"begin", write_all, "end"}},
    {"ClosedAfterPartDropsTheRest",
     {takes(2), fails(EBADF)},
     {},
     {},
     Outcome::done,
     0,
     "he",
     {"begin", write_all, "end", "stop?", "begin", "write 1 4", "end"}},
    {"NonBlockingDescriptorIsWaitedFor",
     {fails(EAGAIN)},
     {},
     {},
     Outcome::done,
     0,
     "hello\n",
     {"begin", write_all, poll_stdout, write_all, "end"}},
    {"NonBlockingAfterPart",
     {takes(1), fails(EAGAIN), fails(EAGAIN)},
     {},
     {},
     Outcome::done,
     0,
     "hello\n",
     {"begin", write_all, "end", "stop?", "begin", "write 1 5", poll_stdout, "write 1 5", poll_stdout, "write 1 5", "end"}},
    {"InterruptedBeforeFirstByteStops",
     {fails(EINTR)},
     {},
     {true},
     Outcome::interrupted,
     EINTR,
     "",
     {"begin", write_all, "end", "stop?"}},
    {"InterruptedBeforeFirstByteGoesOn",
     {fails(EINTR)},
     {},
     {false},
     Outcome::done,
     0,
     "hello\n",
     {"begin", write_all, "end", "stop?", "begin", write_all, "end"}},
    // A signal handler may end a line partly out: it is left cut (the next
    // line starts with a line feed).  A partial write gives handlers their
    // turn too: a blocked write that a signal interrupts returns its count.
    {"InterruptedAfterFirstByteStops",
     {takes(2), fails(EINTR)},
     {},
     {true},
     Outcome::interrupted,
     EINTR,
     "he",
     {"begin", write_all, "end", "stop?"}},
    {"InterruptedAfterFirstByteGoesOn",
     {takes(2), fails(EINTR)},
     {},
     {false, false},
     Outcome::done,
     0,
     "hello\n",
     {"begin", write_all, "end", "stop?", "begin", "write 1 4", "end", "stop?", "begin", "write 1 4", "end"}},
    {"WaitInterruptedBeforeFirstByteStops",
     {fails(EAGAIN)},
     {fails(EINTR)},
     {true},
     Outcome::interrupted,
     EINTR,
     "",
     {"begin", write_all, poll_stdout, "end", "stop?"}},
    {"WaitInterruptedAfterFirstByteStops",
     {takes(1), fails(EAGAIN)},
     {fails(EINTR)},
     {false, true},
     Outcome::interrupted,
     EINTR,
     "h",
     {"begin", write_all, "end", "stop?", "begin", "write 1 5", poll_stdout, "end", "stop?"}},
    {"ErrorCarriesErrno", {fails(ENOSPC)}, {}, {}, Outcome::failed, ENOSPC, "", {"begin", write_all, "end"}},
    {"ErrorAfterPart",
     {takes(2), fails(EPIPE)},
     {},
     {},
     Outcome::failed,
     EPIPE,
     "he",
     {"begin", write_all, "end", "stop?", "begin", "write 1 4", "end"}},
    {"WaitFails",
     {fails(EAGAIN)},
     {fails(ENOMEM)},
     {},
     Outcome::failed,
     ENOMEM,
     "",
     {"begin", write_all, poll_stdout, "end"}},
    // No progress and no error: give up instead of spinning.
    {"ZeroReturnFails", {takes(0)}, {}, {}, Outcome::failed, EIO, "", {"begin", write_all, "end"}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, StdoutLine, testing::ValuesIn(stdout_rows),
                         [](const testing::TestParamInfo<StdoutCase>& info) { return info.param.label; });

// A line cut by a signal handler that raises is left cut, and the next line
// starts on a line of its own; a line a handler prints while another is
// partly out ends that one, whose writer then drops its rest.
class HandlerPrints final : public Waiting {
public:
    void begin() override {}
    void end() override {}
    bool stop_for_signal() override {
        if (printed_) return false;
        printed_ = true;
        ScriptedWaiting inner;
        EXPECT_EQ(write_stdout_line("handler\n", inner).outcome, Outcome::done);
        return false;
    }

private:
    bool printed_ = false;
};

TEST(CutLine, NextLineStartsOnALineOfItsOwn) {
    FakeSystemScope scope;
    scope.fake().script("write", {takes(2), fails(EINTR)});
    ScriptedWaiting stopping({true});
    EXPECT_EQ(write_stdout_line("hello\n", stopping).outcome, Outcome::interrupted);
    PlainWaiting reader;
    const std::string_view pieces[] = {"Received: ", "next", "\n"};
    EXPECT_EQ(write_stdout_line(pieces, reader).outcome, Outcome::done);
    EXPECT_EQ(scope.fake().received(STDOUT_FILENO), "he\nReceived: next\n");
}

TEST(CutLine, ALineAHandlerPrintsEndsTheHeldOne) {
    FakeSystemScope scope;
    scope.fake().script("write", {takes(2)});
    HandlerPrints handler;
    EXPECT_EQ(write_stdout_line("hello\n", handler).outcome, Outcome::done);
    ScriptedWaiting later;
    EXPECT_EQ(write_stdout_line("later\n", later).outcome, Outcome::done);
    EXPECT_EQ(scope.fake().received(STDOUT_FILENO), "he\nhandler\nlater\n");
}

// One byte per write, and another thread's turn after each.
ssize_t write_one_byte_and_yield(int fd, const void* data, std::size_t size) {
    ssize_t written = test::fake_write(fd, data, size < 1 ? size : 1);
    std::this_thread::yield();
    return written;
}

TEST(StdoutLock, LinesOfSeveralThreadsNeverMix) {
    FakeSystemScope scope;
    sys().write = write_one_byte_and_yield;
    constexpr int threads = 3;
    constexpr int lines_each = 100;
    auto line_of = [](int thread) { return "thread " + std::to_string(thread) + " line\n"; };
    std::latch start(threads);
    std::vector<std::thread> writers;
    for (int thread = 0; thread < threads; ++thread) {
        writers.emplace_back([&, thread] {
            PlainWaiting waiting;
            start.arrive_and_wait();
            for (int i = 0; i < lines_each; ++i)
                EXPECT_EQ(write_stdout_line(line_of(thread), waiting).outcome, Outcome::done);
        });
    }
    for (std::thread& writer : writers) writer.join();

    std::istringstream printed(scope.fake().received(STDOUT_FILENO));
    std::vector<int> counts(threads, 0);
    std::string line;
    while (std::getline(printed, line)) {
        bool known = false;
        for (int thread = 0; thread < threads; ++thread) {
            if (line + "\n" != line_of(thread)) continue;
            ++counts[thread];
            known = true;
        }
        EXPECT_TRUE(known) << "a mixed line: " << line;
    }
    EXPECT_EQ(counts, std::vector<int>(threads, lines_each));
}

// Lets one write block until the test opens the gate, without holding any
// lock of the fakes meanwhile.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

Gate gate;

ssize_t write_behind_gate(int, const void*, std::size_t size) {
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; });
    return static_cast<ssize_t>(size);
}

ssize_t write_anything(int, const void*, std::size_t size) { return static_cast<ssize_t>(size); }

// A child forked while another thread holds the writer's lock can print.
TEST(StdoutLock, ForkedChildCanPrintWhileParentThreadHoldsTheLock) {
    start_lifecycle();  // the fork handler opens the lock in the child
    FakeSystemScope scope;
    gate.entered = gate.open = false;
    sys().write = write_behind_gate;
    std::thread holder([] {
        PlainWaiting waiting;
        write_stdout_line("held\n", waiting);
    });
    bool entered;
    {
        std::unique_lock lock(gate.mutex);
        entered = gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return gate.entered; });
    }

    pid_t child = entered ? fork() : -1;
    if (child == 0) {
        alarm(20);  // a child stuck on the lock dies instead of hanging the test
        sys().write = write_anything;
        PlainWaiting waiting;
        _exit(write_stdout_line("child\n", waiting).outcome == Outcome::done ? 0 : 1);
    }
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    holder.join();

    ASSERT_TRUE(entered);
    ASSERT_GT(child, 0) << "fork failed";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// report_to_stderr: one prefixed line, best effort.

struct StderrCase {
    const char* label;
    std::vector<Step> writes;
    std::string_view reported;
    std::size_t calls;
};

void PrintTo(const StderrCase& row, std::ostream* os) { *os << row.label; }

class StderrReport : public testing::TestWithParam<StderrCase> {};

TEST_P(StderrReport, WritesThePrefixedLineOrGivesUp) {
    const StderrCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script("write", row.writes);
    report_to_stderr({"reader stopped"});

    EXPECT_EQ(scope.fake().received(STDERR_FILENO), row.reported);
    EXPECT_EQ(scope.fake().log().size(), row.calls);
    for (const std::string& entry : scope.fake().log()) EXPECT_EQ(entry.rfind("write 2 ", 0), 0u) << entry;
}

const std::vector<StderrCase> stderr_rows = {
    {"OneWrite", {}, "halvex_rs: reader stopped\n", 1},
    {"ShortWritesAndInterruptions", {takes(4), fails(EINTR), takes(6)}, "halvex_rs: reader stopped\n", 4},
    {"ErrorGivesUp", {takes(4), fails(EPIPE)}, "halv", 2},
    {"ClosedGivesUp", {fails(EBADF)}, "", 1},
    {"ZeroGivesUp", {takes(0)}, "", 1},
};

INSTANTIATE_TEST_SUITE_P(Scripts, StderrReport, testing::ValuesIn(stderr_rows),
                         [](const testing::TestParamInfo<StderrCase>& info) { return info.param.label; });

}  // namespace
}  // namespace halvex::io
