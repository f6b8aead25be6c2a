// Splitting server bytes into bounded lines, and the reader thread over
// scripted system calls.

#include <gtest/gtest.h>

#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_system.hpp"
#include "io/lifecycle.hpp"
#include "io/reader.hpp"

namespace halvex::io {
namespace {

using test::chunk;
using test::FakeSystemScope;
using test::read_fails;
using test::ReadStep;
using Events = std::vector<std::string>;

// Feeds chunks to a ServerLines and keeps what it hands on as events:
// "line:<text>" and "skipped:<count>".
struct Recorder {
    ServerLines lines;
    Events events;
    // record answers false once this many events are kept, and the handlers pass that false back
    // so ServerLines stops; the largest size_t is never reached by these tests.
    std::size_t stop_after = static_cast<std::size_t>(-1);  // events

    explicit Recorder(std::size_t limit) : lines(limit) {}

    // Keeps the event first, so the one that stops is recorded too: with stop_after 1, "line:a" is
    // kept and record returns false.
    bool record(std::string event) {
        events.push_back(std::move(event));
        return events.size() < stop_after;
    }
    // Returns what ServerLines::take returns, which the tests expect to be false only when a
    // handler has answered false.
    bool take(std::string_view bytes) {
        return lines.take(
            bytes, [&](std::string_view line) { return record("line:" + std::string(line)); },
            [&](std::size_t skipped) { return record("skipped:" + std::to_string(skipped)); });
    }
    // finish hands on what is still pending when the bytes end, such as a last line with no line
    // feed or the skipped count of a cut line.
    bool finish() {
        return lines.finish([&](std::string_view line) { return record("line:" + std::string(line)); },
                            [&](std::size_t skipped) { return record("skipped:" + std::to_string(skipped)); });
    }
};

// ---------------------------------------------------------------------------
// ServerLines with a limit of 8 bytes

struct SplitCase {
    const char* label;
    std::vector<std::string_view> chunks;
    Events events;
};

void PrintTo(const SplitCase& row, std::ostream* os) { *os << row.label; }

class SplitLines : public testing::TestWithParam<SplitCase> {};

// With a limit of 8 bytes, a longer line is handed on as its first 8 bytes followed by the count
// of the rest once its line feed or the end arrives.
TEST_P(SplitLines, HandsOnBoundedLinesAndSkippedCounts) {
    Recorder recorder(8);
    for (std::string_view bytes : GetParam().chunks) EXPECT_TRUE(recorder.take(bytes));
    EXPECT_TRUE(recorder.finish());
    EXPECT_EQ(recorder.events, GetParam().events);
}

// Every chunking of the same bytes gives the same events.
TEST_P(SplitLines, AnyChunkingGivesTheSameEvents) {
    std::string bytes;
    for (std::string_view part : GetParam().chunks) bytes += part;
    // Sizes 1 to 3 split lines, line feeds and the limit at every offset: "123456789\n" in threes
    // is "123", "456", "789", "\n" and must still give "line:12345678" then "skipped:1".
    for (std::size_t size = 1; size <= 3; ++size) {
        SCOPED_TRACE("chunks of " + std::to_string(size));
        Recorder recorder(8);
        for (std::size_t at = 0; at < bytes.size(); at += size) EXPECT_TRUE(recorder.take(bytes.substr(at, size)));
        EXPECT_TRUE(recorder.finish());
        EXPECT_EQ(recorder.events, GetParam().events);
    }
}

// Worked counts: LongLineOverManyChunks feeds 7+4+4+2+2 = 19 bytes before its feed, so 8 are
// handed on and 11 skipped; TwoCutLines has 10 and 12 bytes, so 2 and 4 are skipped.
const std::vector<SplitCase> split_rows = {
    {"OneLine", {"abc\n"}, {"line:abc"}},
    {"SeveralInOneChunk", {"a\nbb\nccc\n"}, {"line:a", "line:bb", "line:ccc"}},
    {"SplitAcrossChunks", {"ab", "c\nde", "f\n"}, {"line:abc", "line:def"}},
    {"EmptyLines", {"\n\n", "a\n", "\n"}, {"line:", "line:", "line:a", "line:"}},
    {"LineFeedAloneEndsAPendingLine", {"ab", "\n"}, {"line:ab"}},
    {"ExactlyTheLimit", {"12345678\n"}, {"line:12345678"}},
    {"ExactlyTheLimitAcrossChunks", {"1234", "5678", "\n"}, {"line:12345678"}},
    {"ExactlyTheLimitThenFeedInNextChunk", {"12345678", "\nx\n"}, {"line:12345678", "line:x"}},
    {"OneOverTheLimit", {"123456789\n"}, {"line:12345678", "skipped:1"}},
    {"OneOverTheLimitAcrossChunks", {"12345678", "9\n"}, {"line:12345678", "skipped:1"}},
    {"OneOverThenFeedAlone", {"123456789", "\n"}, {"line:12345678", "skipped:1"}},
    {"LongLineOverManyChunks",
     {"1234567", "89ab", "cdef", "gh", "ij\nnext\n"},
     {"line:12345678", "skipped:11", "line:next"}},
    {"LineAfterACutLineIsWhole", {"123456789\n", "ok\n"}, {"line:12345678", "skipped:1", "line:ok"}},
    {"TwoCutLines", {"aaaaaaaaaa\nbbbbbbbbbbbb\n"}, {"line:aaaaaaaa", "skipped:2", "line:bbbbbbbb", "skipped:4"}},
    {"LastLineWithoutFeed", {"ab\ncd"}, {"line:ab", "line:cd"}},
    {"CutLineAtTheEnd", {"123456789abc"}, {"line:12345678", "skipped:4"}},
    {"LimitAtTheEnd", {"12345678"}, {"line:12345678"}},
    {"NothingAtAll", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Chunkings, SplitLines, testing::ValuesIn(split_rows),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.label; });

// A false from a handler stops at once: nothing more is handed on.
TEST(SplitLinesStop, EachHandlerCanStop) {
    struct Row {
        const char* label;
        std::string_view bytes;
        bool finish;  // the stop comes from finish, not take
        Events events;
    };
    const Row rows[] = {
        {"LineStops", "a\nb\nc\n", false, {"line:a"}},
        {"CutLineStops", "123456789\nb\n", false, {"line:12345678"}},
        {"SkippedCountStops", "1234567890\nb\n", false, {"line:12345678", "skipped:2"}},
        {"LastLineStops", "a\nb", true, {"line:a", "line:b"}},
        {"LastSkippedCountStops", "a\n123456789", true, {"line:a", "line:12345678", "skipped:1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Recorder recorder(8);
        // Stops at the last expected event, so any event handed on after the stop would make the
        // recorded list longer than row.events.
        recorder.stop_after = row.events.size();
        // A stop inside take makes it return false; rows whose stop comes at the end see take
        // return true and finish return false.
        EXPECT_EQ(recorder.take(row.bytes), row.finish);
        if (row.finish) {
            EXPECT_FALSE(recorder.finish());
        }
        EXPECT_EQ(recorder.events, row.events);
    }
}

// ---------------------------------------------------------------------------
// The real limit of 1 MiB

TEST(ServerLineLimit, LongLineIsCutAndItsBuffersGivenBack) {
    Recorder recorder(server_line_limit);
    // 3 MiB and 5 bytes past the limit, fed in blocks of 8192 bytes, so the cut is found in the
    // middle of a block stream, not at a chunk edge.
    const std::size_t extra = 3 * server_line_limit + 5;  // bytes past the limit
    const std::string block(8192, 'x');
    std::size_t fed = 0;
    std::size_t most_held = 0;
    while (fed < server_line_limit + extra) {
        std::size_t size = std::min(block.size(), server_line_limit + extra - fed);
        ASSERT_TRUE(recorder.take(std::string_view(block).substr(0, size)));
        fed += size;
        // held_capacity is sampled after each block, so most_held is the largest buffer the
        // splitter kept while the long line was being skipped.
        most_held = std::max(most_held, recorder.lines.held_capacity());
    }
    // The line feed ends the cut line, which gives its skipped count, and "next" checks that the
    // following line is whole.
    ASSERT_TRUE(recorder.take("\nnext\n"));

    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[0], "line:" + std::string(server_line_limit, 'x'));
    EXPECT_EQ(recorder.events[1], "skipped:" + std::to_string(extra));
    EXPECT_EQ(recorder.events[2], "line:next");
    // While cutting, the held buffer stays within twice the limit; after the line ends it shrinks
    // to at most kept_buffer_capacity.
    EXPECT_LE(most_held, 2 * server_line_limit);
    EXPECT_LE(recorder.lines.held_capacity(), kept_buffer_capacity);
}

TEST(ServerLineLimit, LineOfExactlyTheLimitIsWhole) {
    Recorder recorder(server_line_limit);
    const std::string line(server_line_limit, 'y');
    // 1000 bytes then the rest of the limit: the line reaches exactly the limit across chunks and,
    // with its feed, is handed on whole with no skipped count.
    ASSERT_TRUE(recorder.take(std::string_view(line).substr(0, 1000)));
    ASSERT_TRUE(recorder.take(std::string_view(line).substr(1000)));
    ASSERT_TRUE(recorder.take("\n"));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0], "line:" + line);
    EXPECT_LE(recorder.lines.held_capacity(), kept_buffer_capacity);
}

// ---------------------------------------------------------------------------
// The reader thread: reads to the end, prints, closes its handle.

constexpr int reader_fd = 41;

// A reader's handle on the connection on descriptor 40 (the fakes give 41).
int reader_handle() {
    IoError error;
    // The fake duplicate answers 41 by default, so the handle is checked against reader_fd; the
    // reader rows then wait for "close 41".
    int handle = new_reader_handle({40, this_process()}, error);
    EXPECT_EQ(handle, reader_fd);
    return handle;
}

struct ReaderCase {
    const char* label;
    std::vector<ReadStep> reads;
    std::vector<test::Step> writes;
    std::string printed;
    std::string reported;
};

void PrintTo(const ReaderCase& row, std::ostream* os) { *os << row.label; }

class ReaderThread : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderThread, PrintsUntilTheEndThenClosesItsHandle) {
    const ReaderCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script_reads(row.reads);
    scope.fake().script("write", row.writes);

    // start_reader answers 0 when the thread is running; reads and writes then come from the
    // reader's thread, not the test's.
    ASSERT_EQ(start_reader(reader_handle()), 0);
    // The close is the reader's last call: after it the fakes may go.
    ASSERT_TRUE(scope.fake().wait_for("close 41"));

    EXPECT_EQ(scope.fake().received(STDOUT_FILENO), row.printed);
    EXPECT_EQ(scope.fake().received(STDERR_FILENO), row.reported);
}

// The server_line_limit + 5 z bytes of the long-line rows leave 5 bytes past the limit, which are
// reported on standard error, not printed.
const std::string long_line_skipped =
    "halvex_rs: a server line was longer than 1048576 bytes: printed cut, 5 bytes skipped\n";

// In ReadErrorEndsLikeAClose the chunk after the reset is never read; in StdoutErrorStopsTheReader
// the first line's write fails with ENOSPC, so neither the lines nor "Connection closed." are
// printed, while EBADF only drops lines.
const std::vector<ReaderCase> reader_rows = {
    {"LinesThenClosed",
     {chunk("200 OK\r\nEvent"), chunk(" A\n")},
     {},
     "Received: 200 OK\nReceived: Event A\nConnection closed.\n",
     ""},
    {"InterruptedReadIsRetried", {read_fails(EINTR), chunk("a\n")}, {}, "Received: a\nConnection closed.\n", ""},
    {"ReadErrorEndsLikeAClose",
     {chunk("a\n"), read_fails(ECONNRESET), chunk("never\n")},
     {},
     "Received: a\nConnection closed.\n",
     ""},
    {"LastLineWithoutFeed", {chunk("a\nb")}, {}, "Received: a\nReceived: b\nConnection closed.\n", ""},
    {"ResetAfterAPartialLinePrintsIt",
     {chunk("a\nlast words"), read_fails(ECONNRESET)},
     {},
     "Received: a\nReceived: last words\nConnection closed.\n",
     ""},
    {"ResetInsideALongLineReportsItsRest",
     {chunk(std::string(server_line_limit + 5, 'z')), read_fails(ECONNRESET)},
     {},
     "Received: " + std::string(server_line_limit, 'z') + "\nConnection closed.\n",
     long_line_skipped},
    {"ClosedStdoutDropsLinesAndGoesOn",
     {chunk("a\nb\n")},
     {test::fails(EBADF), test::fails(EBADF)},
     "Connection closed.\n",
     ""},
    {"StdoutErrorStopsTheReader",
     {chunk("a\nb\n")},
     {test::fails(ENOSPC)},
     "",
     "halvex_rs: reader stopped: cannot write standard output: No space left on device (os error 28)\n"},
    {"LongLineIsCutAndCounted",
     {chunk(std::string(server_line_limit + 5, 'z') + "\nnext\n")},
     {},
     "Received: " + std::string(server_line_limit, 'z') + "\nReceived: next\nConnection closed.\n",
     long_line_skipped},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ReaderThread, testing::ValuesIn(reader_rows),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.label; });

// A writev noted as such before it reaches the fake, which logs any write
// as one: the tests below tell a line copied into one piece from a line
// written in pieces.
ssize_t noted_writev(int fd, const iovec* pieces, int count) {
    test::FakeSystem::get().note("writev of " + std::to_string(count));
    return test::fake_writev(fd, pieces, count);
}

// A plain line that fits the reader's buffer is copied behind the prefix
// and written whole; a longer one goes out in pieces, not copied; a line
// that needed decoding is written whole.  Whatever the form, the bytes and
// one write per line stay.
TEST(ReaderThreadWrites, ShortLinesAreCopiedAndLongOnesWrittenInPieces) {
    // copied_line_limit counts the whole written line, so the longest text that is still copied is
    // that limit minus the 11 bytes of "Received: " and the line feed.
    const std::size_t longest = copied_line_limit - std::string_view("Received: \n").size();
    const std::string fits(longest, 'f');
    const std::string over(longest + 1, 'o');
    FakeSystemScope scope;
    sys().writev = noted_writev;
    // The leading space and the carriage return of the first line are not printed; the last line
    // is two bytes, so its write is 10 + 2 + 1 = 13 bytes.
    scope.fake().script_reads({chunk(" " + fits + "\r\n" + over + "\nx\n\xC3\xA9\n")});

    ASSERT_EQ(start_reader(reader_handle()), 0);
    ASSERT_TRUE(scope.fake().wait_for("close 41"));

    Events writes;
    // starts_with("write") also keeps the "writev of 3" notes, which come before the write entry
    // the fake logs for the same call.
    for (const std::string& entry : scope.fake().log())
        if (entry.starts_with("write")) writes.push_back(entry);
    // 12 is "Received: x\n" and 19 is "Connection closed.\n"; the long line is written from 3
    // pieces: prefix, text and line feed.
    const Events expected = {
        "write 1 " + std::to_string(copied_line_limit),
        "writev of 3",
        "write 1 " + std::to_string(copied_line_limit + 1),
        "write 1 12",
        "write 1 13",
        "write 1 19",
    };
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(scope.fake().received(STDOUT_FILENO),
              "Received: " + fits + "\nReceived: " + over + "\nReceived: x\nReceived: \xC3\xA9\nConnection closed.\n");
}

// ---------------------------------------------------------------------------
// Live readers at the end of the process

// A connection whose server answers nothing until the client's side ends:
// the reader's read waits until its socket is shut down (or `open_gate`).
class ServerWaitingForTheClient {
public:
    // Replaces two entries of the table the FakeSystemScope installed, so it must be built after
    // the scope; LiveReaders declares the members in that order, and the scope's destructor then
    // puts back the whole earlier table.
    ServerWaitingForTheClient() {
        gate_open = false;
        sys().read = read_until_shut_down;
        sys().shutdown = shut_down;
    }
    ~ServerWaitingForTheClient() { open_gate(); }

    static void open_gate() {
        {
            std::lock_guard lock(gate_mutex);
            gate_open = true;
        }
        gate.notify_all();
    }

private:
    // Logged with note, not call, so no script or call bound applies; it returns 0, the end of the
    // stream, once the gate opens or after 20 seconds.
    static ssize_t read_until_shut_down(int fd, void*, std::size_t) {
        test::FakeSystem::get().note("read " + std::to_string(fd));
        std::unique_lock lock(gate_mutex);
        gate.wait_for(lock, std::chrono::seconds(20), [] { return gate_open; });
        return 0;
    }
    // Opening the gate here is what lets a blocked read return, so a reader ends only after its
    // socket has been shut down.
    static int shut_down(int fd, int) {
        test::FakeSystem::get().note("shutdown " + std::to_string(fd));
        open_gate();
        return 0;
    }

    static inline std::mutex gate_mutex;
    static inline std::condition_variable gate;
    static inline bool gate_open = false;
};

constexpr std::chrono::milliseconds short_wait{50};
constexpr std::chrono::seconds long_wait{20};

// A reader that waits for its server, started before each test.
class LiveReaders : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_reader(reader_handle()), 0);
        // Each test starts with the reader blocked in its read on descriptor 41.
        ASSERT_TRUE(scope.fake().wait_for("read 41"));
    }

    // Counts shutdowns of descriptor 41 in the log, to tell whether a connection was let go of
    // once, twice or not at all.
    long shutdowns() {
        Events log = scope.fake().log();
        return std::count(log.begin(), log.end(), "shutdown 41");
    }

    FakeSystemScope scope;
    ServerWaitingForTheClient server;
    PlainWaiting waiting;
};

TEST_F(LiveReaders, EndOfProcessLetsGoOfTheirConnectionsAndWaitsForThem) {
    // After 50 ms the reader is still in its read, so the wait returns false instead of blocking.
    EXPECT_FALSE(wait_for_readers(short_wait, waiting));  // bounded: the server has not closed
    // Shuts down descriptor 41, which opens the gate; the read then returns 0 and the reader can
    // finish and close its handle.
    let_go_of_every_connection();
    EXPECT_TRUE(wait_for_readers(long_wait, waiting));
    ASSERT_TRUE(scope.fake().wait_for("close 41"));
    EXPECT_EQ(shutdowns(), 1);
}

// The child closed its copies at the fork: the parent's connections are
// still its own alone.
TEST_F(LiveReaders, AfterAForkTheParentStillLetsGoOfItsConnections) {
    before_fork();
    after_fork_in_parent();
    let_go_of_every_connection();
    EXPECT_TRUE(wait_for_readers(long_wait, waiting));
    ASSERT_TRUE(scope.fake().wait_for("close 41"));
    EXPECT_EQ(shutdowns(), 1);
}

TEST_F(LiveReaders, ForkedChildClosesItsCopiesAndDoesNotWaitForItsParentsReaders) {
    before_fork();
    after_fork_in_child();
    // The child side closes its copy of descriptor 41 at once, before any shutdown and while the
    // reader is still blocked.
    EXPECT_TRUE(scope.fake().wait_for("close 41"));
    // With a time limit of zero this is true only because the child has no readers of its own to
    // wait for.
    EXPECT_TRUE(wait_for_readers(std::chrono::milliseconds(0), waiting));
    let_go_of_every_connection();
    EXPECT_EQ(shutdowns(), 0);
    // Lets the reader's read return 0 so it ends; its 19-byte "Connection closed." write shows it
    // has reached the end.
    server.open_gate();
    // The parent's reader (here, in the same process) closes nothing more.
    ASSERT_TRUE(scope.fake().wait_for("write 1 19"));
    Events log = scope.fake().log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "close 41"), 1);
}

}  // namespace
}  // namespace halvex::io
