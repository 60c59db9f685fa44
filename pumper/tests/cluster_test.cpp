/*
 * These tests need no ClickHouse server: they check how a shard list is parsed, which shard a
 * brick name picks, and that unusable cluster settings stop the pump at start. The first two call
 * the functions directly, while the last runs the whole pump and reads its exit status and output.
 */
#include "clickhouse_cluster.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <map>

namespace pumper {
namespace {

TEST(ShardListTest, AddressesAndTheirProblems) {
    struct Case {
        const char* list;
        std::vector<std::string> hostPorts;  // empty: refused
    };
    // Ports run from 1 to 65535, so 0 and 65536 are both refused. Blanks around a comma are
    // dropped, but an empty entry or a repeated address spoils the whole list. An IPv6 address
    // needs brackets, since its own colons would hide where the port begins.
    for (const Case& c : {
             Case{"127.0.0.1:8123", {"127.0.0.1:8123"}},
             Case{"ch1:8123, ch2:8124 ,ch3:8123", {"ch1:8123", "ch2:8124", "ch3:8123"}},
             Case{"[::1]:8123,[fd00::2]:8123", {"::1:8123", "fd00::2:8123"}},
             Case{"", {}},
             Case{"ch1", {}},
             Case{"ch1:", {}},
             Case{"ch1:0", {}},
             Case{"ch1:65536", {}},
             Case{"ch1:81x", {}},
             Case{"ch1:8123,,ch2:8123", {}},
             Case{"::1:8123", {}},
             Case{"ch1/path:8123", {}},
             Case{"user@ch1:8123", {}},
             Case{"ch1:8123,ch1:8123", {}},
         }) {
        SCOPED_TRACE(c.list);
        // The result holds either the shards or a text that tells the problem, never both.
        const auto parsed = ParseShardList(c.list);
        if (c.hostPorts.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_FALSE(std::get<std::string>(parsed).empty());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::vector<HostSection>>(parsed))
            << std::get<std::string>(parsed);
        std::vector<std::string> got;
        for (const HostSection& shard : std::get<std::vector<HostSection>>(parsed)) {
            // HostPort leaves out the brackets, so [::1]:8123 is expected as ::1:8123.
            got.push_back(shard.HostPort());
        }
        EXPECT_EQ(got, c.hostPorts);
    }
}

// The rule is part of what is stored: bricks held back under one version of the pump must go to
// the same shard under the next, so its values are fixed here.
TEST(ShardOfTest, StableSpreadOverTheShards) {
    // FNV-1a of the name, modulo the number of shards.
    EXPECT_EQ(ShardOf("flows_20210307_0904.csv", 3), 1u);
    EXPECT_EQ(ShardOf("flow_1.csv", 2), 1u);
    EXPECT_EQ(ShardOf("flow_2.csv", 3), 2u);
    EXPECT_EQ(ShardOf("anything.csv", 1), 0u);
    std::map<std::size_t, int> counts;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t shard = ShardOf("flow_" + std::to_string(i) + ".csv", 3);
        ASSERT_LT(shard, 3u);
        ++counts[shard];
    }
    // An even spread would give each shard about 333 of the 1000 names; the bound of 250 leaves
    // room for chance.
    for (const auto& [shard, count] : counts) {
        EXPECT_GT(count, 250) << shard;
    }
    // A shard that got no name has no entry in the map, so the loop above would miss it.
    EXPECT_EQ(counts.size(), 3u);
}

// Settings that cannot make a cluster end the pump before it loads anything.
TEST(ClusterSettingsTest, UnusableSettingsEndThePumpAtStart) {
    struct Case {
        const char* cluster;
        const char* shards;
        const char* message;
    };
    // The first two cases set one of the pair without the other; the third has a quote in the
    // cluster name, and the fourth an address without a port.
    for (const Case& c : {
             Case{"flows", "", "ch_cluster and ch_shards are set together"},
             Case{"", "127.0.0.1:8123", "ch_cluster and ch_shards are set together"},
             Case{"flows'; DROP", "127.0.0.1:8123", "not a cluster name"},
             Case{"flows", "127.0.0.1", "ch_shards not a shard address host:port"},
         }) {
        SCOPED_TRACE(c.cluster + std::string(" / ") + c.shards);
        testing::TempDir work, spool;
        Settings settings;
        settings.ch_server = "127.0.0.1";
        settings.ch_cluster = c.cluster;
        settings.ch_shards = c.shards;
        settings.datapath = spool.path().string();
        const testing::PumpRun run = testing::RunPumpOnce(work, settings);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.Says(c.message)) << run.out;
        // The pump prints this line when it takes up a server, so its absence shows that the
        // refusal came earlier.
        EXPECT_FALSE(run.Says("will ingest data")) << run.out;
    }
}

}  // namespace
}  // namespace pumper
