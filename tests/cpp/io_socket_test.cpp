// The control connection's socket over scripted system calls: sending a
// line, opening a connection, handles for the reader, letting go.

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_system.hpp"
#include "io/error.hpp"
#include "io/address.hpp"
#include "io/lifecycle.hpp"
#include "io/socket.hpp"

namespace halvex::io {
namespace {

using test::fails;
using test::FakeSystemScope;
using test::ScriptedWaiting;
using test::Step;
using test::takes;
using Log = std::vector<std::string>;

// Gives each Outcome a name so that the EXPECT_EQ checks below print words when outcomes differ,
// not raw enum values. The "?" after the switch is reached only by a value outside the three cases
// listed.
std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::done:
            return "done";
        case Outcome::failed:
            return "failed";
        case Outcome::interrupted:
            return "interrupted";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// describe

TEST(IoErrorDescription, SystemErrorsCarryTheirNumber) {
    // Pairs an error with the exact text that describe must return. The errno rows end in "(os
    // error N)" with their number, while the write_zero row has text and no number.
    struct Row {
        IoError error;
        std::string_view text;
    };
    const Row rows[] = {
        {IoError{EPIPE}, "Broken pipe (os error 32)"},
        {IoError{ECONNRESET}, "Connection reset by peer (os error 104)"},
        {IoError{ECONNREFUSED}, "Connection refused (os error 111)"},
        {IoError{EINTR}, "Interrupted system call (os error 4)"},
        {IoError{IoError::write_zero}, "failed to write whole buffer"},
    };
    // Every row runs the same two checks, so SCOPED_TRACE tags any failure with the code of the
    // row that failed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error.code);
        EXPECT_TRUE(static_cast<bool>(row.error));
        EXPECT_EQ(describe(row.error), row.text);
    }
    // Each row's error tests true, while a default-constructed IoError tests false.
    EXPECT_FALSE(static_cast<bool>(IoError{}));
}

// ---------------------------------------------------------------------------
// send_line: the line leaves in one non-blocking send when it fits; the rest
// goes through the waiting, which is asked about signals after every
// interruption and every partial send.

constexpr int socket_fd = 7;
// Ten bytes ending in a line feed, so a partial send can be traced by its count. For example,
// takes(4) on the first try leaves 6 bytes, which is why the next log entry reads "send 7 6
// NOSIGNAL".
constexpr std::string_view ten_bytes = "abcdefghi\n";

// One scripted run of send_line: the fake's replies to send and to poll, taken in order, and the
// waiting's answer to each "stop?" in turn. It also holds the outcome, error code, byte count and
// call log expected back.
struct SendCase {
    const char* label;
    std::string_view line;
    std::vector<Step> sends;
    std::vector<Step> polls;
    std::vector<bool> stops;
    Outcome outcome;
    int error;
    // Bytes the fake accepted in total. The last check in the test compares the socket's received
    // text with exactly this many leading bytes of line.
    std::size_t written;
    Log log;
};

// Lets gtest name a failing row by its label instead of dumping its fields.
void PrintTo(const SendCase& row, std::ostream* os) { *os << row.label; }

class SendLine : public testing::TestWithParam<SendCase> {};

// Scripted steps are used up in order, and a call with no step left takes everything it is
// offered. So WholeLineAtOnce, with an empty sends list, ends done with all 10 bytes after one
// send.
TEST_P(SendLine, FollowsItsScript) {
    const SendCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script("send", row.sends);
    scope.fake().script("poll", row.polls);
    Sent sent;
    {
        // The waiting sits in its own block, so its lifetime ends before any check runs.
        ScriptedWaiting waiting(row.stops);
        sent = send_line(socket_fd, row.line, waiting);
    }

    // Outcomes are compared by name, so a mismatch prints both names.
    EXPECT_EQ(outcome_name(sent.outcome), outcome_name(row.outcome));
    EXPECT_EQ(sent.error.code, row.error);
    EXPECT_EQ(sent.written, row.written);
    EXPECT_EQ(scope.fake().log(), row.log);
    // Each send was offered the bytes not yet taken, never a byte twice.
    EXPECT_EQ(scope.fake().received(socket_fd), row.line.substr(0, row.written));
}

// Expected log entries. The first try sends the whole line with DONTWAIT and NOSIGNAL. Later tries
// drop DONTWAIT and sit between the waiting's begin and end. Poll for POLLOUT appears only when a
// blocking send still reports EAGAIN.
const std::string at_once = "send 7 10 DONTWAIT|NOSIGNAL";
const std::string blocking_ten = "send 7 10 NOSIGNAL";
const std::string blocking_six = "send 7 6 NOSIGNAL";
const std::string poll_socket = "poll 7 POLLOUT";

// Worked example, ShortBlockingSendsAskAboutSignals: the first try takes 4 of 10, a blocking send
// of 6 takes 3, one of 3 takes 2, and one of 1 finishes. Each short blocking send is followed by
// "stop?". An EAGAIN, EINTR or short result on the first try goes straight to blocking with no
// "stop?". A send that returns 0 ends at once with write_zero. With no stops scripted, each
// "stop?" lets the send go on.
const std::vector<SendCase> send_rows = {
    {"WholeLineAtOnce", ten_bytes, {}, {}, {}, Outcome::done, 0, 10, {at_once}},
    {"EmptyLineSendsNothing", "", {}, {}, {}, Outcome::done, 0, 0, {}},
    {"WouldBlockThenBlockingRest",
     ten_bytes,
     {fails(EAGAIN)},
     {},
     {},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_ten, "end"}},
    {"ShortAtOnceThenBlockingRest",
     ten_bytes,
     {takes(4)},
     {},
     {},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_six, "end"}},
    {"ShortBlockingSendsAskAboutSignals",
     ten_bytes,
     {takes(4), takes(3), takes(2)},
     {},
     {},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_six, "end", "stop?", "begin", "send 7 3 NOSIGNAL", "end", "stop?", "begin",
      "send 7 1 NOSIGNAL", "end"}},
    {"InterruptedAtOnceGoesOnBlocking",
     ten_bytes,
     {fails(EINTR)},
     {},
     {},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_ten, "end"}},
    {"InterruptedWithoutStopRetries",
     ten_bytes,
     {fails(EAGAIN), fails(EINTR)},
     {},
     {false},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_ten, "end", "stop?", "begin", blocking_ten, "end"}},
    {"InterruptedBeforeAnyByteStops",
     ten_bytes,
     {fails(EAGAIN), fails(EINTR)},
     {},
     {true},
     Outcome::interrupted,
     0,
     0,
     {at_once, "begin", blocking_ten, "end", "stop?"}},
    {"InterruptedAfterPartStopsWithCount",
     ten_bytes,
     {takes(4), fails(EINTR)},
     {},
     {true},
     Outcome::interrupted,
     0,
     4,
     {at_once, "begin", blocking_six, "end", "stop?"}},
    // A blocked send cut short by a signal returns the bytes it took.
    {"ShortBlockingSendThenStop",
     ten_bytes,
     {takes(4), takes(3)},
     {},
     {true},
     Outcome::interrupted,
     0,
     7,
     {at_once, "begin", blocking_six, "end", "stop?"}},
    {"ZeroAtOnce", ten_bytes, {takes(0)}, {}, {}, Outcome::failed, IoError::write_zero, 0, {at_once}},
    {"ZeroWhileBlocking",
     ten_bytes,
     {takes(4), takes(0)},
     {},
     {},
     Outcome::failed,
     IoError::write_zero,
     4,
     {at_once, "begin", blocking_six, "end"}},
    {"BrokenPipeAtOnce", ten_bytes, {fails(EPIPE)}, {}, {}, Outcome::failed, EPIPE, 0, {at_once}},
    {"ResetAtOnce", ten_bytes, {fails(ECONNRESET)}, {}, {}, Outcome::failed, ECONNRESET, 0, {at_once}},
    {"BrokenPipeWhileBlocking",
     ten_bytes,
     {fails(EAGAIN), fails(EPIPE)},
     {},
     {},
     Outcome::failed,
     EPIPE,
     0,
     {at_once, "begin", blocking_ten, "end"}},
    {"ResetAfterPart",
     ten_bytes,
     {takes(4), takes(2), fails(ECONNRESET)},
     {},
     {false},
     Outcome::failed,
     ECONNRESET,
     6,
     {at_once, "begin", blocking_six, "end", "stop?", "begin", "send 7 4 NOSIGNAL", "end"}},
    // A descriptor another holder made non-blocking: wait with poll.
    {"WouldBlockWhileBlockingWaitsWithPoll",
     ten_bytes,
     {fails(EAGAIN), fails(EAGAIN)},
     {},
     {},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_ten, poll_socket, "end", "begin", blocking_ten, "end"}},
    {"PollInterruptedStops",
     ten_bytes,
     {fails(EAGAIN), fails(EAGAIN)},
     {fails(EINTR)},
     {true},
     Outcome::interrupted,
     0,
     0,
     {at_once, "begin", blocking_ten, poll_socket, "end", "stop?"}},
    {"PollInterruptedWithoutStopRetries",
     ten_bytes,
     {fails(EAGAIN), takes(4), fails(EAGAIN)},
     {fails(EINTR)},
     {false, false},
     Outcome::done,
     0,
     10,
     {at_once, "begin", blocking_ten, "end", "stop?", "begin", blocking_six, poll_socket, "end", "stop?", "begin",
      blocking_six, "end"}},
    {"PollFails",
     ten_bytes,
     {fails(EAGAIN), fails(EAGAIN)},
     {fails(ENOMEM)},
     {},
     Outcome::failed,
     ENOMEM,
     0,
     {at_once, "begin", blocking_ten, poll_socket, "end"}},
};

// The third argument names each instance after its row label, so labels must be distinct and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, SendLine, testing::ValuesIn(send_rows),
                         [](const testing::TestParamInfo<SendCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// open_connection

struct OpenCase {
    // One scripted run of open_connection. It holds replies for socket, for the duplicate that
    // moves a low descriptor, for connect, poll, the SO_ERROR read and each setsockopt. It also
    // holds the stop answers and the expected outcome, error, resulting descriptor (-1 when none
    // is kept) and log.
    const char* label;
    const char* address;
    std::vector<Step> sockets;
    std::vector<Step> duplicates;
    std::vector<Step> connects;
    std::vector<Step> polls;
    std::vector<Step> pending_errors;  // getsockopt(SO_ERROR)
    std::vector<Step> options;         // setsockopt
    std::vector<bool> stops;
    Outcome outcome;
    int error;
    int socket;
    Log log;
};

void PrintTo(const OpenCase& row, std::ostream* os) { *os << row.label; }

class OpenConnection : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenConnection, FollowsItsScript) {
    const OpenCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script("socket", row.sockets);
    scope.fake().script("duplicate", row.duplicates);
    scope.fake().script("connect", row.connects);
    scope.fake().script("poll", row.polls);
    scope.fake().script("getsockopt", row.pending_errors);
    scope.fake().script("setsockopt", row.options);
    ServerAddress address;
    // ASSERT ends the test when the address text fails to parse, before anything tries to connect.
    ASSERT_TRUE(parse_address(row.address, address));
    set_port(address, 8021);
    Opened opened;
    {
        ScriptedWaiting waiting(row.stops);
        // No opener is given here, unlike the cancel tests below, which pass an address that
        // cancel_attempts then looks up.
        opened = open_connection(address, waiting, nullptr);
    }

    EXPECT_EQ(outcome_name(opened.outcome), outcome_name(row.outcome));
    EXPECT_EQ(opened.error.code, row.error);
    EXPECT_EQ(opened.connection.socket, row.socket);
    // ours() must be true exactly when a descriptor was kept, and that is so only for a
    // non-negative socket.
    EXPECT_EQ(opened.connection.ours(), row.socket >= 0);
    EXPECT_EQ(scope.fake().log(), row.log);
    // let_go runs after the log was compared, so its shutdown and close are not part of any row's
    // expected log.
    let_go(opened.connection);
}

// The fake hands out descriptor 40 for a new socket unless a row scripts another number. Every
// socket is opened with cloexec.
const std::string new_socket = "socket inet stream|cloexec";
const Log connect_40 = {"begin", "connect 40", "end"};
// After a successful connect, open_connection sets zero receive and send timeouts, then
// TCP_NODELAY. SettingsThatFailAreIgnored shows that all three may fail and the open still ends
// done on 40.
const Log configure_40 = {"setsockopt 40 SO_RCVTIMEO 0s0us", "setsockopt 40 SO_SNDTIMEO 0s0us",
                          "setsockopt 40 TCP_NODELAY 1"};

// Concatenates expected logs in the order given, so rows can be built from the shared pieces
// above.
Log joined(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A socket numbered 0 to 2 is duplicated to a number of at least 3 (scripted 40), and the low one
// is closed. If that duplicate fails, the low descriptor is closed and the errno returned. After
// EINTR from connect, "stop?" is asked. A false answer leads to a poll for POLLOUT and an SO_ERROR
// read for the final result. A true answer, a poll failure or an unreadable SO_ERROR closes 40. A
// poll interrupted again goes back to "stop?".
const std::vector<OpenCase> open_rows = {
    {"Connects",
     "127.0.0.1",
     {},
     {},
     {},
     {},
     {},
     {},
     {},
     Outcome::done,
     0,
     40,
     joined({{new_socket}, connect_40, configure_40})},
    {"ConnectsOverIpv6",
     "::1",
     {},
     {},
     {},
     {},
     {},
     {},
     {},
     Outcome::done,
     0,
     40,
     joined({{"socket inet6 stream|cloexec"}, connect_40, configure_40})},
    {"SettingsThatFailAreIgnored",
     "127.0.0.1",
     {},
     {},
     {},
     {},
     {},
     {fails(ENOPROTOOPT), fails(EINVAL), fails(EINVAL)},
     {},
     Outcome::done,
     0,
     40,
     joined({{new_socket}, connect_40, configure_40})},
    {"StandardDescriptorIsMovedAbove",
     "127.0.0.1",
     {test::returns(1)},
     {test::returns(40)},
     {},
     {},
     {},
     {},
     {},
     Outcome::done,
     0,
     40,
     joined({{new_socket, "duplicate 1 >=3", "close 1"}, connect_40, configure_40})},
    {"DescriptorZeroIsMovedAbove",
     "127.0.0.1",
     {test::returns(0)},
     {test::returns(40)},
     {},
     {},
     {},
     {},
     {},
     Outcome::done,
     0,
     40,
     joined({{new_socket, "duplicate 0 >=3", "close 0"}, connect_40, configure_40})},
    {"MoveFailsAndClosesTheSocket",
     "127.0.0.1",
     {test::returns(2)},
     {fails(EMFILE)},
     {},
     {},
     {},
     {},
     {},
     Outcome::failed,
     EMFILE,
     -1,
     {new_socket, "duplicate 2 >=3", "close 2"}},
    {"SocketFails", "127.0.0.1", {fails(EMFILE)}, {}, {}, {}, {}, {}, {}, Outcome::failed, EMFILE, -1, {new_socket}},
    {"Refused",
     "127.0.0.1",
     {},
     {},
     {fails(ECONNREFUSED)},
     {},
     {},
     {},
     {},
     Outcome::failed,
     ECONNREFUSED,
     -1,
     joined({{new_socket}, connect_40, {"close 40"}})},
    {"InterruptedThenConnects",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {},
     {test::connect_ended(0)},
     {},
     {false},
     Outcome::done,
     0,
     40,
     joined({{new_socket},
             connect_40,
             {"stop?", "begin", "poll 40 POLLOUT", "getsockopt 40 SO_ERROR", "end"},
             configure_40})},
    {"InterruptedThenRefused",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {},
     {test::connect_ended(ECONNREFUSED)},
     {},
     {false},
     Outcome::failed,
     ECONNREFUSED,
     -1,
     joined({{new_socket},
             connect_40,
             {"stop?", "begin", "poll 40 POLLOUT", "getsockopt 40 SO_ERROR", "end", "close 40"}})},
    {"InterruptedAndStopped",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {},
     {},
     {},
     {true},
     Outcome::interrupted,
     0,
     -1,
     joined({{new_socket}, connect_40, {"stop?", "close 40"}})},
    {"WaitInterruptedAgainThenConnects",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {fails(EINTR)},
     {},
     {},
     {false, false},
     Outcome::done,
     0,
     40,
     joined({{new_socket},
             connect_40,
             {"stop?", "begin", "poll 40 POLLOUT", "end", "stop?", "begin", "poll 40 POLLOUT", "getsockopt 40 SO_ERROR",
              "end"},
             configure_40})},
    {"WaitInterruptedThenStopped",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {fails(EINTR)},
     {},
     {},
     {false, true},
     Outcome::interrupted,
     0,
     -1,
     joined({{new_socket}, connect_40, {"stop?", "begin", "poll 40 POLLOUT", "end", "stop?", "close 40"}})},
    {"WaitFails",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {fails(ENOMEM)},
     {},
     {},
     {false},
     Outcome::failed,
     ENOMEM,
     -1,
     joined({{new_socket}, connect_40, {"stop?", "begin", "poll 40 POLLOUT", "end", "close 40"}})},
    {"PendingErrorUnreadable",
     "127.0.0.1",
     {},
     {},
     {fails(EINTR)},
     {},
     {fails(ENOBUFS)},
     {},
     {false},
     Outcome::failed,
     ENOBUFS,
     -1,
     joined({{new_socket},
             connect_40,
             {"stop?", "begin", "poll 40 POLLOUT", "getsockopt 40 SO_ERROR", "end", "close 40"}})},
};

INSTANTIATE_TEST_SUITE_P(Scripts, OpenConnection, testing::ValuesIn(open_rows),
                         [](const testing::TestParamInfo<OpenCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Handles

// A connection on descriptor 40, as open_connection leaves it.
Connection connection_40() {
    // Builds a connection the way open_connection ends one. The fake's next socket must be 40, and
    // end_attempt with true hands that socket over. Each caller sets up its FakeSystemScope first.
    IoError error;
    EXPECT_EQ(new_attempt_socket(AF_INET, nullptr, error), 40);
    return end_attempt(40, true).connection;
}

TEST(ReaderHandle, IsADuplicateAboveTheStandardDescriptorsClosedWhenTheReaderIsDone) {
    FakeSystemScope scope;
    Connection connection = connection_40();
    // Drops the entries from building the connection, so only the handle calls are compared.
    scope.fake().clear_log();
    IoError error;
    // The reader's handle is a duplicate of 40 at a number of at least 3. The log shows it as 41,
    // the number test::fake_duplicate_fd holds.
    EXPECT_EQ(new_reader_handle(connection, error), test::fake_duplicate_fd);
    EXPECT_FALSE(error);
    reader_done(test::fake_duplicate_fd);
    reader_done(test::fake_duplicate_fd);  // a handle it no longer knows is left alone
    let_go(connection);
    // Closing the reader's handle neither shuts down nor closes 40. Only let_go does that, and the
    // handle is closed just once despite two reader_done calls.
    EXPECT_EQ(scope.fake().log(), (Log{"duplicate 40 >=3", "close 41", "shutdown 40 SHUT_WR", "close 40"}));
}

TEST(ReaderHandle, FailureCarriesErrno) {
    FakeSystemScope scope;
    Connection connection = connection_40();
    // With the duplicate scripted to fail, the handle comes back -1 and the errno is carried in
    // error.code.
    scope.fake().script("duplicate", {fails(EMFILE)});
    IoError error;
    EXPECT_EQ(new_reader_handle(connection, error), -1);
    EXPECT_EQ(error.code, EMFILE);
    let_go(connection);
}

// Letting go always half-closes first: no other process holds the socket.
TEST(LettingGo, HalfClosesThenClosesOnce) {
    FakeSystemScope scope;
    Connection connection = connection_40();
    scope.fake().clear_log();
    // half_close alone shuts down the write side and keeps the descriptor open.
    half_close(connection);
    EXPECT_EQ(scope.fake().log(), (Log{"shutdown 40 SHUT_WR"}));
    scope.fake().clear_log();
    let_go(connection);
    EXPECT_EQ(scope.fake().log(), (Log{"shutdown 40 SHUT_WR", "close 40"}));
    scope.fake().clear_log();
    let_go(connection);  // its number may name something else by now
    half_close(connection);
    // After let_go, neither let_go nor half_close touches 40 again, so nothing is shut down or
    // closed twice.
    EXPECT_TRUE(scope.fake().log().empty());
}

TEST(LettingGo, LeavesAConnectionOfAnotherProcessAlone) {
    FakeSystemScope scope;
    Connection connection = connection_40();
    scope.fake().clear_log();
    // The second field names the owning process. One more than this_process() gives a connection
    // that is not ours, so neither call below reaches the fake.
    Connection parents{40, this_process() + 1};
    EXPECT_FALSE(parents.ours());
    half_close(parents);
    let_go(parents);
    EXPECT_TRUE(scope.fake().log().empty());
    // The connection this test really opened is still released at the end.
    let_go(connection);
}

// ---------------------------------------------------------------------------
// Cancelling an attempt from another thread

// A wait during which another thread cancels the attempt.
class CancelledMeanwhile final : public Waiting {
public:
    // begin is entered right before connect. Cancelling there lands while the attempt is
    // registered and its socket is open, and the log shows it as a SHUT_RDWR shutdown of 40 ahead
    // of the connect.
    explicit CancelledMeanwhile(Opener opener) : opener_(opener) {}
    void begin() override {
        test::FakeSystem::get().note("begin");
        cancel_attempts(opener_);
        cancel_attempts(this);  // another opener's cancellation touches nothing
    }
    void end() override { test::FakeSystem::get().note("end"); }
    // Always answers no. In these rows "stop?" is never logged, because a cancelled attempt fails
    // as soon as connect returns, even after EINTR.
    bool stop_for_signal() override {
        test::FakeSystem::get().note("stop?");
        return false;
    }

private:
    Opener opener_;
};

// A connect reply script and the full log expected for one cancelled attempt.
struct CancelCase {
    const char* label;
    std::vector<Step> connects;
    Log log;
};

void PrintTo(const CancelCase& row, std::ostream* os) { *os << row.label; }

class CancelConnect : public testing::TestWithParam<CancelCase> {};

// Whatever the system answers, a cancelled attempt fails with the one error
// that reads as a cancellation, and its socket is closed.
TEST_P(CancelConnect, FailsWithTheCancellationError) {
    const CancelCase& row = GetParam();
    FakeSystemScope scope;
    scope.fake().script("connect", row.connects);
    ServerAddress address;
    ASSERT_TRUE(parse_address("127.0.0.1", address));
    // The int's address only identifies this attempt: the same pointer given to open_connection
    // and to cancel_attempts ties them together.
    int opener = 0;
    CancelledMeanwhile waiting(&opener);
    Opened opened = open_connection(address, waiting, &opener);

    EXPECT_EQ(outcome_name(opened.outcome), outcome_name(Outcome::failed));
    // Whatever connect answered, a cancelled attempt reports ECONNABORTED and keeps no connection.
    EXPECT_EQ(opened.error.code, ECONNABORTED);
    EXPECT_FALSE(opened.connection.ours());
    // Once the attempt has ended, cancelling under the same opener returns 0, so nothing stays
    // registered for it.
    EXPECT_EQ(cancel_attempts(&opener), 0u);
    EXPECT_EQ(scope.fake().log(), row.log);
}

// The shutdown falls between begin and connect because the waiting cancels inside begin.
const Log cancelled_40 = {"socket inet stream|cloexec", "begin", "shutdown 40 SHUT_RDWR", "connect 40", "end"};

// A reset, a success and an EINTR from connect all give the same log, ending with the socket
// closed.
const std::vector<CancelCase> cancel_rows = {
    {"BlockedConnectEndsWithAReset", {fails(ECONNRESET)}, joined({cancelled_40, {"close 40"}})},
    {"ConnectThatSucceededAnyway", {}, joined({cancelled_40, {"close 40"}})},
    {"InterruptedConnectIsNotFinished", {fails(EINTR)}, joined({cancelled_40, {"close 40"}})},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CancelConnect, testing::ValuesIn(cancel_rows),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.label; });

}  // namespace
}  // namespace halvex::io
