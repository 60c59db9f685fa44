/*
 * These tests run the pump against a real clickhouse-server and compare three results: the rows in
 * the ORVANE tables, the text the pump printed, and the files left in the spool. A typical test
 * writes bricks into its spool, runs the pump on settings that point at the server, then queries
 * the tables. The server is shared by the tests of a suite and its tables are not emptied between
 * them, so each test that reads rows picks out its own by a marker text or an ID range. The spool
 * and work directories are new for each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "clickhouse_store.h"
#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class ClickHouseTest : public ::testing::Test {
  protected:
    // Three outcomes reach SetUp through the two statics: a running server, a null server with no
    // error (not installed), or a null server with the text of the exception. The exception is
    // kept as text so that every test can report it.
    static void SetUpTestSuite() {
        if (!ClickHouseServer::Available()) {
            return;
        }
        try {
            server = std::make_unique<ClickHouseServer>();
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        // Checked before the null test: a failed start also leaves server null, and would
        // otherwise pass as a skip.
        ASSERT_EQ(startError, "");
        if (!server) {
            GTEST_SKIP() << "clickhouse-server is not installed";
        }
    }
    // Reads the port from the running server, so it may be called only once SetUp has passed. The
    // datapath is this test's own spool, which keeps bricks of other tests out of the run.
    Settings ClickHouseSettings() const {
        Settings settings;
        settings.ch_server = "127.0.0.1";
        settings.ch_port = std::to_string(server->HttpPort());
        settings.datapath = spool.path().string();
        return settings;
    }
    // The condition goes into the SQL as it is, so a text value must bring its own single quotes.
    // The answer is one row with one cell of text, which stoul turns into a number.
    std::size_t CountWhere(const std::string& table, const std::string& condition) {
        return std::stoul(
            server->Query("SELECT count() FROM ORVANE." + table + " WHERE " + condition)[0][0]);
    }

    // Static because gtest builds a new fixture object for each test, while the server has to
    // outlive them.
    static std::unique_ptr<ClickHouseServer> server;
    static std::string startError;
    TempDir work, spool;
};
std::unique_ptr<ClickHouseServer> ClickHouseTest::server;
std::string ClickHouseTest::startError;

TEST_F(ClickHouseTest, CreatesTheDatabaseAndSixTablesOnceAsStated) {
    const PumpRun first = RunPumpOnce(work, ClickHouseSettings());
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(
        first.Says("Orvane Pumper process will ingest data to Clickhouse server: 127.0.0.1:" +
                   std::to_string(server->HttpPort()) + "\n"));
    EXPECT_FALSE(first.Says("can't create")) << first.out;
    // Sorted by name so that the rows can be compared in a fixed order. Every table is partitioned
    // by day, so a row of 2021-03-07 belongs to partition 20210307; FLOWS takes the day from
    // FLOW_DATE_RECEIVED, the others from TIMESTAMP.
    const Rows tables = server->Query(
        "SELECT name, engine, partition_key, sorting_key FROM system.tables "
        "WHERE database = 'ORVANE' ORDER BY name");
    EXPECT_EQ(tables,
              (Rows{{"DNSQUERIES", "MergeTree", "toYYYYMMDD(TIMESTAMP)",
                     "TIMESTAMP, HOSTNAME, PLATFORM, SRC_ADDRESS, SERVER_ADDRESS, DNSQUERY"},
                    {"EVENTS", "MergeTree", "toYYYYMMDD(TIMESTAMP)",
                     "TIMESTAMP, LEVEL, CATEGORY, SOURCE"},
                    {"FLOWS", "MergeTree", "toYYYYMMDD(FLOW_DATE_RECEIVED)",
                     "FLOW_DATE_RECEIVED, SRC_ADDRESS, DST_ADDRESS, srcPrefix, dstPrefix, NPAR"},
                    {"HTTPREQUESTS", "MergeTree", "toYYYYMMDD(TIMESTAMP)",
                     "TIMESTAMP, HOSTNAME, PLATFORM, SRC_ADDRESS, SERVER_ADDRESS, URL"},
                    {"PROCESSES", "MergeTree", "toYYYYMMDD(TIMESTAMP)",
                     "TIMESTAMP, HOSTNAME, USERNAME, PROCESS_NAME, EXECUTABLE, CPU_PERCENT"},
                    {"SOCKETS", "MergeTree", "toYYYYMMDD(TIMESTAMP)",
                     "TIMESTAMP, HOSTNAME, USERNAME, LOCAL_ADDRESS, LOCAL_PORT, REMOTE_ADDRESS, "
                     "REMOTE_PORT"}}));
    // A sample with one column for each type in use here. The server sorts names by byte value,
    // and 'I' comes before '_', which is why FLOWID precedes FLOW_START_DATE in the expected rows.
    EXPECT_EQ(server->Query("SELECT name, type FROM system.columns WHERE database = 'ORVANE' AND "
                            "table = 'FLOWS' AND name IN ('FLOWID', 'IP_Version', 'SRC_PORT', "
                            "'VLAN_SRC', 'SRC_LONGITUDE', 'FLOW_START_DATE', 'NPAR') "
                            "ORDER BY name"),
              (Rows{{"FLOWID", "UInt64"},
                    {"FLOW_START_DATE", "DateTime"},
                    {"IP_Version", "UInt8"},
                    {"NPAR", "String"},
                    {"SRC_LONGITUDE", "Float64"},
                    {"SRC_PORT", "UInt16"},
                    {"VLAN_SRC", "UInt32"}}));
    // The granularity is looked up in the text of the table's own CREATE statement, returned as a
    // single cell.
    EXPECT_NE(
        server->Query("SHOW CREATE TABLE ORVANE.FLOWS")[0][0].find("index_granularity = 8192"),
        std::string::npos);
    // Now the database and tables exist, and a start that finds them must not report a failed
    // creation.
    const PumpRun second = RunPumpOnce(work, ClickHouseSettings());
    EXPECT_FALSE(second.Says("can't create")) << second.out;
}

// Each kind's rows as the brick holds them and as the table returns them.
struct KindCase {
    BrickKind kind;
    // orderBy needs a column whose order follows the row number, because the expected rows are
    // collected in that order. For flows and notifications it also serves as the column of the
    // range condition.
    std::string file, table, orderBy;
};

TEST_F(ClickHouseTest, RowsOfEveryKindReadBackEqual) {
    RunPumpOnce(work, ClickHouseSettings());  // tables exist before the rows are counted
    const std::vector<KindCase> cases{
        {BrickKind::Notifications, "notify_rt.csv", "EVENTS", "EVENTID"},
        {BrickKind::Flows, "flow_rt.csv", "FLOWS", "FLOWID"},
        {BrickKind::DnsQueries, "dns_rt.csv", "DNSQUERIES", "HOSTNAME"},
        {BrickKind::HttpRequests, "http_rt.csv", "HTTPREQUESTS", "HOSTNAME"},
        {BrickKind::Sockets, "socket_rt.csv", "SOCKETS", "HOSTNAME"},
        {BrickKind::Processes, "process_rt.csv", "PROCESSES", "HOSTNAME"},
    };
    // Kept per kind because all six bricks are written first and loaded by a single run, and only
    // then compared.
    std::map<BrickKind, Rows> expected;
    for (const KindCase& c : cases) {
        std::vector<std::vector<std::string>> rows;
        for (int n = 0; n < 3; ++n) {
            // Texts that TabSeparated must escape, and an empty whole number.
            Cells cells{{"HOSTNAME", "host-rt-" + std::to_string(n)},
                        {"MESSAGE", "tab\there \\ back\nslash \"q\" é"},
                        {"XINFO", "a\tb\r\nc"},
                        {"FLOWID", std::to_string(900000 + n)},
                        {"EVENTID", std::to_string(900000 + n)},
                        {"FLOWSEQUENCE", ""},
                        {"SRC_LONGITUDE", "-0.5"},
                        {"NPAR", ""}};
            rows.push_back(MakeRow(c.kind, n, cells));
            // A copy, so that the brick keeps its own spelling while the expected row takes the
            // form in which the server returns it.
            Row expectedRow = rows.back();
            const auto columns = LayoutOf(c.kind).columns;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // A date reads differently in the brick and in a query result; StoreDate gives the
                // latter form.
                if (columns[i].kind == ValueKind::DateTime) {
                    expectedRow[i] = StoreDate(expectedRow[i]);
                }
                // An empty whole number is stored as 0, whereas the empty NPAR, a text, has to
                // come back empty.
                if (columns[i].name == "FLOWSEQUENCE") {
                    expectedRow[i] = "0";
                }
            }
            expected[c.kind].push_back(expectedRow);
        }
        DueBrick(spool / c.file, c.kind, rows);
    }
    const PumpRun run = RunPumpOnce(work, ClickHouseSettings());
    EXPECT_EQ(run.status, 0);
    for (const KindCase& c : cases) {
        // Leaves out rows of other tests. HOSTNAME sorts as text, which matches the row number
        // only while it has one digit: with more than ten rows, host-rt-10 would come before
        // host-rt-2.
        const std::string where = c.kind == BrickKind::Flows || c.kind == BrickKind::Notifications
                                      ? c.orderBy + " >= 900000"
                                      : "HOSTNAME LIKE 'host-rt-%'";
        // SELECT * returns the columns in table order, so this also checks that the table's
        // columns stand in the same order as the brick's.
        EXPECT_EQ(server->Query("SELECT * FROM ORVANE." + c.table + " WHERE " + where +
                                " ORDER BY " + c.orderBy),
                  expected[c.kind])
            << c.table;
        EXPECT_FALSE(fs::exists(spool / c.file));
    }
    const std::string flows = (spool / "flow_rt.csv").string();
    // Some entries stop short of a part that varies, such as the time taken, so they match only
    // the beginning of a message.
    for (const std::string& message : std::vector<std::string>{
             "Clickhouse - Processing flows file: " + flows + "\n",
             "Clickhouse - inserted flows data in Clickhouse, it took: ",
             "Clickhouse - flows processed from file: " + flows + "\n",
             "Clickhouse - Processing notifications file: ", "Clickhouse - notifications processed",
             "Clickhouse - Processing dns queries file: ", "Clickhouse - dns queries processed",
             "Clickhouse - Processing HTTP URLs file: ", "Clickhouse - HTTP URLs processed",
             "Clickhouse - Processing sockets file: ", "Clickhouse - sockets processed",
             "Clickhouse - Processing user processess file: ", "Clickhouse - userprocs processed",
             "Removed file: " + flows + "\n"}) {
        EXPECT_TRUE(run.Says(message)) << message << "\n" << run.out;
    }
}

struct BadBrickCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits or
    // underscores. It also marks the rows in XINFO and is quoted in the SQL condition.
    std::string name;
    Cells cells;
    bool shortLine;
};

// Inherits the static set-up, but gtest counts it as a suite of its own, so a server is started
// for it separately.
class ClickHouseBadBrickTest : public ClickHouseTest,
                               public ::testing::WithParamInterface<BadBrickCase> {};

TEST_P(ClickHouseBadBrickTest, FailsWithTheMessageAndLosesNothing) {
    RunPumpOnce(work, ClickHouseSettings());
    std::vector<std::vector<std::string>> rows;
    for (int n = 0; n < 5; ++n) {
        rows.push_back(
            MakeRow(BrickKind::Flows, n,
                    {{"FLOWID", std::to_string(700000 + n)}, {"XINFO", GetParam().name}}));
    }
    for (const auto& [column, cell] : GetParam().cells) {
        rows[3][ColumnIndex(BrickKind::Flows, column)] = cell;
    }
    if (GetParam().shortLine) {
        rows[3].resize(20);
    }
    DueBrick(spool / "flow_bad.csv", BrickKind::Flows, rows);
    const PumpRun run = RunPumpOnce(work, ClickHouseSettings(), 3);
    EXPECT_TRUE(
        run.Says("set aside until it changes: " + (spool / "flow_bad.csv").string() + " (line 5"))
        << run.out;
    // The four good rows carry the same marker, so zero means that the brick was refused whole and
    // not loaded up to the bad line.
    EXPECT_EQ(CountWhere("FLOWS", "XINFO = '" + GetParam().name + "'"), 0u);
    EXPECT_TRUE(fs::exists(spool / "flow_bad.csv"));
    // Reported once in three passes.
    EXPECT_EQ(run.out.find("set aside"), run.out.rfind("set aside"));
}

// EmptyReal is the counterpart of the empty whole number above: an empty FLOWSEQUENCE loads as 0,
// but an empty SRC_LATITUDE fails the brick.
INSTANTIATE_TEST_SUITE_P(
    Bricks, ClickHouseBadBrickTest,
    ::testing::Values(BadBrickCase{"BadDate", {{"FLOW_END_DATE", "2021-03-07 09:05:03"}}, false},
                      BadBrickCase{"EmptyReal", {{"SRC_LATITUDE", ""}}, false},
                      BadBrickCase{"ShortLine", {}, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClickHouseTest, LogsInWithTheUserWhenOneIsSet) {
    DueBrick(spool / "dns_auth.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0, {{"HOSTNAME", "auth-ok"}})});
    Settings settings = ClickHouseSettings();
    settings.ch_user = ClickHouseServer::kUser;
    settings.ch_password = "wrong";
    const PumpRun refused = RunPumpOnce(work, settings);
    EXPECT_TRUE(
        refused.Says("Clickhouse - Orvane Pumper cannot load dns queries into Clickhouse: "
                     "An exception of type ServerException occurred. Arguments:\n['401'"))
        << refused.out;
    EXPECT_TRUE(fs::exists(spool / "dns_auth.csv"));

    settings.ch_password = ClickHouseServer::kPassword;
    // Picks up the very brick that the refused run left behind; the count of 1 below shows that
    // the refused attempt stored nothing.
    const PumpRun accepted = RunPumpOnce(work, settings);
    EXPECT_FALSE(fs::exists(spool / "dns_auth.csv")) << accepted.out;
    EXPECT_EQ(CountWhere("DNSQUERIES", "HOSTNAME = 'auth-ok'"), 1u);

    // A one-character user means the server's default user: the password is not sent.
    DueBrick(spool / "dns_default.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0, {{"HOSTNAME", "default-user"}})});
    settings.ch_user = "x";
    settings.ch_password = "wrong";
    RunPumpOnce(work, settings);
    EXPECT_EQ(CountWhere("DNSQUERIES", "HOSTNAME = 'default-user'"), 1u);
}

TEST_F(ClickHouseTest, ZeroByteBrickIsRemovedWithTheMessage) {
    // Not even a header line, so there is nothing to load and the file is removed after the
    // message.
    WriteFile(spool / "http_0.csv", "");
    Age(spool / "http_0.csv", std::chrono::seconds{120});
    const PumpRun run = RunPumpOnce(work, ClickHouseSettings());
    EXPECT_TRUE(run.Says(
        "Clickhouse - found zero records on file: " + (spool / "http_0.csv").string() + "\n"));
    EXPECT_FALSE(fs::exists(spool / "http_0.csv"));
}

TEST_F(ClickHouseTest, AddressThatIsNoHostEndsThePump) {
    Settings settings = ClickHouseSettings();
    // Pasted into a URL, the slash and question mark would turn the rest into a path and query, so
    // the pump has to stop with status 2.
    settings.ch_server = "127.0.0.1/evil?x=";
    PumpRun run = RunPumpOnce(work, settings);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.Says("101 - Can't connect to ClickHouse server at: 127.0.0.1/evil?x=:"))
        << run.out;
    // With a user set, the same failure is numbered 100 instead of 101.
    settings.ch_user = "someone";
    run = RunPumpOnce(work, settings);
    EXPECT_TRUE(run.Says("100 - Can't connect to ClickHouse server at: ")) << run.out;
}

TEST_F(ClickHouseTest, StoppedServerKeepsTheBrickForALaterPass) {
    RunPumpOnce(work, ClickHouseSettings());
    std::ostringstream out;
    auto stores = ConnectStores(ClickHouseSettings(), out);
    ASSERT_TRUE(stores);
    // One Pump lives through both passes, so the second is a true retry. The zero pause lets it
    // try again at once.
    Pump pump(spool.path().string(), std::move(*stores), out, PumpOptions{.firstRetryPause = {}});
    DueBrick(spool / "process_down.csv", BrickKind::Processes,
             {MakeRow(BrickKind::Processes, 0, {{"HOSTNAME", "while-down"}})});
    // Stopped only after the stores are connected, so the failure falls on the load. Checks until
    // the restart are EXPECTs: an ASSERT would return early and leave the shared server down for
    // later tests.
    server->Stop();
    pump.ScanPass(fs::file_time_type::clock::now());
    EXPECT_TRUE(fs::exists(spool / "process_down.csv"));
    EXPECT_NE(out.str().find("Clickhouse - Orvane Pumper cannot load user processes data into "
                             "Clickhouse: An exception of type NetworkError"),
              std::string::npos)
        << out.str();
    server->Start();
    pump.ScanPass(fs::file_time_type::clock::now());
    EXPECT_FALSE(fs::exists(spool / "process_down.csv")) << out.str();
    EXPECT_EQ(CountWhere("PROCESSES", "HOSTNAME = 'while-down'"), 1u);
}

TEST_F(ClickHouseTest, UnreachableServerAtStartWritesEachCreationFailure) {
    Settings settings = ClickHouseSettings();
    // A well-formed address with no listener is not fatal, unlike a malformed one: the status
    // stays 0.
    settings.ch_port = std::to_string(FreePort());
    const PumpRun run = RunPumpOnce(work, settings);
    EXPECT_EQ(run.status, 0);
    const std::string hostPort = "127.0.0.1:" + settings.ch_port + "\n";
    // The database and the six tables are each reported, so a failed first step does not cut the
    // others short.
    for (const char* what : {"DB", "Socket Table", "Process Table", "DNS Queries Table",
                             "HTTP Requests Table", "Events Table", "Flows Table"}) {
        EXPECT_TRUE(run.Says(std::string("Clickhouse - Orvane Pumper process can't create ") +
                             what + " on Clickhouse server: " + hostPort))
            << what;
    }
}

}  // namespace
}  // namespace pumper
