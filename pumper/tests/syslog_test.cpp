/*
 * Runs the pump against a local UDP socket and compares the syslog datagrams that arrive, the
 * program's messages and the files left in the spool. Each test gets its own fixture with two
 * temporary directories and a collector whose port goes into the settings. Most tests run the pump
 * through RunPumpOnce; one starts the built program to send it a signal, and one calls RunPumper
 * with an observer to read the metrics between passes. Bricks must be in the spool before the run
 * starts. Datagrams wait in the socket's buffer until Received() drains them, so they can be read
 * after the pump has ended.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;

// A collector: a UDP socket on a free loopback port.
class Collector {
  public:
    Collector() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so bind lets the kernel choose a free one, and getsockname
        // then writes the chosen port back into address. The socket is bound before the pump
        // starts, so no datagram can come too early.
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // A receive gives up after 300 ms without data. Without this limit, Received() would block
        // forever on an empty socket.
        timeval timeout{0, 300 * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Collector() { ::close(fd_); }
    int Port() const { return port_; }
    // Returns the datagrams in order of arrival and stops at the first receive that fails,
    // normally the timeout. Each call therefore lasts at least 300 ms after the last datagram, and
    // a second call returns just what came since.
    std::vector<std::string> Received() {
        std::vector<std::string> datagrams;
        // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;) {
            // Built with an explicit length, so the zero byte at the end of a message is kept and
            // can be compared.
            datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return datagrams;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class SyslogTest : public ::testing::Test {
  protected:
    // Syslog is the one store with a host here. Tests change the returned copy for their own case.
    Settings SyslogSettings() const {
        Settings settings;
        settings.s_server = "127.0.0.1";
        settings.s_port = std::to_string(collector.Port());
        settings.datapath = spool.path().string();
        return settings;
    }
    // work holds the settings file and logs, and spool holds the bricks, so counting the files in
    // spool is not disturbed by the pump's own files.
    TempDir work, spool;
    Collector collector;
};

using namespace std::string_literals;

TEST_F(SyslogTest, OneDatagramPerRowInTheFormOfEachKind) {
    // Dates in bricks put the day first: 07/03/2021 is sent as 2021-03-07.
    DueBrick(spool / "dns_1.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0,
                      {{"DATE_RECEIVED", "07/03/2021 09:05:03"},
                       {"SRC_ADDRESS", "10.0.0.5"},
                       {"SERVER_ADDRESS", "10.0.0.53"},
                       {"QUERY", "example.org"}})});
    // Covers the conversions of a flow row: FLOWID "0017" is sent as 17, the start "7/3/2021
    // 9:05:03" gains its leading zeros, an empty DST_PORT becomes 0 and an empty NPAR stays empty.
    DueBrick(spool / "flow_1.csv", BrickKind::Flows,
             {MakeRow(BrickKind::Flows, 0,
                      {{"FLOWID", "0017"},
                       {"IP_SRC_FLOWEXPORTER", "192.0.2.1"},
                       {"FLOW_START_DATE", "7/3/2021 9:05:03"},
                       {"FLOW_END_DATE", "07/03/2021 09:06:00"},
                       {"SRC_ADDRESS", "10.0.0.5"},
                       {"SRC_PORT", "5353"},
                       {"DST_ADDRESS", "10.0.0.6"},
                       {"DST_PORT", ""},
                       {"FLOW_BYTE_DELTA_COUNT", "1500"},
                       {"FLOW_PACKET_DELTA_COUNT", "3"},
                       {"IP_FLOW_DIRECTION", "Inbound"},
                       {"NPAR", ""}})});
    // The comma and quotes in the URL must come through unchanged, although both have a meaning in
    // CSV.
    DueBrick(spool / "http_1.csv", BrickKind::HttpRequests,
             {MakeRow(BrickKind::HttpRequests, 0,
                      {{"DATE_RECEIVED", "31/12/2020 23:59:59"},
                       {"SRC_ADDRESS", "10.0.0.7"},
                       {"SERVER_ADDRESS", "203.0.113.9"},
                       {"URL", "http://x/?a=1,b=\"2\""}})});
    // The second row sets just EVENTID. Its other cells come from MakeRow, which works the row
    // index into them, as in LEVEL-1 and the time 09:05:01.
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0,
                      {{"EVENTID", "9"},
                       {"TIMESTAMP", "01/01/2021 00:00:00"},
                       {"LEVEL", "High"},
                       {"CATEGORY", "Scan"},
                       {"SOURCE", "ids"},
                       {"MESSAGE", "Port scan: é"}}),
              MakeRow(BrickKind::Notifications, 1, {{"EVENTID", "10"}})});
    DueBrick(spool / "socket_1.csv", BrickKind::Sockets, {MakeRow(BrickKind::Sockets, 0)});

    const PumpRun run = RunPumpOnce(work, SyslogSettings());
    EXPECT_EQ(run.status, 0) << run.out;
    // The s suffix makes each literal a std::string that includes the written \0; a plain literal
    // would end before it. The number in <14> is the syslog priority, facility 1 times 8 plus
    // severity 6. The order counts too: bricks arrive in the order of their names, and rows in the
    // order of the file.
    EXPECT_EQ(collector.Received(),
              (std::vector<std::string>{
                  "<14>ORVANE-DNSQUERY - 2021-03-07 09:05:03 Src: 10.0.0.5 Requested to: "
                  "10.0.0.53 Query: example.org\0"s,
                  "<14>ORVANE-FLOW FlowID: 17 Exporter: 192.0.2.1 Start: 2021-03-07 09:05:03 "
                  "Stop: 2021-03-07 09:06:00 Src: 10.0.0.5/5353 Dst: 10.0.0.6/0 Bytes: 1500 "
                  "Packets: 3 FlowDir: Inbound NPAR: \0"s,
                  "<14>ORVANE-HTTPREQ - 2020-12-31 23:59:59 Src: 10.0.0.7 Requested to: "
                  "203.0.113.9 Query: http://x/?a=1,b=\"2\"\0"s,
                  "<14>ORVANE-NOTIFY EventID: 9 Timestamp: 2021-01-01 00:00:00 Level: High "
                  "Category: ScanOrigin: ids Message: Port scan: é\0"s,
                  "<14>ORVANE-NOTIFY EventID: 10 Timestamp: 2021-03-07 09:05:01 Level: LEVEL-1 "
                  "Category: CATEGORY-1Origin: SOURCE-1 Message: MESSAGE-1\0"s}));
    for (const char* message :
         {"Orvane Pumper process will ingest data to Syslog server: 127.0.0.1:",
          "Syslog - Processing DNS Queries file: ", "Syslog - DNS Queries file sent",
          "Syslog - Processing flow file: ", "Syslog - Flows file sent",
          "Syslog - Processing HTTP URLs file: ", "Syslog - HTTP URLs file sent",
          "Syslog - Processing notifications file: ", "Syslog - Notifications file sent",
          "Orvane Pumper process waiting for data bricks to appear at: "}) {
        EXPECT_TRUE(run.Says(message)) << message;
    }
    // No store takes it: it stays, unloaded, and is named once.
    EXPECT_TRUE(run.Says("No enabled store takes this brick; it stays: " +
                         (spool / "socket_1.csv").string()));
    // Five bricks went in and the four that were sent are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spool.path()), {}), 1);
}

TEST_F(SyslogTest, BadRowSendsNothingOfTheBrickAndKeepsIt) {
    // The date has the year first, which is not the form the pump reads from bricks.
    auto bad = MakeRow(BrickKind::DnsQueries, 1, {{"DATE_RECEIVED", "2021-03-07 09:05:03"}});
    DueBrick(spool / "dns_bad.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0), bad, MakeRow(BrickKind::DnsQueries, 2)});
    const PumpRun run = RunPumpOnce(work, SyslogSettings(), 2);
    // Row 0 is good and stands before the bad one, yet it is not sent either. The whole brick has
    // to be checked before the first datagram leaves, since a datagram cannot be taken back.
    EXPECT_EQ(collector.Received().size(), 0u);
    EXPECT_TRUE(run.Says("set aside until it changes: " + (spool / "dns_bad.csv").string() +
                         " (line 3, column DATE_RECEIVED"))
        << run.out;
    EXPECT_TRUE(std::filesystem::exists(spool / "dns_bad.csv"));
}

TEST_F(SyslogTest, ZeroByteBrickIsRemovedByTheWriterWithItsCompanion) {
    WriteFile(spool / "flow_0.csv", "");
    WriteFile(spool / "flow_0.csv.sha256", "x");
    Age(spool / "flow_0.csv", std::chrono::seconds{120});
    Settings settings = SyslogSettings();
    // This turns removal off for loaded bricks, but an empty brick and its .sha256 file are
    // removed all the same.
    settings.nodelete = "Yes";
    const PumpRun run = RunPumpOnce(work, settings);
    const std::string brick = (spool / "flow_0.csv").string();
    EXPECT_TRUE(run.Says(" Syslog - found zero records on file: " + brick + "\n")) << run.out;
    // The newline directly after the name keeps this check from matching the line about the
    // .sha256 file.
    EXPECT_TRUE(run.Says(" Removed file: " + brick + "\n"));
    EXPECT_TRUE(run.Says(" Removed file: " + brick + ".sha256\n"));
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST_F(SyslogTest, UnusableAddressEndsThePumpAtStart) {
    // A port that is no number, a port above 65535, and a name that cannot resolve because
    // .invalid is reserved for that.
    for (const auto& [host, port] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1", "abc"}, {"127.0.0.1", "70000"}, {"no-such-host.invalid", "514"}}) {
        Settings settings = SyslogSettings();
        settings.s_server = host;
        settings.s_port = port;
        const PumpRun run = RunPumpOnce(work, settings);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.Says("Orvane Pumper process cannot ingest data to Syslog server: " + host +
                             ":" + port + "\n"))
            << run.out;
        EXPECT_FALSE(run.Says("monitoring"));
    }
}

// Starts the program as a separate process, because the signal and the exit status belong to a
// process and the test itself must survive them.
TEST_F(SyslogTest, TerminationEndsTheProgramCleanlyWithStatusZero) {
    ASSERT_FALSE(WriteSettingsFile(work / "pumper.ini", SyslogSettings()));
    DueBrick(spool / "http_1.csv", BrickKind::HttpRequests, {MakeRow(BrickKind::HttpRequests, 0)});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets no arguments and finds pumper.ini through its working directory, so it has to
    // start in work.
    posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (work / "out.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes pointers to writable characters, so the path is copied into an array.
    char program[] = PUMPER_BINARY;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number directly, and zero means the child was created.
    ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The row arrives, so the scan loop is running; then the pump is told to stop.
    std::vector<std::string> received;
    // Up to 20 waits of 300 ms give the program about six seconds to send its row; the loop ends
    // as soon as something arrives.
    for (int i = 0; i < 20 && received.empty(); ++i) {
        received = collector.Received();
    }
    ::kill(pid, SIGTERM);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(received.size(), 1u);
    // True when the process ended by exiting. If SIGTERM itself had killed it, this would be false
    // and there would be no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadFile(work / "out.log").find("Syslog - HTTP URLs file sent"), std::string::npos);
}

// The metrics as a scraper sees them while the pump runs: after the first pass two flow bricks
// are loaded and an unreadable one is set aside.
TEST_F(SyslogTest, MetricsPortServesWhatThePumpDid) {
    // Three rows here and two in flow_2.csv give the 2 bricks and 5 rows expected in the metrics
    // below.
    DueBrick(
        spool / "flow_1.csv", BrickKind::Flows,
        {MakeRow(BrickKind::Flows, 0), MakeRow(BrickKind::Flows, 1), MakeRow(BrickKind::Flows, 2)});
    DueBrick(spool / "flow_2.csv", BrickKind::Flows,
             {MakeRow(BrickKind::Flows, 3), MakeRow(BrickKind::Flows, 4)});
    // SRC_PORT cannot be read as a number, so this brick counts as unreadable and is set aside.
    DueBrick(spool / "flow_3.csv", BrickKind::Flows,
             {MakeRow(BrickKind::Flows, 5, {{"SRC_PORT", "not a port"}})});
    Settings settings = SyslogSettings();
    const int port = FreePort();
    settings.metrics_port = std::to_string(port);
    ASSERT_FALSE(WriteSettingsFile(work / "pumper.ini", settings));

    std::vector<std::string> scrapes;
    std::ostringstream out, err;
    RunContext context{.settingsFile = work / "pumper.ini", .out = out, .err = err};
    // Two passes without a pause let the run end by itself, with one scrape for each pass.
    context.maxPasses = 2;
    context.pause = std::chrono::milliseconds{0};
    // The scrape has to happen during the run, because the port is closed once RunPumper returns.
    context.observer = [&](const PumpEvent& event) {
        if (event.type == PumpEvent::Type::PassEnded) {
            scrapes.push_back(HttpExchange(port, "GET /metrics HTTP/1.1\r\n\r\n"));
        }
    };
    ASSERT_EQ(RunPumper({}, context), 0) << out.str() << err.str();
    EXPECT_NE(
        out.str().find("Metrics served at: http://127.0.0.1:" + std::to_string(port) + "/metrics"),
        std::string::npos);
    ASSERT_EQ(scrapes.size(), 2u);
    const std::string& text = scrapes[0];
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    ASSERT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
    for (const char* line : {
             R"(orvane_pumper_bricks_loaded_total{store="syslog",kind="flow"} 2)",
             R"(orvane_pumper_rows_loaded_total{store="syslog",kind="flow"} 5)",
             R"(orvane_pumper_load_failures_total{store="",kind="flow",class="unreadable"} 1)",
             R"(orvane_pumper_load_duration_seconds_count{store="syslog",kind="flow"} 2)",
             "orvane_pumper_bricks_set_aside 1",
         }) {
        // The newlines on both sides force a whole-line match, so a value of 20 does not pass for
        // 2.
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n"
                                                                                 << text;
    }
    // The value is the time of the run, so the check stops at the space before it.
    EXPECT_NE(text.find("orvane_pumper_last_success_timestamp_seconds{store=\"syslog\"} "),
              std::string::npos);
    // The body begins after the empty line that ends the headers, hence the 4 characters skipped.
    EXPECT_EQ(PromtoolProblems(text.substr(text.find("\r\n\r\n") + 4)), "");
    // The second pass loads nothing again and reports the unreadable brick only once.
    EXPECT_NE(scrapes[1].find(R"(orvane_pumper_bricks_loaded_total{store="syslog",kind="flow"} 2)"),
              std::string::npos);
    EXPECT_NE(scrapes[1].find(R"(class="unreadable"} 1)"), std::string::npos);
    // Gone with the pump.
    EXPECT_EQ(HttpExchange(port, "GET /metrics HTTP/1.1\r\n\r\n"), "(no connection)");
}

TEST_F(SyslogTest, MetricsPortThatCannotBeServedEndsThePump) {
    struct Case {
        std::string value;
        int status;
        std::string says;
    };
    // The holder binds this port and listens on it for the whole test, so the pump cannot open it
    // for its metrics.
    const int taken = FreePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(taken));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // A value that is no valid port is a settings error with status 1, while a valid port that is
    // already in use gives status 2.
    for (const Case& c : {Case{"70000", 1, "metrics_port must be a port number"},
                          Case{std::to_string(taken), 2, "Cannot serve metrics on 127.0.0.1:"}}) {
        Settings settings = SyslogSettings();
        settings.metrics_port = c.value;
        // The brick is ready to load and the syslog address is good, so it can stay in place only
        // if the pump stops before its first pass.
        DueBrick(spool / "flow_1.csv", BrickKind::Flows, {MakeRow(BrickKind::Flows, 0)});
        const PumpRun run = RunPumpOnce(work, settings);
        EXPECT_EQ(run.status, c.status) << c.value;
        EXPECT_TRUE(run.Says(c.says)) << run.out;
        EXPECT_TRUE(std::filesystem::exists(spool / "flow_1.csv")) << "nothing loaded or removed";
    }
    ::close(holder);
}

}  // namespace
}  // namespace pumper
