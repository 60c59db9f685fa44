#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class MariaDbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!MariaDbServer::Available()) {
            return;
        }
        try {
            server = std::make_unique<MariaDbServer>();
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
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

TEST_F(MariaDbTest, FlowsAndEventsReadBackEqualInBatchesAndOneCommit) {
    std::vector<std::vector<std::string>> flows, events;
    // 2,500 rows: two full executions of the bound array and a partial one.
    for (int n = 0; n < 2500; ++n) {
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
    EXPECT_EQ(Count("FLOWS", "XINFO = 'rolled'"), "0");
    EXPECT_TRUE(fs::exists(spool / "flow_bad.csv"));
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
    Pump pump(spool.path().string(), std::move(*stores), out, PumpOptions{.firstRetryPause = {}});
    DueBrick(spool / "notify_down.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0, {{"EVENTID", "300000"}})});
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
