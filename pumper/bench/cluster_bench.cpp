// Loads the same flow bricks with the pump into one ClickHouse server and into a cluster of two
// shards, in the same run, and prints each rate and the pump's peak memory:
// `pumper_cluster_bench [rows] [bricks]`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "brick_files.h"
#include "servers.h"
#include "settings.h"

// POSIX leaves this declaration to the program; RunPump passes it on so that the pump inherits the
// bench's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pumper;
using namespace pumper::testing;
using Clock = std::chrono::steady_clock;

// Flow bricks of about equal size, FLOWIDs unique over all of them.
void WriteBricks(const fs::path& dir, int rows, int bricks) {
    std::string header;
    for (const Column& column : LayoutOf(BrickKind::Flows).columns) {
        header += (header.empty() ? "" : ",") + std::string(column.name);
    }
    int n = 0;
    for (int b = 0; b < bricks; ++b) {
        const fs::path path = dir / ("flows_" + std::to_string(b) + ".csv");
        {
            std::ofstream csv(path);
            csv << header << "\r\n";
            // n runs on across the bricks, which keeps FLOWID unique, and the rounding spreads any
            // remainder: 10 rows in 3 bricks end at 3, 6 and 10, so the bricks hold 3, 3 and 4
            // rows.
            for (const int end = rows * (b + 1) / bricks; n < end; ++n) {
                const auto row = MakeRow(BrickKind::Flows, n, {{"FLOWID", std::to_string(n)}});
                for (std::size_t i = 0; i < row.size(); ++i) {
                    csv << (i ? "," : "") << row[i];
                }
                csv << "\r\n";
            }
        }
        // The inner block has closed the stream by now, so no buffered write can follow the
        // ageing.
        Age(path, std::chrono::seconds{120});
    }
}

// ok stays false unless a run reaches its end. Check it before using seconds, which is a divisor
// in the report.
struct Figures {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Only .csv entries count, so other files in the spool do not keep RunPump waiting.
bool SpoolEmpty(const fs::path& spool) {
    for (const auto& entry : fs::directory_iterator(spool)) {
        if (entry.path().extension() == ".csv") {
            return false;
        }
    }
    return true;
}

// Runs the pump program over a spool of hard links to the bricks until it has removed them all
// (each brick goes once every store holds it), then stops it.
Figures RunPump(const fs::path& bricks, const fs::path& work, const Settings& given) {
    const fs::path spool = work / "spool";
    fs::create_directories(spool);
    for (const auto& entry : fs::directory_iterator(bricks)) {
        // The pump removes only this link; the brick itself stays in its directory for the next
        // run. Hard links need both directories on one file system.
        fs::create_hard_link(entry.path(), spool / entry.path().filename());
    }
    Settings settings = given;
    settings.datapath = spool.string();
    // A true result means failure here, and the default Figures returned then have ok false.
    if (WriteSettingsFile(work / "pumper.ini", settings)) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pump gets no arguments; it starts in the directory where pumper.ini was just written.
    // File actions run in the order they were added, so the log opened next needs an absolute
    // path.
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (work / "pump.log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = PUMPER_BINARY;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    // Taken before the spawn, so the pump's start-up counts as part of the load.
    const auto started = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return {};
    }
    Figures figures;
    int status = 0;
    rusage usage{};
    // Polls every 20 ms, which bounds the precision of the measured time. WNOHANG lets the same
    // loop notice a pump that has exited, which would otherwise leave it waiting forever on a
    // spool that nobody empties.
    while (!SpoolEmpty(spool)) {
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            std::cerr << "the pump ended early; see " << (work / "pump.log") << "\n";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before the pump is told to stop, so its shutdown is not timed.
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (std::getenv("BENCH_SHOW_LOG")) {
        std::cout << ReadFile(work / "pump.log");
    }
    ::kill(pid, SIGTERM);
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the usage of the pump, not of the bench; Linux gives ru_maxrss in KiB.
    figures.peakKiB = usage.ru_maxrss;
    figures.ok = true;
    return figures;
}

// The count stays text, the single cell of a single row, and is compared with the row total as
// text.
std::string Count(const ClickHouseServer& server, const std::string& table) {
    return server.Query("SELECT count() FROM ORVANE." + table)[0][0];
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::stoi(argv[1]) : 2000000;
    const int bricks = argc > 2 ? std::stoi(argv[2]) : 16;
    TempDir dir;
    fs::create_directories(dir / "bricks");
    WriteBricks(dir / "bricks", rows, bricks);
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir / "bricks")) {
        bytes += entry.file_size();
    }
    std::printf("%d flow rows (74 columns) in %d bricks, %.0f MB\n", rows, bricks, bytes / 1e6);

    ClickHouseServer single;
    ClickHouseCluster cluster(2);
    Settings one;
    one.ch_server = "127.0.0.1";
    one.ch_port = std::to_string(single.HttpPort());
    // The copy keeps the single server's address and adds only the cluster's name and shard
    // addresses.
    Settings sharded = one;
    sharded.ch_cluster = ClickHouseCluster::kName;
    sharded.ch_shards = cluster.HttpAddresses();

    fs::create_directories(dir / "one");
    fs::create_directories(dir / "cluster");
    const Figures baseline = RunPump(dir / "bricks", dir / "one", one);
    const Figures spread = RunPump(dir / "bricks", dir / "cluster", sharded);
    if (!baseline.ok || !spread.ok) {
        return 1;
    }
    const std::string expected = std::to_string(rows);
    // Both counts are taken after both runs, so rows added to the single server by the cluster run
    // would show too. FLOWS_ALL is asked of one shard but must give the total, while FLOWS gives a
    // shard's own part, as printed at the end.
    if (Count(single, "FLOWS") != expected || Count(cluster.Shard(0), "FLOWS_ALL") != expected) {
        std::cerr << "row counts differ from " << expected << "\n";
        return 1;
    }
    // The ratio is baseline time over measured time: 10 s against 5 s prints 2.00x, and the
    // baseline itself 1.00x.
    const auto report = [&](const char* what, const Figures& f) {
        std::printf("  %-36s %7.2f s %10.0f rows/s  ratio %.2fx  pump peak RSS %ld KiB\n", what,
                    f.seconds, rows / f.seconds, baseline.seconds / f.seconds, f.peakKiB);
    };
    report("one server (baseline)", baseline);
    report("two-shard cluster", spread);
    std::printf("  rows per shard: %s, %s\n", Count(cluster.Shard(0), "FLOWS").c_str(),
                Count(cluster.Shard(1), "FLOWS").c_str());
    return 0;
}
