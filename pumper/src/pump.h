// The pump: settings, store connections, and the endless scan of the spool directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clickhouse_store.h"
#include "journal.h"
#include "kafka_store.h"
#include "mariadb_store.h"
#include "settings.h"
#include "store.h"

namespace pumper {

struct StoreOptions {
    ClickHouseOptions clickhouse;
    MariaDbOptions mariadb;
    KafkaOptions kafka;
    long stallSeconds = 60;
    long connectSeconds = 10;
};

// Connects the enabled stores in the order ClickHouse, MySQL/MariaDB, Elasticsearch/OpenSearch,
// syslog, Kafka and returns them in hand-over order (ClickHouse, MySQL/MariaDB,
// Elasticsearch/OpenSearch, Kafka, syslog). Nothing when a store cannot be connected.
std::optional<std::vector<std::unique_ptr<Store>>> ConnectStores(
    const Settings& settings, std::ostream& out, const StoreOptions& options = {},
    std::function<bool()> stopRequested = [] { return false; });

// Bricks older than this are due; younger ones may still be being written by the server.
inline constexpr std::chrono::seconds kBrickAge{60};

// What the pump did, one event at a time, for whoever watches it (metrics, tests).
enum class FailureClass { Transient, Permanent, Unreadable };
struct PumpEvent {
    enum class Type {
        Loaded,     // store, kind, brick, rows, took
        Failed,     // store, kind, brick, failure, took
        SetAside,   // brick, failure (Permanent: for one store; Unreadable: for all), store
        Removed,    // brick
        PassEnded,  // oldestBrick, bricksSetAside
    };
    Type type;
    std::string_view store{};
    BrickKind kind = BrickKind::Flows;
    std::filesystem::path brick{};
    std::size_t rows = 0;
    FailureClass failure = FailureClass::Transient;
    std::chrono::duration<double> took{};
    std::chrono::seconds oldestBrick{};  // age of the oldest due brick still in the spool
    std::size_t bricksSetAside = 0;
};

struct PumpOptions {
    bool removal = true;
    std::function<bool()> stopRequested{};
    std::function<void(const PumpEvent&)> observer{};
    // After a transient failure a store is left alone this long, twice as long after each
    // further one, up to the longest pause; a load that succeeds starts again from the first.
    std::chrono::milliseconds firstRetryPause{2000};
    std::chrono::milliseconds longestRetryPause{300000};
};

class Pump {
  public:
    Pump(std::string datapath, std::vector<std::unique_ptr<Store>> stores, std::ostream& out,
         PumpOptions options = {});

    // One pass over the spool directory.
    void ScanPass(std::filesystem::file_time_type now);

  private:
    struct Backoff {
        std::chrono::steady_clock::time_point until{};
        std::chrono::milliseconds pause{0};
    };

    // The journal's entry for the brick, examining the brick when it is new or has changed;
    // nothing when a stop request ended the examination.
    JournalEntry* Entry(const std::string& name, const std::filesystem::path& path, BrickKind kind,
                        std::uintmax_t size, std::int64_t modified);
    // Hands the brick to the stores that still lack it. False when the brick is gone (empty).
    bool HandOver(BrickKind kind, const std::filesystem::path& path, JournalEntry& entry);
    void Record(const PumpEvent& event) const;
    void SaveJournal();

    std::string datapath_;
    std::vector<std::unique_ptr<Store>> stores_;
    std::vector<Backoff> backoff_;  // per store
    std::ostream& out_;
    PumpOptions options_;
    Journal journal_;
    std::set<std::string> reported_;  // set-aside and skipped bricks already reported this run
    bool journalFailing_ = false;
};

// The ".csv" files of the spool directory, sorted by path in byte order. Only regular files
// count; anything else is named in `skipped`.
std::vector<std::string> ListBricks(std::string_view datapath,
                                    std::vector<std::string>* skipped = nullptr);

struct RunContext {
    std::filesystem::path settingsFile = "pumper.ini";
    std::string program = "pumper";
    std::ostream& out;
    std::ostream& err;
    std::function<bool()> stopRequested = [] { return false; };
    std::size_t maxPasses = 0;  // 0: until stopped
    std::chrono::milliseconds pause{2000};
    StoreOptions stores{};
    std::chrono::milliseconds firstRetryPause{2000};
    std::function<void(const PumpEvent&)> observer{};
};

// The whole program; returns its exit status.
int RunPumper(std::span<const std::string_view> args, const RunContext& context);

}  // namespace pumper
