// A client's connection and command tag over scripted system calls.

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/state.hpp"
#include "fake_system.hpp"
#include "io/lifecycle.hpp"

namespace halvex::client {
namespace {

using test::fails;
using test::FakeSystemScope;
using test::returns;
using test::ScriptedWaiting;
using test::Step;
using test::takes;
using Log = std::vector<std::string>;

// Parses the address into server, sets the control port 8021 on it, and fills in the other port
// and the credentials; a parse failure fails the calling test.
Settings settings_for(std::string_view address) {
    Settings settings;
    EXPECT_TRUE(io::parse_address(address, settings.server));
    settings.control_port = 8021;
    io::set_port(settings.server, settings.control_port);
    settings.transport_channel_port = 8022;
    settings.username = "user";
    settings.password = "secret";
    return settings;
}

// What connecting an unconnected client does, the reader included (the
// fake reader's socket reads the end at once).
const Log first_connect = {
    "socket inet stream|cloexec",
    "begin",
    "connect 40",
    "end",
    "setsockopt 40 SO_RCVTIMEO 0s0us",
    "setsockopt 40 SO_SNDTIMEO 0s0us",
    "setsockopt 40 TCP_NODELAY 1",
    "duplicate 40 >=3",
    "read 41",
    "write 1 19",
    "close 41",
};

// Each test starts unconnected over a fresh fake; unless a test scripts otherwise, the log shows
// the socket as handle 40 and its duplicate as 41.
class ClientStateTest : public testing::Test {
protected:
    // Declared first, so the state lets go of its socket under the fakes.
    FakeSystemScope scope;
    ClientState state{settings_for("127.0.0.1")};

    test::FakeSystem& fake() { return scope.fake(); }

    // Connects; returns once the connection's reader has finished.
    void connect_and_wait_for_reader(const std::string& reader_close = "close 41") {
        ScriptedWaiting waiting;
        // This waiting object is built with no stops, so nothing interrupts the connect.
        ConnectResult result = state.connect(waiting);
        ASSERT_EQ(result.outcome, Connected::yes);
        ASSERT_TRUE(fake().wait_for(reader_close));
    }

    void connect_fake() {
        connect_and_wait_for_reader();
        // Clearing the log leaves tests with only the calls they make themselves.
        fake().clear_log();
    }

    // As the rows show, each entry of stops answers one "stop?" check, in order.
    TransmitResult transmit(std::string_view text, std::vector<bool> stops = {}) {
        ScriptedWaiting waiting(stops);
        return state.transmit(text, waiting);
    }
};

// The reader finds the end at once and prints "Connection closed.\n" to standard output, which is
// the 19 bytes in "write 1 19".
TEST_F(ClientStateTest, ConnectStartsAReaderOnADuplicateHandle) {
    connect_and_wait_for_reader();
    EXPECT_TRUE(state.connected());
    EXPECT_EQ(fake().log(), first_connect);
    EXPECT_EQ(fake().received(STDOUT_FILENO), "Connection closed.\n");
}

TEST_F(ClientStateTest, TransmitWithoutConnection) {
    // With no connection there is no system call, and the tag stays at 0.
    TransmitResult result = transmit("Ping");
    EXPECT_EQ(result.outcome, Transmitted::no_connection);
    EXPECT_EQ(state.command_tag(), 0u);
    EXPECT_TRUE(fake().log().empty());
}

// ---------------------------------------------------------------------------
// How one transmission ends, and what the next one finds.

struct TransmitCase {
    const char* label;
    // Results handed out in turn to the fake's send calls; once they run out, send takes
    // everything offered.
    std::vector<Step> sends;
    // Answers handed out in turn to the "stop?" checks made while the transmission waits.
    std::vector<bool> stops;
    Transmitted outcome;
    int error;
    bool still_connected;
    // The calls expected during the first transmission alone.
    Log log;
};

// Makes gtest print a row by its label.
void PrintTo(const TransmitCase& row, std::ostream* os) { *os << row.label; }

class TransmitOutcome : public ClientStateTest, public testing::WithParamInterface<TransmitCase> {};

TEST_P(TransmitOutcome, TagAdvancesOnlyForAWholeLine) {
    const TransmitCase& row = GetParam();
    connect_fake();
    fake().script("send", row.sends);

    // "Ping COMMANDTAG=0\n" is 4+1+11+1+1 = 18 bytes, the count in every send of this line.
    TransmitResult result = transmit("Ping", row.stops);

    bool sent = row.outcome == Transmitted::sent;
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.error.code, row.error);
    // The result carries the tag that was tried, 0 here, whether or not the line went out.
    EXPECT_EQ(result.tag, 0u);
    EXPECT_EQ(state.command_tag(), sent ? 1u : 0u);
    EXPECT_EQ(state.connected(), row.still_connected);
    EXPECT_EQ(fake().log(), row.log);

    // The next line gets the next tag, or finds the connection given up.
    fake().clear_log();
    TransmitResult next = transmit("Pong");
    if (row.still_connected) {
        EXPECT_EQ(next.outcome, Transmitted::sent);
        // A line that did not go out leaves its tag to the next one, so Pong reuses 0 after a
        // failure.
        EXPECT_EQ(next.tag, sent ? 1u : 0u);
        EXPECT_EQ(fake().log(), (Log{"send 40 18 DONTWAIT|NOSIGNAL"}));
    } else {
        EXPECT_EQ(next.outcome, Transmitted::no_connection);
        EXPECT_TRUE(fake().log().empty());
    }
}

// The first try never blocks; only after a short or refused send does the client wait and send
// with blocking.
const std::string ping_at_once = "send 40 18 DONTWAIT|NOSIGNAL";
const std::string ping_blocking = "send 40 18 NOSIGNAL";

// In SentInParts, 18 bytes are offered and 5 taken, so 13 remain; 5 more leave 8, and the third,
// unscripted send takes the rest. A stop check falls between waits. A zero-byte write reports
// io::IoError::write_zero.
const std::vector<TransmitCase> transmit_rows = {
    {"Sent", {}, {}, Transmitted::sent, 0, true, {ping_at_once}},
    {"SentInParts",
     {takes(5), takes(5)},
     {false},
     Transmitted::sent,
     0,
     true,
     {ping_at_once, "begin", "send 40 13 NOSIGNAL", "end", "stop?", "begin", "send 40 8 NOSIGNAL", "end"}},
    {"FailedKeepsTheConnection", {fails(EPIPE)}, {}, Transmitted::failed, EPIPE, true, {ping_at_once}},
    {"ZeroWriteKeepsTheConnection", {takes(0)}, {}, Transmitted::failed, io::IoError::write_zero, true, {ping_at_once}},
    {"InterruptedBeforeAnyByteKeepsTheConnection",
     {fails(EAGAIN), fails(EINTR)},
     {true},
     Transmitted::interrupted,
     0,
     true,
     {ping_at_once, "begin", ping_blocking, "end", "stop?"}},
    // Another line glued to the cut one would corrupt both: give it up.
    {"InterruptedAfterPartGivesTheConnectionUp",
     {takes(5), fails(EINTR)},
     {true},
     Transmitted::interrupted,
     0,
     false,
     {ping_at_once, "begin", "send 40 13 NOSIGNAL", "end", "stop?", "shutdown 40 SHUT_WR", "close 40"}},
};

// The name generator gives each instance its row label.
INSTANTIATE_TEST_SUITE_P(Scripts, TransmitOutcome, testing::ValuesIn(transmit_rows),
                         [](const testing::TestParamInfo<TransmitCase>& info) { return info.param.label; });

TEST_F(ClientStateTest, TagsStayConsecutiveAcrossFailedAndInterruptedLines) {
    connect_fake();
    // "A COMMANDTAG=0\n" is 15 bytes, so each takes(15) sends one whole line; B fails outright,
    // and D waits after EAGAIN and is then stopped on EINTR.
    fake().script("send", {takes(15), fails(EPIPE), takes(15), fails(EAGAIN), fails(EINTR)});

    EXPECT_EQ(transmit("A").tag, 0u);
    EXPECT_EQ(transmit("B").outcome, Transmitted::failed);
    EXPECT_EQ(transmit("C").tag, 1u);
    EXPECT_EQ(transmit("D", {true}).outcome, Transmitted::interrupted);
    EXPECT_EQ(transmit("E").tag, 2u);

    // Only whole lines reach the server, and their tags stay consecutive.
    EXPECT_EQ(fake().received(40), "A COMMANDTAG=0\nC COMMANDTAG=1\nE COMMANDTAG=2\n");
    EXPECT_EQ(state.command_tag(), 3u);
}

TEST_F(ClientStateTest, LongLineGivesItsBufferBack) {
    connect_fake();
    // A 100 KiB line must still go out whole, with its tag appended.
    TransmitResult result = transmit(std::string(100 * 1024, 'x'));
    EXPECT_EQ(result.outcome, Transmitted::sent);
    EXPECT_EQ(fake().received(40), std::string(100 * 1024, 'x') + " COMMANDTAG=0\n");
    // Afterwards the line buffer keeps no more than 64 KiB, so one long line does not keep its
    // memory.
    EXPECT_LE(state.line_capacity(), 64u * 1024);
}

// ---------------------------------------------------------------------------
// Letting go

TEST_F(ClientStateTest, DisconnectHalfClosesThenCloses) {
    connect_fake();
    // Letting go sends a write half-close first and then closes the handle.
    EXPECT_TRUE(state.disconnect());
    EXPECT_EQ(fake().log(), (Log{"shutdown 40 SHUT_WR", "close 40"}));
    EXPECT_FALSE(state.connected());

    fake().clear_log();
    // A second disconnect finds nothing and makes no call.
    EXPECT_FALSE(state.disconnect());
    EXPECT_EQ(transmit("Ping").outcome, Transmitted::no_connection);
    EXPECT_TRUE(fake().log().empty());
}

TEST_F(ClientStateTest, DestructionLetsGoOfTheConnection) {
    {
        ClientState other(settings_for("127.0.0.1"));
        ScriptedWaiting waiting;
        ASSERT_EQ(other.connect(waiting).outcome, Connected::yes);
        ASSERT_TRUE(fake().wait_for("close 41"));
        fake().clear_log();
    }
    // Leaving the scope runs the destructor, which makes the same two calls as disconnect.
    EXPECT_EQ(fake().log(), (Log{"shutdown 40 SHUT_WR", "close 40"}));
}

TEST_F(ClientStateTest, HalfCloseKeepsTheHandle) {
    // Before any connection, half-closing makes no call.
    state.half_close_stream();
    EXPECT_TRUE(fake().log().empty());
    connect_fake();
    state.half_close_stream();
    EXPECT_EQ(fake().log(), (Log{"shutdown 40 SHUT_WR"}));
    // A half-close does not end the connection or close the handle.
    EXPECT_TRUE(state.connected());
}

TEST_F(ClientStateTest, SecondConnectLetsGoOfTheOldOnlyOnceTheNewStands) {
    connect_fake();
    // The new socket is 50 and its reader handle 51, so the reader's end is "close 51".
    fake().script("socket", {returns(50)});
    fake().script("duplicate", {returns(51)});
    connect_and_wait_for_reader("close 51");

    Log log = fake().log();
    // The old handle 40 is let go only after handle 50 has connected, been configured and been
    // duplicated.
    const Log until_reader = {
        "socket inet stream|cloexec",
        "begin",
        "connect 50",
        "end",
        "setsockopt 50 SO_RCVTIMEO 0s0us",
        "setsockopt 50 SO_SNDTIMEO 0s0us",
        "setsockopt 50 TCP_NODELAY 1",
        "duplicate 50 >=3",
        "shutdown 40 SHUT_WR",
        "close 40",
    };
    ASSERT_GE(log.size(), until_reader.size());
    EXPECT_EQ(Log(log.begin(), log.begin() + static_cast<long>(until_reader.size())), until_reader);

    fake().clear_log();
    EXPECT_EQ(transmit("Ping").outcome, Transmitted::sent);
    EXPECT_EQ(fake().log(), (Log{"send 50 18 DONTWAIT|NOSIGNAL"}));
}

// ---------------------------------------------------------------------------
// Forks and pending connects

TEST_F(ClientStateTest, AfterAForkTheParentStillHalfClosesWhenItLetsGo) {
    connect_fake();
    io::before_fork();
    io::after_fork_in_parent();
    state.half_close_stream();
    EXPECT_TRUE(state.disconnect());
    // Both half-closes reach the socket: the parent keeps the socket across the fork, and a
    // half-close does not mark the stream as finished.
    EXPECT_EQ(fake().log(), (Log{"shutdown 40 SHUT_WR", "shutdown 40 SHUT_WR", "close 40"}));
}

// The child's copy is closed by the fork handler, and only closed: the
// parent's connection goes on.  The child's client is then not connected.
TEST_F(ClientStateTest, AForkedChildClosesItsCopyAtOnceAndIsNotConnected) {
    connect_fake();
    io::before_fork();
    io::after_fork_in_child();
    EXPECT_EQ(fake().log(), (Log{"close 40"}));
    EXPECT_FALSE(state.connected());
    EXPECT_EQ(transmit("Ping").outcome, Transmitted::no_connection);
    state.half_close_stream();
    EXPECT_FALSE(state.disconnect());
    EXPECT_EQ(fake().log(), (Log{"close 40"}));
}

// A wait for the network during which another thread acts on the client.
class MeanwhileWaiting final : public io::Waiting {
public:
    // The action runs at the first begin only, while the connect waits; std::exchange clears it so
    // that later waits do not run it again.
    explicit MeanwhileWaiting(std::function<void()> action) : action_(std::move(action)) {}
    void begin() override {
        test::FakeSystem::get().note("begin");
        if (action_) std::exchange(action_, nullptr)();
    }
    void end() override { test::FakeSystem::get().note("end"); }
    bool stop_for_signal() override { return false; }

private:
    std::function<void()> action_;
};

// A disconnect made while a new connect waits shuts down the pending socket 50 in both directions
// and lets go of the old 40. The scripted ECONNRESET is then reported as ECONNABORTED, and 50 is
// closed after the wait ends.
TEST_F(ClientStateTest, DisconnectEndsAPendingConnectAndTheConnection) {
    connect_fake();
    fake().script("socket", {returns(50)});
    fake().script("connect", {fails(ECONNRESET)});
    bool disconnected = false;
    MeanwhileWaiting waiting([&] { disconnected = state.disconnect(); });
    ConnectResult result = state.connect(waiting);

    EXPECT_TRUE(disconnected);
    EXPECT_EQ(result.outcome, Connected::failed);
    EXPECT_EQ(result.error.code, ECONNABORTED);
    EXPECT_FALSE(state.connected());
    EXPECT_EQ(fake().log(), (Log{"socket inet stream|cloexec", "begin", "shutdown 50 SHUT_RDWR", "shutdown 40 SHUT_WR",
                                 "close 40", "connect 50", "end", "close 50"}));
    fake().clear_log();
    EXPECT_FALSE(state.disconnect());
    EXPECT_TRUE(fake().log().empty());
}

// Without an old connection, the pending connect alone makes disconnect return true.
TEST_F(ClientStateTest, DisconnectWithOnlyAPendingConnectReportsIt) {
    bool disconnected = false;
    MeanwhileWaiting waiting([&] { disconnected = state.disconnect(); });
    io::Opened opened = state.open(waiting);
    EXPECT_TRUE(disconnected);
    EXPECT_EQ(opened.error.code, ECONNABORTED);
}

// In a child, a connect of a parent thread is the parent's: the child only
// closes its copy of the socket, and nothing there is left to cancel.
TEST_F(ClientStateTest, ForkedChildClosesItsCopyOfAParentsPendingConnect) {
    // The flag starts true, so the test proves that disconnect returned false in the child.
    bool disconnected = true;
    MeanwhileWaiting waiting([&] {
        io::before_fork();
        io::after_fork_in_child();
        disconnected = state.disconnect();
    });
    io::Opened opened = state.open(waiting);
    EXPECT_FALSE(disconnected);
    EXPECT_NE(opened.outcome, io::Outcome::done);
    Log log = fake().log();
    // The fork handler closes 40 exactly once, and no shutdown is ever issued.
    EXPECT_EQ(std::count(log.begin(), log.end(), "close 40"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& call) { return call.starts_with("shutdown"); }),
              0);
}

// A connect that does not stand leaves the client's connection as it was.
struct FailedConnectCase {
    const char* label;
    // Results handed out to the fake's connect calls for the new socket 50.
    std::vector<Step> connects;
    // Results handed out to the fake's duplicate calls for the reader handle.
    std::vector<Step> duplicates;
    std::vector<bool> stops;
    Connected outcome;
    int error;
    Log log;
};

void PrintTo(const FailedConnectCase& row, std::ostream* os) { *os << row.label; }

class FailedConnect : public ClientStateTest, public testing::WithParamInterface<FailedConnectCase> {};

// Whatever stops the new connect, handle 40 stays connected and usable.
TEST_P(FailedConnect, KeepsTheOldConnection) {
    const FailedConnectCase& row = GetParam();
    connect_fake();
    fake().script("socket", {returns(50)});
    fake().script("connect", row.connects);
    fake().script("duplicate", row.duplicates);
    ConnectResult result;
    {
        ScriptedWaiting waiting(row.stops);
        result = state.connect(waiting);
    }

    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.error.code, row.error);
    EXPECT_EQ(fake().log(), row.log);
    EXPECT_TRUE(state.connected());
    fake().clear_log();
    EXPECT_EQ(transmit("Ping").outcome, Transmitted::sent);
    EXPECT_EQ(fake().log(), (Log{"send 40 18 DONTWAIT|NOSIGNAL"}));
}

// The calls made up to the end of the connect wait on socket 50.
const Log opened_50 = {"socket inet stream|cloexec", "begin", "connect 50", "end"};
// The timeouts and the no-delay option that are set once the connect succeeds.
const Log configured_50 = {"setsockopt 50 SO_RCVTIMEO 0s0us", "setsockopt 50 SO_SNDTIMEO 0s0us",
                           "setsockopt 50 TCP_NODELAY 1"};

// Concatenates log pieces in order.
Log joined(std::initializer_list<Log> parts) {
    Log all;
    for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A refused or interrupted connect only closes 50; a reader handle that cannot be duplicated comes
// after the configuration, so 50 is half-closed before it is closed.
const std::vector<FailedConnectCase> failed_connect_rows = {
    {"Refused", {fails(ECONNREFUSED)}, {}, {}, Connected::failed, ECONNREFUSED, joined({opened_50, {"close 50"}})},
    {"Interrupted", {fails(EINTR)}, {}, {true}, Connected::interrupted, 0, joined({opened_50, {"stop?", "close 50"}})},
    {"ReaderHandleFails",
     {},
     {fails(EMFILE)},
     {},
     Connected::duplicate_failed,
     EMFILE,
     joined({opened_50, configured_50, {"duplicate 50 >=3", "shutdown 50 SHUT_WR", "close 50"}})},
};

INSTANTIATE_TEST_SUITE_P(Scripts, FailedConnect, testing::ValuesIn(failed_connect_rows),
                         [](const testing::TestParamInfo<FailedConnectCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// details_line

TEST(ClientDetails, ShowsEverySetting) {
    struct Row {
        std::string_view address;
        std::string_view line;
    };
    // "0:0::1" is printed as "::1", so the line shows the parsed address rather than the text
    // given.
    const Row rows[] = {
        {"127.0.0.1",
         "HalvexClient(server: 127.0.0.1, control_port: 8021, transport_channel_port: 8022, username: user, "
         "password: secret)\n"},
        {"0:0::1",
         "HalvexClient(server: ::1, control_port: 8021, transport_channel_port: 8022, username: user, "
         "password: secret)\n"},
    };
    for (const Row& row : rows) {
        // Labels any failure with the address of the row.
        SCOPED_TRACE(row.address);
        ClientState state(settings_for(row.address));
        EXPECT_EQ(state.details_line(), row.line);
    }
}

}  // namespace
}  // namespace halvex::client
