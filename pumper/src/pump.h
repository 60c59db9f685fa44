// The pump: settings, store connections, and the endless scan of the spool directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clickhouse_store.h"
#include "kafka_store.h"
#include "mariadb_store.h"
#include "settings.h"
#include "store.h"

namespace pumper {

struct StoreOptions {
    ClickHouseOptions clickhouse;
    MariaDbOptions mariadb;
    KafkaOptions kafka;
};

// Connects the enabled stores in the order ClickHouse, MySQL/MariaDB, Elasticsearch/OpenSearch,
// syslog, Kafka and returns them in hand-over order (ClickHouse, MySQL/MariaDB,
// Elasticsearch/OpenSearch, Kafka, syslog). Nothing when a store cannot be connected.
std::optional<std::vector<std::unique_ptr<Store>>> ConnectStores(const Settings& settings,
                                                                 std::ostream& out,
                                                                 const StoreOptions& options = {});

// Bricks older than this are due; younger ones may still be being written by the server.
inline constexpr std::chrono::seconds kBrickAge{60};

class Pump {
  public:
    Pump(std::string datapath, bool removal, std::vector<std::unique_ptr<Store>> stores,
         std::ostream& out, std::function<bool()> stopRequested = {});

    // One pass over the spool directory; the exit status when a store demands the end.
    std::optional<int> ScanPass(std::filesystem::file_time_type now);

  private:
    // What this run knows of one brick (path, size and modification time).
    struct BrickState {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::vector<bool> loaded;  // per store
        bool complete = false;     // every store that takes it has loaded it
        bool setAside = false;     // it cannot be read as it stands
    };

    // Hands the brick to the stores that still lack it; false when the brick is gone.
    std::optional<LoadResult> HandOver(BrickKind kind, const std::filesystem::path& path,
                                       BrickState& state);

    std::string datapath_;
    bool removal_;
    std::vector<std::unique_ptr<Store>> stores_;
    std::ostream& out_;
    std::function<bool()> stopRequested_;
    std::map<std::string, BrickState> bricks_;
};

// The ".csv" files of the spool directory, sorted by path in byte order.
std::vector<std::string> ListBricks(std::string_view datapath);

struct RunContext {
    std::filesystem::path settingsFile = "pumper.ini";
    std::string program = "pumper";
    std::ostream& out;
    std::ostream& err;
    std::function<bool()> stopRequested = [] { return false; };
    std::size_t maxPasses = 0;  // 0: until stopped
    std::chrono::milliseconds pause{2000};
    StoreOptions stores{};
};

// The whole program; returns its exit status.
int RunPumper(std::span<const std::string_view> args, const RunContext& context);

}  // namespace pumper
