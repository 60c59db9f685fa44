/*
 * Tests the MariaDB store against a real server, through whole pump runs and by calling the store
 * directly. A test puts bricks into a spool directory of its own, lets the pump load them, then
 * compares the tables, the spool and the printed output with what it expects. The server and its
 * tables outlive the single test, so tests mark their rows with their own ids, SOURCE or XINFO
 * values and select by them. A new test needs a mark that no other test uses, or the counts mix.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "harness.h"
#include "mariadb_store.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The server is static and started once per suite, while the fixture object, and with it both
// directories, is new for each test. GoogleTest runs the suite set-up again for a derived
// fixture's suite, so the tear-down drops the server before the next one starts.
class MariaDbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!MariaDbServer::Available()) {
            return;
        }
        try {
            server = std::make_unique<MariaDbServer>();
        } catch (const std::exception& e) {
            // Kept for SetUp, where it fails the tests of the suite with the reason instead of
            // skipping them.
            startError = e.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        // Has to come before the null check: after a failed start server is null too, and the
        // tests would be skipped as if MariaDB were not installed.
        ASSERT_EQ(startError, "");
        if (!server) {
            GTEST_SKIP() << "mariadb-server is not installed";
        }
    }
    Settings MariaDbSettings() const {
        Settings settings;
        settings.my_server = "127.0.0.1";
        settings.my_port = std::to_string(server->Port());
        settings.my_user = MariaDbServer::kUser;
        settings.my_password = MariaDbServer::kPassword;
        settings.datapath = spool.path().string();
        return settings;
    }
    // Pastes both arguments into the SQL as they are, so the caller quotes its values. The result
    // is the text of the one cell, hence the comparisons with "0" and "1".
    std::string Count(const std::string& table, const std::string& condition) {
        return server->Query("SELECT count(*) FROM ORVANE." + table + " WHERE " + condition)[0][0];
    }

    static std::unique_ptr<MariaDbServer> server;
    static std::string startError;
    TempDir work, spool;
};
std::unique_ptr<MariaDbServer> MariaDbTest::server;
std::string MariaDbTest::startError;

// The value the table returns for a brick cell: dates in year-month-day form.
Rows Expected(BrickKind kind, const std::vector<std::vector<std::string>>& rows) {
    Rows expected = rows;
    const auto columns = LayoutOf(kind).columns;
    for (auto& row : expected) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].kind == ValueKind::DateTime) {
                row[i] = StoreDate(row[i]);
            }
        }
    }
    return expected;
}

// The ids start at 100000 and have six digits throughout, so ORDER BY returns the rows in the
// order they were built and the lists can be compared whole. At the end one directory entry may
// remain, the DNS brick; a journal left in the spool would make it two.
TEST_F(MariaDbTest, FlowsAndEventsReadBackEqualInBatchesAndOneCommit) {
    std::vector<std::vector<std::string>> flows, events;
    // 2,500 rows: two full executions of the bound array and a partial one.
    for (int n = 0; n < 2500; ++n) {
        // Row 7 alone carries a quote, a comma, a non-ASCII letter and a line break, to test
        // quoting amid plain rows. -12.5 is exact in binary, so it can be compared as text without
        // rounding.
        flows.push_back(MakeRow(BrickKind::Flows, n,
                                {{"FLOWID", std::to_string(100000 + n)},
                                 {"XINFO", n == 7 ? "quote \" comma , é\nline" : "batch"},
                                 {"SRC_LONGITUDE", "-12.5"}}));
    }
    for (int n = 0; n < 3; ++n) {
        events.push_back(
            MakeRow(BrickKind::Notifications, n,
                    {{"EVENTID", std::to_string(100000 + n)}, {"MESSAGE", "it's \\ done"}}));
    }
    DueBrick(spool / "flow_b.csv", BrickKind::Flows, flows);
    DueBrick(spool / "notify_b.csv", BrickKind::Notifications, events);
    DueBrick(spool / "dns_b.csv", BrickKind::DnsQueries, {MakeRow(BrickKind::DnsQueries, 0)});

    const PumpRun run = RunPumpOnce(work, MariaDbSettings());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.Says("Connected to Mysql/MariaDB server at:  127.0.0.1:" +
                         std::to_string(server->Port()) + "\n"));
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\\d\\d:\\d\\d:\\d\\d MySQL/MariaDB - Orvane Pumper loaded  2500 flows "
                            "in MySQL/MariaDB, it took: [0-9.e-]+ seconds\n")))
        << run.out;
    EXPECT_TRUE(
        run.Says("MySQL/MariaDB - Orvane Pumper loaded  3  events in MySQL/MariaDB, it took: "));
    EXPECT_TRUE(
        run.Says("MySQL/MariaDB - Processing flows file: " + (spool / "flow_b.csv").string()));
    EXPECT_TRUE(run.Says("MySQL/MariaDB - Processing notifications file: "));
    EXPECT_EQ(server->Query("SELECT * FROM ORVANE.FLOWS WHERE FLOWID >= 100000 ORDER BY FLOWID"),
              Expected(BrickKind::Flows, flows));
    EXPECT_EQ(server->Query("SELECT * FROM ORVANE.EVENTS WHERE EVENTID >= 100000 ORDER BY EVENTID"),
              Expected(BrickKind::Notifications, events));
    // The DNS brick is taken by no enabled store: it stays, unloaded.
    EXPECT_EQ(std::distance(fs::directory_iterator(spool.path()), {}), 1);
    EXPECT_TRUE(run.Says("No enabled store takes this brick; it stays: "));
}

TEST_F(MariaDbTest, BadRowRollsBackTheWholeBrickAndKeepsIt) {
    std::vector<std::vector<std::string>> flows;
    for (int n = 0; n < 1500; ++n) {
        flows.push_back(MakeRow(BrickKind::Flows, n,
                                {{"FLOWID", std::to_string(200000 + n)}, {"XINFO", "rolled"}}));
    }
    flows[1200][ColumnIndex(BrickKind::Flows, "FLOW_DATE_RECEIVED")] = "31/02/2021 00:00:00";
    DueBrick(spool / "flow_bad.csv", BrickKind::Flows, flows);
    const PumpRun run = RunPumpOnce(work, MariaDbSettings(), 2);
    EXPECT_TRUE(run.Says("set aside until it changes: " + (spool / "flow_bad.csv").string() +
                         " (line 1202, column FLOW_DATE_RECEIVED"))
        << run.out;
    // Even the 1200 good rows ahead of the bad one must be absent.
    EXPECT_EQ(Count("FLOWS", "XINFO = 'rolled'"), "0");
    EXPECT_TRUE(fs::exists(spool / "flow_bad.csv"));
}

// Rows the server can never store: the brick is set aside for this store, reported once, and
// not tried again, not even after a restart.
struct RefusedRowCase {
    std::string name, message;
    std::string cell;
};

class MariaDbRefusedRowTest : public MariaDbTest,
                              public ::testing::WithParamInterface<RefusedRowCase> {};

// The first row is fine and the second holds the refused cell. Both bear the same SOURCE, so a
// count of 0 shows that the good row was not left behind either.
TEST_P(MariaDbRefusedRowTest, IsPermanentForTheBrick) {
    DueBrick(spool / "notify_refused.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"SOURCE", GetParam().name}}),
              MakeRow(BrickKind::Notifications, 1,
                      {{"SOURCE", GetParam().name}, {"MESSAGE", GetParam().cell}})});
    PumpRun run = RunPumpOnce(work, MariaDbSettings(), 3);
    const PumpRun again = RunPumpOnce(work, MariaDbSettings(), 2);
    // Joined so that the checks below cover both runs. Where the first and last occurrence of a
    // text are the same place, it was not printed again after the restart.
    run.out += again.out;
    EXPECT_NE(run.out.find("DatabaseError occurred. Arguments:\n['" + GetParam().message),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("cannot load data"), run.out.rfind("cannot load data")) << run.out;
    EXPECT_TRUE(
        run.Says("Brick refused by MySQL/MariaDB, set aside for that store until it "
                 "changes: " +
                 (spool / "notify_refused.csv").string()));
    EXPECT_EQ(Count("EVENTS", "SOURCE = '" + GetParam().name + "'"), "0");
    EXPECT_TRUE(fs::exists(spool / "notify_refused.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MariaDbRefusedRowTest,
    ::testing::Values(RefusedRowCase{"InvalidUtf8", "1366", "bad \xFF\xFE byte"},
                      RefusedRowCase{"TooLong", "1406", std::string(70000, 'x')}),
    [](const auto& info) { return info.param.name; });

TEST_F(MariaDbTest, BrickCommittedByAnAttemptThatNeverLearntSoIsNotInsertedAgain) {
    DueBrick(spool / "notify_once.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"SOURCE", "committed-once"}})});
    const BrickJob job{BrickKind::Notifications, spool / "notify_once.csv",
                       "0123456789abcdef0123456789abcdef", 1};
    std::ostringstream out;
    const auto section = MariaDbSectionOf(MariaDbSettings());
    // The first attempt commits, and the pump ends before its journal says so.
    ASSERT_EQ(ConnectMariaDb(*section, StoreContext{out})->Load(job), LoadResult::Loaded);
    // Shares nothing with the first attempt but the job, the settings and the output stream, so
    // what was committed has to be found in the database.
    auto restarted = ConnectMariaDb(*section, StoreContext{out});
    EXPECT_EQ(restarted->Load(job), LoadResult::Loaded) << out.str();
    EXPECT_EQ(Count("EVENTS", "SOURCE = 'committed-once'"), "1");
    // After this call the store's own record of the load has to be gone. The count below has no
    // filter, so loads left by earlier tests would show as well.
    restarted->Settled(job);
    EXPECT_EQ(server->Query("SELECT COUNT(*) FROM ORVANE.pumper_loads")[0][0], "0");
}

TEST_F(MariaDbTest, TwoStoresOneFailingTheOtherIsNotFedAgainAfterARestart) {
    if (!ClickHouseServer::Available()) {
        GTEST_SKIP() << "clickhouse-server is not installed";
    }
    ClickHouseServer clickhouse;
    Settings settings = MariaDbSettings();
    settings.ch_server = "127.0.0.1";
    settings.ch_port = std::to_string(clickhouse.HttpPort());
    DueBrick(spool / "notify_both.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"SOURCE", "both"}, {"EVENTID", "1"}}),
              MakeRow(BrickKind::Notifications, 1, {{"SOURCE", "both"}, {"EVENTID", "2"}})});
    // Makes the loading fail while the login still works; a refused login would end the pump at
    // start. The name has to be restored before the second run, and for later tests on this
    // server.
    server->Query("RENAME TABLE ORVANE.EVENTS TO ORVANE.EVENTS_AWAY");
    const PumpRun failing = RunPumpOnce(work, settings, 2);
    server->Query("RENAME TABLE ORVANE.EVENTS_AWAY TO ORVANE.EVENTS");
    EXPECT_TRUE(fs::exists(spool / "notify_both.csv")) << failing.out;
    const PumpRun restarted = RunPumpOnce(work, settings);
    EXPECT_FALSE(fs::exists(spool / "notify_both.csv")) << restarted.out;
    // The second run is a new pump, so it has to learn from what the first left on disk that
    // ClickHouse already holds the brick.
    EXPECT_FALSE(restarted.Says("Clickhouse - Processing notifications file")) << restarted.out;
    EXPECT_EQ(clickhouse.Query("SELECT count() FROM ORVANE.EVENTS WHERE SOURCE = 'both'")[0][0],
              "2");
    EXPECT_EQ(Count("EVENTS", "SOURCE = 'both'"), "2");
}

TEST_F(MariaDbTest, RefusedLoginEndsThePumpAtStart) {
    Settings settings = MariaDbSettings();
    settings.my_password = "wrong";
    const PumpRun run = RunPumpOnce(work, settings);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.Says("Access denied for user 'pump'@'127.0.0.1'")) << run.out;
    EXPECT_TRUE(run.Says(
        "\nCan't connect to MySQL/MariaDB server at: 127.0.0.1:" + settings.my_port + "\n"));
}

TEST_F(MariaDbTest, StoppedServerKeepsTheBrickAndTheConnectionIsOpenedAgain) {
    std::ostringstream out;
    auto stores = ConnectStores(MariaDbSettings(), out);
    ASSERT_TRUE(stores);
    // Built in the test's own process because the server stops and starts between two passes of
    // the same pump. The pause of zero lets the second pass try the store at once instead of
    // letting it rest.
    Pump pump(spool.path().string(), std::move(*stores), out, PumpOptions{.firstRetryPause = {}});
    DueBrick(spool / "notify_down.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"EVENTID", "300000"}})});
    // Stopped after the stores have connected, so the failure falls in a load and not in the
    // connecting.
    server->Stop();
    pump.ScanPass(fs::file_time_type::clock::now());
    EXPECT_TRUE(fs::exists(spool / "notify_down.csv"));
    EXPECT_NE(out.str().find("MySQL/MariaDB - Orvane Pumper cannot load data into MySQL/MariaDB: "
                             "An exception of type DatabaseError"),
              std::string::npos)
        << out.str();
    server->Start();
    pump.ScanPass(fs::file_time_type::clock::now());
    EXPECT_FALSE(fs::exists(spool / "notify_down.csv")) << out.str();
    EXPECT_EQ(Count("EVENTS", "EVENTID = 300000"), "1");
}

}  // namespace
}  // namespace pumper
