// The pump against a real cluster of two ClickHouse shards: tables on every shard, each brick
// whole on the shard its name picks, a shard that is down or killed holding back only its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "clickhouse_cluster.h"
#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Brick {
    std::string name;
    int rows;
    int firstId;  // FLOWIDs firstId .. firstId + rows - 1
    std::size_t shard;
};

class ClusterStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!ClickHouseServer::Available()) {
            return;
        }
        try {
            // Small insert blocks: a load broken off midway has already committed some of them
            // unless the pump makes each load whole.
            cluster = std::make_unique<ClickHouseCluster>(
                2,
                "<max_insert_block_size>8192</max_insert_block_size>"
                "<min_insert_block_size_rows>8192</min_insert_block_size_rows>");
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    static void TearDownTestSuite() { cluster.reset(); }
    void SetUp() override {
        ASSERT_EQ(startError, "");
        if (!cluster) {
            GTEST_SKIP() << "clickhouse-server is not installed";
        }
        for (std::size_t i = 0; i < cluster->Size(); ++i) {
            cluster->Shard(i).Query("DROP DATABASE IF EXISTS ORVANE");
        }
    }

    Settings ClusterSettings() const {
        Settings settings;
        settings.ch_server = "127.0.0.1";
        settings.ch_port = std::to_string(cluster->Shard(0).HttpPort());
        settings.ch_cluster = ClickHouseCluster::kName;
        settings.ch_shards = cluster->HttpAddresses();
        settings.datapath = spool.path().string();
        return settings;
    }

    // Flow bricks named flow_<i>.csv; FLOWIDs unique over all of them.
    std::vector<Brick> FlowBricks(const std::vector<int>& sizes) {
        std::vector<Brick> bricks;
        int id = 1;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            Brick brick{"flow_" + std::to_string(i) + ".csv", sizes[i], id, 0};
            brick.shard = ShardOf(brick.name, cluster->Size());
            std::vector<std::vector<std::string>> rows;
            for (int r = 0; r < brick.rows; ++r, ++id) {
                rows.push_back(MakeRow(BrickKind::Flows, id, {{"FLOWID", std::to_string(id)}}));
            }
            DueBrick(spool / brick.name, BrickKind::Flows, rows);
            bricks.push_back(brick);
        }
        return bricks;
    }

    std::size_t Count(std::size_t shard, const std::string& sql) const {
        return std::stoul(cluster->Shard(shard).Query(sql)[0][0]);
    }

    // Every brick's rows on its own shard and nowhere else, each once.
    void ExpectEachBrickOnceOnItsShard(const std::vector<Brick>& bricks) {
        std::size_t total = 0;
        for (const Brick& brick : bricks) {
            const std::string range = " WHERE FLOWID BETWEEN " + std::to_string(brick.firstId) +
                                      " AND " + std::to_string(brick.firstId + brick.rows - 1);
            for (std::size_t shard = 0; shard < cluster->Size(); ++shard) {
                EXPECT_EQ(Count(shard, "SELECT count() FROM ORVANE.FLOWS" + range),
                          shard == brick.shard ? static_cast<std::size_t>(brick.rows) : 0u)
                    << brick.name << " on shard " << shard;
            }
            total += static_cast<std::size_t>(brick.rows);
        }
        const Rows all =
            cluster->Shard(1).Query("SELECT count(), uniqExact(FLOWID) FROM ORVANE.FLOWS_ALL");
        EXPECT_EQ(all, (Rows{{std::to_string(total), std::to_string(total)}}));
    }

    bool SpoolHolds(const std::string& name) const { return fs::exists(spool / name); }

    static std::unique_ptr<ClickHouseCluster> cluster;
    static std::string startError;
    TempDir work, spool;
};
std::unique_ptr<ClickHouseCluster> ClusterStoreTest::cluster;
std::string ClusterStoreTest::startError;

// Bricks of both shards, each shard's after the other's in the spool's order.
void ExpectBothShardsInterleaved(const std::vector<Brick>& bricks) {
    bool seen[2] = {false, false}, interleaved = false;
    for (const Brick& brick : bricks) {
        interleaved = interleaved || (seen[1 - brick.shard] && seen[brick.shard]);
        seen[brick.shard] = true;
    }
    ASSERT_TRUE(seen[0] && seen[1] && interleaved) << "the brick names do not spread";
}

TEST_F(ClusterStoreTest, TablesOnEveryShardAndEachBrickWholeOnItsShard) {
    const std::vector<Brick> bricks = FlowBricks({40, 7, 1, 25, 60, 3, 12, 30});
    ExpectBothShardsInterleaved(bricks);
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 1), MakeRow(BrickKind::Notifications, 2)});

    const PumpRun run = RunPumpOnce(work, ClusterSettings());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(run.Says("can't create")) << run.out;
    for (std::size_t shard = 0; shard < 2; ++shard) {
        EXPECT_TRUE(
            run.Says("Orvane Pumper process will ingest data to Clickhouse server: "
                     "127.0.0.1:" +
                     std::to_string(cluster->Shard(shard).HttpPort()) + "\n"))
            << run.out;
        const Rows tables = cluster->Shard(shard).Query(
            "SELECT name, engine FROM system.tables WHERE database = 'ORVANE' "
            "AND name NOT LIKE 'pump%' ORDER BY name");
        EXPECT_EQ(tables, (Rows{{"DNSQUERIES", "MergeTree"},
                                {"DNSQUERIES_ALL", "Distributed"},
                                {"EVENTS", "MergeTree"},
                                {"EVENTS_ALL", "Distributed"},
                                {"FLOWS", "MergeTree"},
                                {"FLOWS_ALL", "Distributed"},
                                {"HTTPREQUESTS", "MergeTree"},
                                {"HTTPREQUESTS_ALL", "Distributed"},
                                {"PROCESSES", "MergeTree"},
                                {"PROCESSES_ALL", "Distributed"},
                                {"SOCKETS", "MergeTree"},
                                {"SOCKETS_ALL", "Distributed"}}))
            << "shard " << shard;
    }
    ExpectEachBrickOnceOnItsShard(bricks);
    EXPECT_EQ(Count(0, "SELECT count() FROM ORVANE.EVENTS_ALL"), 2u);
    for (const Brick& brick : bricks) {
        EXPECT_FALSE(SpoolHolds(brick.name)) << brick.name;
    }

    // A second pump start finds everything in place and creates nothing twice.
    const PumpRun again = RunPumpOnce(work, ClusterSettings());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(again.Says("can't create")) << again.out;
}

// Shard 1 is down when the pump starts and through its first pass: shard 0 takes its bricks,
// shard 1's wait, and once back shard 1 gets its tables and bricks from the same pump.
TEST_F(ClusterStoreTest, ShardThatIsDownHoldsBackOnlyItsOwnBricks) {
    const std::vector<Brick> bricks = FlowBricks({5, 6, 7, 8, 9, 10, 11, 12});
    ExpectBothShardsInterleaved(bricks);
    cluster->Shard(1).Stop();
    ASSERT_FALSE(WriteSettingsFile(work / "pumper.ini", ClusterSettings()));
    std::ostringstream out, err;
    RunContext context{.settingsFile = work / "pumper.ini", .out = out, .err = err};
    context.maxPasses = 2;
    context.pause = 2500ms;  // longer than the first rest of a shard that failed
    std::vector<std::string> heldBack;
    context.observer = [&](const PumpEvent& event) {
        if (event.type == PumpEvent::Type::PassEnded && !cluster->Shard(1).Running()) {
            for (const Brick& brick : bricks) {
                if (SpoolHolds(brick.name)) {
                    heldBack.push_back(brick.name);
                }
            }
            cluster->Shard(1).Start();
        }
    };
    const int status = RunPumper({}, context);
    if (!cluster->Shard(1).Running()) {
        cluster->Shard(1).Start();  // the pump ended before its first pass did
    }
    ASSERT_EQ(status, 0) << out.str();
    std::vector<std::string> bound;
    for (const Brick& brick : bricks) {
        if (brick.shard == 1) {
            bound.push_back(brick.name);
        }
    }
    EXPECT_EQ(heldBack, bound) << out.str();
    ExpectEachBrickOnceOnItsShard(bricks);
}

// The shard is killed while it takes a brick, and started again while the pump keeps running.
TEST_F(ClusterStoreTest, ShardKilledMidLoadAndRestartedHoldsEachRowOnce) {
    ASSERT_EQ(RunPumpOnce(work, ClusterSettings()).status, 0);
    std::vector<int> sizes{20, 20, 20, 20};
    // The first brick bound for shard 1 is large enough to be caught loading.
    const std::size_t large = ShardOf("flow_0.csv", 2) == 1   ? 0
                              : ShardOf("flow_1.csv", 2) == 1 ? 1
                                                              : 2;
    sizes[large] = 100000;
    const std::vector<Brick> bricks = FlowBricks(sizes);
    ASSERT_EQ(bricks[large].shard, 1u);

    ASSERT_FALSE(WriteSettingsFile(work / "pumper.ini", ClusterSettings()));
    std::ostringstream out, err;
    std::atomic<bool> stop{false};
    RunContext context{.settingsFile = work / "pumper.ini", .out = out, .err = err};
    context.stopRequested = [&] { return stop.load(); };
    context.pause = 50ms;
    context.firstRetryPause = 100ms;
    int status = -1;
    std::thread pump([&] { status = RunPumper({}, context); });

    bool caught = false;
    for (int i = 0; i < 3000 && !caught && SpoolHolds(bricks[large].name); ++i) {
        // Some blocks of the brick written, not all.
        caught = Count(1,
                       "SELECT count() FROM system.processes WHERE query LIKE 'INSERT%' AND "
                       "written_rows > 30000") > 0;
        if (!caught) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (caught) {
        cluster->Shard(1).Kill();
        std::this_thread::sleep_for(500ms);
        cluster->Shard(1).Start();
    }
    for (int i = 0; i < 3000 && std::any_of(bricks.begin(), bricks.end(),
                                            [&](const Brick& b) { return SpoolHolds(b.name); });
         ++i) {
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    pump.join();
    ASSERT_TRUE(caught) << "the load ended before the shard could be killed";
    EXPECT_EQ(status, 0);
    ExpectEachBrickOnceOnItsShard(bricks);
}

}  // namespace
}  // namespace pumper
