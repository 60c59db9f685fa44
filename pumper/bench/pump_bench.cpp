// Loads the same flow rows through the pump's writers and through each store's own bulk loader
// (clickhouse-client with TSV; LOAD DATA LOCAL INFILE), and prints rows/s and their ratios.
#include <sys/resource.h>

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "brick_files.h"
#include "clickhouse_store.h"
#include "mariadb_store.h"
#include "pump.h"
#include "servers.h"

namespace {

using namespace pumper;
using namespace pumper::testing;
using Clock = std::chrono::steady_clock;

// This is a high-water mark of the whole bench process and never falls. A later load shows growth
// only where it exceeds every earlier peak, so the order of the benches affects the figures.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the brick (CSV) and the same rows as the stores' loaders take them (TSV), row by row.
void WriteRows(const std::filesystem::path& brick, const std::filesystem::path& tsv, int rows) {
    std::ofstream csv(brick), plain(tsv);
    std::string header;
    for (const Column& column : LayoutOf(BrickKind::Flows).columns) {
        if (!header.empty()) {
            header += ',';
        }
        header += column.name;
    }
    // Only the CSV gets a header; the stores' loaders take each line of the TSV as a row.
    csv << header << "\r\n";
    const auto columns = LayoutOf(BrickKind::Flows).columns;
    for (int n = 0; n < rows; ++n) {
        const auto row = MakeRow(BrickKind::Flows, n, {{"FLOWID", std::to_string(n)}});
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Neither file quotes or escapes its cells, so the values from MakeRow must hold no
            // commas, quotes, tabs or line breaks.
            csv << (i ? "," : "") << row[i];
            // The stores' loaders do not pass through the pump's conversion, so dates must already
            // be in the stores' form here.
            plain << (i ? "\t" : "")
                  << (columns[i].kind == ValueKind::DateTime ? StoreDate(row[i]) : row[i]);
        }
        csv << "\r\n";
        plain << "\n";
    }
    Age(brick, std::chrono::seconds{120});
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A brick as the pump hands it over; each load gets its own identifier.
BrickJob Job(const std::filesystem::path& path, int rows) {
    static int serial = 0;
    char id[40];
    // Pads the serial with zeros to 32 hexadecimal digits, so the first identifier is 31 zeros and
    // a 1. With its terminator it takes 33 of the 40 bytes.
    std::snprintf(id, sizeof id, "%032x", ++serial);
    return BrickJob{BrickKind::Flows, path, id, static_cast<std::size_t>(rows)};
}

// The pump reads every brick once before any store sees it (digest and row check).
double ExamineSeconds(const std::filesystem::path& path) {
    const auto started = Clock::now();
    const BrickExamination examination = ExamineBrick(BrickKind::Flows, path);
    // A failure is only printed; the time up to that point is still returned.
    if (!examination.error.empty()) {
        std::cerr << "examination failed: " << examination.error << "\n";
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// The ratio is baseline time over measured time, so a value above 1 means faster than the store's
// own loader. Passing the same time twice gives the baseline's own 1.00x.
void Report(const char* what, int rows, double seconds, double baselineSeconds) {
    std::printf("  %-44s %7.2f s %10.0f rows/s  ratio %.2fx\n", what, seconds, rows / seconds,
                baselineSeconds / seconds);
}

// Loads the TSV with clickhouse-client into a separate table for the baseline, then loads the CSV
// twice through the pump's store, with and without compression. The first failure ends the
// function, and its message points to the log or shows the store's output.
void BenchClickHouse(const TempDir& dir, int rows) {
    ClickHouseServer server;
    std::ostringstream out;
    const ClickHouseSection section{{"127.0.0.1", std::to_string(server.HttpPort())}, "", ""};
    // A stream cannot be copied, so the context refers to out, which is declared before the stores
    // and therefore outlives them.
    const StoreContext context{out};
    // Both stores connect before any clock starts, which keeps connection time out of the rates.
    auto plain = ConnectClickHouse(section, context, {.compress = false});
    auto gzip = ConnectClickHouse(section, context, {.compress = true});
    // ORVANE.FLOWS must exist by now. AS copies its columns and engine, so the baseline and the
    // pump write to like tables.
    server.Query("CREATE TABLE ORVANE.FLOWS_BASE AS ORVANE.FLOWS");

    auto started = Clock::now();
    const int rc = RunProgram(
        {"clickhouse-client", "--host", "127.0.0.1", "--port", std::to_string(server.TcpPort()),
         "--query", "INSERT INTO ORVANE.FLOWS_BASE FORMAT TSV"},
        dir / "flows.tsv", dir / "client.log");
    const double baseline = Seconds(started);
    // The count is checked besides the exit status, because a rate worked out from rows that never
    // arrived would be wrong.
    if (rc != 0 ||
        server.Query("SELECT count() FROM ORVANE.FLOWS_BASE")[0][0] != std::to_string(rows)) {
        std::cerr << "clickhouse-client failed; see " << (dir / "client.log") << "\n";
        return;
    }
    std::printf("ClickHouse, %d flow rows (74 columns)\n", rows);
    Report("clickhouse-client INSERT ... FORMAT TSV", rows, baseline, baseline);
    const double examine = ExamineSeconds(dir / "flows.csv");
    Report("pump's examination of the brick alone", rows, examine, baseline);
    // The gzip load comes first, so the memory line of the plain load shows only growth beyond the
    // gzip load's peak.
    for (const auto& [name, store] : {std::pair{"pump, gzip body (as shipped)", gzip.get()},
                                      std::pair{"pump, plain body", plain.get()}}) {
        // Empties the table so that the count after the load must equal rows exactly.
        server.Query("TRUNCATE TABLE ORVANE.FLOWS");
        const long rssBefore = PeakRssKiB();
        started = Clock::now();
        const BrickJob job = Job(dir / "flows.csv", rows);
        const LoadResult result = store->Load(job);
        const double seconds = Seconds(started);
        // Called after the clock is read, so its cost is not part of the rate.
        store->Settled(job);
        const auto count = server.Query("SELECT count() FROM ORVANE.FLOWS")[0][0];
        if (result != LoadResult::Loaded || count != std::to_string(rows)) {
            std::cerr << "pump load failed:\n" << out.str() << "\n";
            return;
        }
        Report(name, rows, seconds, baseline);
        // The two steps are timed apart and added: 2 s of examination and 8 s of loading are
        // reported as 10 s.
        Report("  the same with the examination", rows, seconds + examine, baseline);
        std::printf("  %-44s peak RSS %ld KiB -> %ld KiB\n", "", rssBefore, PeakRssKiB());
    }
}

// Times LOAD DATA LOCAL INFILE as the baseline, then the pump's store with 1000 rows per execution
// and with one.
void BenchMariaDb(const TempDir& dir, int rows) {
    MariaDbServer server;
    // LIKE copies the columns and the indexes, so both tables cost the same to fill.
    server.Query("CREATE TABLE ORVANE.FLOWS_BASE LIKE ORVANE.FLOWS");
    // The deleter closes the connection on each return path, and does so before server, declared
    // earlier, is destroyed.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
    const unsigned one = 1;
    // Has to be set before connecting, or the client may refuse to send a local file.
    mysql_optionsv(mysql.get(), MYSQL_OPT_LOCAL_INFILE, &one);
    if (!mysql_real_connect(mysql.get(), "127.0.0.1", MariaDbServer::kUser,
                            MariaDbServer::kPassword, "ORVANE", server.Port(), nullptr, 0)) {
        std::cerr << mysql_error(mysql.get()) << "\n";
        return;
    }
    // With autocommit off, the load becomes durable only at the explicit mysql_commit, which is
    // inside the timed span.
    mysql_autocommit(mysql.get(), 0);
    // The doubled backslash puts \t into the SQL text, where the server reads it as a tab. Lines
    // end with the default newline, as WriteRows writes them.
    const std::string load = "LOAD DATA LOCAL INFILE '" + (dir / "flows.tsv").string() +
                             "' INTO TABLE ORVANE.FLOWS_BASE FIELDS TERMINATED BY '\\t'";
    auto started = Clock::now();
    if (mysql_query(mysql.get(), load.c_str()) != 0 || mysql_commit(mysql.get()) != 0) {
        std::cerr << mysql_error(mysql.get()) << "\n";
        return;
    }
    const double baseline = Seconds(started);
    std::printf("MariaDB, %d flow rows (74 columns)\n", rows);
    Report("LOAD DATA LOCAL INFILE", rows, baseline, baseline);

    const MariaDbSection section{{"127.0.0.1", std::to_string(server.Port())},
                                 MariaDbServer::kUser,
                                 MariaDbServer::kPassword};
    const double examine = ExamineSeconds(dir / "flows.csv");
    for (const unsigned perExecution : {1000u, 1u}) {
        // One insert per row is only sampled: it is about twenty times slower.
        const int sample = perExecution == 1 ? std::min(rows, 20000) : rows;
        // With the default 1000000 rows the sample is 20000 and needs files of its own; at 20000
        // rows or fewer the full brick serves both passes.
        if (sample != rows) {
            WriteRows(dir / "flows_sample.csv", dir / "flows_sample.tsv", sample);
        }
        std::ostringstream out;
        // The batch size is fixed at connection, so each pass needs a new store.
        auto store = ConnectMariaDb(section, StoreContext{out}, {.rowsPerExecution = perExecution});
        server.Query("TRUNCATE TABLE ORVANE.FLOWS");
        started = Clock::now();
        const auto result =
            store->Load(Job(dir / (sample == rows ? "flows.csv" : "flows_sample.csv"), sample));
        const double seconds = Seconds(started);
        if (result != LoadResult::Loaded) {
            std::cerr << "pump load failed:\n" << out.str() << "\n";
            return;
        }
        std::string name = "pump, " + std::to_string(perExecution);
        name += " rows per execution";
        if (sample != rows) {
            name += " (" + std::to_string(sample) + " rows)";
        }
        // Scales the baseline to the rows loaded: 10 s for 1000000 rows becomes 0.2 s for a sample
        // of 20000.
        Report(name.c_str(), sample, seconds, baseline * sample / rows);
        // The examination was timed on the full brick, so adding it to a sample's time would mean
        // nothing.
        if (sample == rows) {
            Report("  the same with the examination", rows, seconds + examine, baseline);
        }
    }
}

// Discards what is written to it (the OpenSearch path prints every bulk body).
class NullBuffer : public std::streambuf {
  protected:
    // Returning the character reports success. The base class would return end-of-file, and the
    // stream would then go bad at the first write.
    int overflow(int c) override { return c; }
    // Claims that all n characters were taken, so whole blocks are dropped without a call per
    // character.
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Loads the brick over HTTPS into a local test server. No bulk loader is run for comparison, so it
// prints a rate but no ratio.
void BenchSearch(const TempDir& dir, int rows) {
    const std::string d = dir.path().string();
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key",
              "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=Bench CA"},
             {"openssl",  "req",
              "-x509",    "-newkey",
              "rsa:2048", "-nodes",
              "-keyout",  d + "/server.key",
              "-out",     d + "/server.crt",
              "-days",    "2",
              "-subj",    "/CN=localhost",
              "-addext",  "subjectAltName=IP:127.0.0.1",
              "-addext",  "basicConstraints=critical,CA:FALSE",
              "-CA",      d + "/ca.crt",
              "-CAkey",   d + "/ca.key"}}) {
        if (RunProgram(argv, {}, dir / "openssl.log") != 0) {
            std::cerr << "openssl failed\n";
            return;
        }
    }
    ChildProcess server;
    // Goes from this source file up two levels and into tests, so the bench needs the source tree
    // at the path it was compiled from.
    const std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "search_server.py";
    // The user and password must match elk_user and elk_password below.
    server.Start(
        {"python3", script.string(), "--cert", d + "/server.crt", "--key", d + "/server.key",
         "--user", "u", "--password", "p", "--record", "/dev/null", "--port-file", d + "/port"},
        dir / "search.log");
    // The server tells its port through this file; the wait lasts at most 200 times 50 ms, or 10
    // s.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "port"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Settings settings;
    settings.elk_server = "127.0.0.1";
    settings.elk_port = ReadFile(dir / "port");
    settings.elk_user = "u";
    settings.elk_password = "p";
    settings.elk_opensearch = "True";
    // The CA was made a moment ago and no system store knows it, so the client must be given it.
    settings.elk_cafile = d + "/ca.crt";
    NullBuffer discard;
    std::ostream out(&discard);
    auto stores = ConnectStores(settings, out);
    if (!stores) {
        std::cerr << "cannot connect to the search test server\n";
        return;
    }
    const long rssBefore = PeakRssKiB();
    const auto started = Clock::now();
    // Only the elk_ settings were filled in, so the first store is taken to be the search store.
    const LoadResult result = stores->front()->Load(Job(dir / "flows.csv", rows));
    const double seconds = Seconds(started);
    std::printf("OpenSearch path, %d flow rows, test HTTPS server\n", rows);
    std::printf("  %-44s %7.2f s %10.0f documents/s  %s\n", "pump", seconds, rows / seconds,
                result == LoadResult::Loaded ? "loaded" : "FAILED");
    // Bytes per row come from the growth of the peak: 50000 KiB over 1000000 rows prints 51.
    // Earlier benches in the same process may already have raised the peak, so run this one alone
    // for a figure of its own.
    std::printf("  %-44s peak RSS %ld KiB -> %ld KiB, %.0f bytes per row\n", "", rssBefore,
                PeakRssKiB(), (PeakRssKiB() - rssBefore) * 1024.0 / rows);
}

}  // namespace

// The first argument sets the rows. The second picks one bench, \"clickhouse\", \"mariadb\" or
// \"search\"; without it all three run, and with another word none does.
int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::stoi(argv[1]) : 1000000;
    TempDir dir;
    WriteRows(dir / "flows.csv", dir / "flows.tsv", rows);
    std::printf("brick %.0f MB, peak RSS after writing it %ld KiB\n",
                std::filesystem::file_size(dir / "flows.csv") / 1e6, PeakRssKiB());
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "clickhouse") {
        BenchClickHouse(dir, rows);
    }
    if (only.empty() || only == "mariadb") {
        BenchMariaDb(dir, rows);
    }
    if (only.empty() || only == "search") {
        BenchSearch(dir, rows);
    }
}
