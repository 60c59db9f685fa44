// A report over 2,000,000 flow rows, against a baseline measured in the same run: the same
// queries run by clickhouse-client plus the PDF step alone. Also the PDF step with one
// renderer at a time against the parallel one, with a check that both give the same text.
//
//   digestgen_bench [rows]      (default 2000000)
//   DIGESTGEN_BENCH_KEEP=dir    keeps a copy of the report there
#include <orvane/testkit.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "digestgen.h"
#include "harness.h"
#include "servers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The clock is steady, so a change of the system time during a long run can't distort a measured
// interval.
double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

orvane::testkit::RunOptions RunOptions(std::string cwd,
                                       std::vector<std::pair<std::string, std::string>> env,
                                       std::chrono::seconds timeout) {
    orvane::testkit::RunOptions options;
    options.cwd = std::move(cwd);
    options.env = std::move(env);
    options.timeout = timeout;
    return options;
}

// Ends the process with status 1, so no figures are printed after a step that failed.
void Must(bool ok, const std::string& what) {
    if (!ok) {
        std::cerr << "benchmark setup failed: " << what << "\n";
        std::exit(1);
    }
}

// Copies just the page files at the top level of the report. The PDF that the program made stays
// behind, so each timed conversion starts from pages alone.
void CopyPages(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const auto ext = entry.path().extension();
        if (ext == ".html" || ext == ".css" || ext == ".svg") {
            fs::copy_file(entry.path(), to / entry.path().filename());
        }
    }
}

// The final "-" makes pdftotext write to standard output, which RunCommand captures; -layout keeps
// the placement of the text in the comparison.
std::string PdfText(const fs::path& pdf) {
    return orvane::testkit::RunCommand({"pdftotext", "-layout", pdf.string(), "-"}).out;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::stol(argv[1]) : 2000000;
    ::setenv("ORVANE_SIM", ORVANE_SIM_BINARY, 0);
    ::setenv("TZ", "UTC", 1);
    ::tzset();

    pumper::testing::ClickHouseServer db;
    {
        // This run comes before the inserts below, which name ORVANE.FLOWS and ORVANE.EVENTS
        // without creating them.
        pumper::testing::TempDir work, spool;
        pumper::Settings settings;
        settings.ch_server = "127.0.0.1";
        settings.ch_port = std::to_string(db.HttpPort());
        settings.datapath = spool.path().string();
        const auto run = pumper::testing::RunPumpOnce(work, settings);
        Must(run.status == 0, run.out);
    }
    const auto execute = [&](const std::string& sql) {
        const auto client =
            orvane::testkit::RunCommand({"clickhouse-client", "--host", "127.0.0.1", "--port",
                                         std::to_string(db.TcpPort()), "--query", sql},
                                        {}, RunOptions("", {}, std::chrono::seconds(600)));
        Must(client.exit_code == 0, client.err);
    };
    const auto load = Clock::now();
    // Columns are derived from the row number, so their mix is the same from run to run, apart
    // from the dates. Dates go back up to 864000 s, or 10 days: with 2000000 rows, about 1.48
    // million fall in the last 7 days and the rest give the date filter something to drop. In
    // multiIf the first match wins, so row 0, divisible by both 97 and 89, is SCAN_VERTICAL.
    execute(
        "INSERT INTO ORVANE.FLOWS (FLOWID, IP_Version, IP_SRC_FLOWEXPORTER, FLOW_DATE_RECEIVED, "
        "IP_PROTOCOL, FLOW_BYTE_DELTA_COUNT, FLOW_PACKET_DELTA_COUNT, IP_FLOW_DIRECTION, NPAR, "
        "CATEGORY, SRC_PORT, DST_PORT, SRC_ADDRESS, DST_ADDRESS, XINFO, RISK_INDEX, srcPrefix, "
        "dstPrefix, outOfMatrix) SELECT number, 4, concat('10.0.0.', toString(number % 8)), "
        "toDateTime(now() - number % 864000), 'TCP', number % 100000, number % 50, "
        "if(number % 3 = 0, 'FLOW_INTERNAL_TO_INTERNET', 'FLOW_INTERNAL_TO_INTERNAL'), "
        "multiIf(number % 97 = 0, 'SCAN_VERTICAL', number % 89 = 0, 'cryptocurrency', 'https'), "
        "multiIf(number % 7 = 0, 'P2P', number % 11 = 0, 'SOCIAL', 'WEB'), number % 60000, 443, "
        "concat('10.1.', toString(number % 256), '.', toString(number % 253)), "
        "concat('192.0.2.', toString(number % 250)), if(number % 13 = 0, 'TOR', ''), number % 20, "
        "'10.1.0.0/16', 'none', if(number % 5 = 0, 'True', 'False') FROM system.numbers LIMIT " +
        std::to_string(rows));
    // Without a column list the values must follow the column order of EVENTS. Arrays count from
    // 1, hence the + 1. Level and text repeat together: row 4 gives 4 % 3 + 1 = 2, WARNING, and 4
    // % 6 + 1 = 5, an NTP event. The default 100000 events reach back about 28 hours, well inside
    // the 7-day window.
    execute(
        "INSERT INTO ORVANE.EVENTS SELECT number, toDateTime(now() - number % 864000), "
        "['POLICY', 'WARNING', 'ALERT'][number % 3 + 1], 'cat', 'src', "
        "concat(['DNS', 'BLACKLISTED', 'BOGON', 'HORIZONTAL', 'NTP', 'Covert'][number % 6 + 1], "
        "' event ', toString(number)) FROM system.numbers LIMIT " +
        std::to_string(rows / 20));
    std::cout << "loaded " << rows << " flow rows and " << rows / 20 << " events in "
              << Seconds(load) << " s\n";

    auto sim = orvane::testkit::SimServer::Start();
    orvane::testkit::TempDir work;
    const fs::path report = fs::path(work.path()) / "report";

    // The program, whole.
    auto start = Clock::now();
    // The run covers process start, the queries, the sections read from the simulated server and
    // the PDF step. TZ matches the value set for this process, so both sides turn times into the
    // same local text.
    const auto run = orvane::testkit::RunCommand(
        {DIGESTGEN_BINARY,
         "--FS",
         "127.0.0.1",
         "--FP",
         std::to_string(sim.port()),
         "--FU",
         "tester",
         "--FA",
         "secret",
         "--FC",
         sim.ca_file(),
         "--DB",
         "127.0.0.1",
         "--DBPORT",
         std::to_string(db.HttpPort()),
         "--DBU",
         pumper::testing::ClickHouseServer::kUser,
         "--DBP",
         pumper::testing::ClickHouseServer::kPassword,
         "--DA",
         "7",
         "--DI",
         report.string() + "/"},
        {}, RunOptions(work.path(), {{"TZ", "UTC"}}, std::chrono::seconds(1800)));
    // The time is taken before the exit status is checked, and a failed run ends here because the
    // later steps need its pages.
    const double total = Seconds(start);
    Must(run.exit_code == 0, run.out + run.err);

    // The same queries with the stock client, results written to a file as the program does.
    const auto window = digestgen::MakeTimeWindow(std::chrono::system_clock::now(), 7);
    // These must stay in step with the queries that Report issues: the figures, the out-of-matrix
    // section, then the security sections. A query added there and not here would make the
    // baseline too small and the ratio too high.
    std::vector<std::string> queries{
        digestgen::FiguresQuery({}, window.from, window.to),
        digestgen::SectionQuery(digestgen::OutOfMatrixSection(), {}, window.from, window.to)};
    for (const auto& section : digestgen::SecuritySections()) {
        queries.push_back(digestgen::SectionQuery(section, {}, window.from, window.to));
    }
    const std::string sink = work.File("client.tsv");
    start = Clock::now();
    for (const std::string& sql : queries) {
        // The second "sh" fills $0, so "$@" is the client with its arguments. The SQL thus stays
        // one argument and its quotes need no shell escaping. With exec the client replaces the
        // shell, and its own exit status is what gets checked. The redirection empties the sink
        // again for each query.
        const auto client = orvane::testkit::RunCommand(
            {"sh", "-c", "exec \"$@\" > " + sink, "sh", "clickhouse-client", "--host", "127.0.0.1",
             "--port", std::to_string(db.TcpPort()), "--user",
             pumper::testing::ClickHouseServer::kUser, "--password",
             pumper::testing::ClickHouseServer::kPassword, "--query", sql + " FORMAT TSVWithNames"},
            {}, RunOptions("", {}, std::chrono::seconds(600)));
        Must(client.exit_code == 0, client.err);
    }
    const double client_queries = Seconds(start);

    // The PDF step alone, parallel (as the program runs it) and one page at a time.
    const fs::path parallel = fs::path(work.path()) / "pdf-parallel";
    // Separate directories keep the output of the first conversion out of the second one.
    const fs::path serial = fs::path(work.path()) / "pdf-serial";
    CopyPages(report, parallel);
    CopyPages(report, serial);
    std::ostringstream quiet;
    start = Clock::now();
    // ConvertToPdf returns a reason on failure and nothing on success, hence the negation. Its
    // progress lines go to a string stream and stay out of the printed figures.
    Must(!digestgen::ConvertToPdf(parallel, "report_EN.pdf", {}, quiet), "parallel PDF step");
    const double pdf_parallel = Seconds(start);
    start = Clock::now();
    Must(!digestgen::ConvertToPdf(serial, "report_EN.pdf", {.jobs = 1}, quiet), "serial PDF step");
    const double pdf_serial = Seconds(start);
    // Extracted text is compared, not the bytes of the files. The PDF from the whole run is the
    // third party, so a difference between the program and the step run here shows too. The
    // outcome is printed and leaves the exit status at 0.
    const bool same_text =
        PdfText(parallel / "report_EN.pdf") == PdfText(serial / "report_EN.pdf") &&
        PdfText(parallel / "report_EN.pdf") == PdfText(report / "report_EN.pdf");

    // A copy of the report to look at, when asked for.
    if (const char* keep = std::getenv("DIGESTGEN_BENCH_KEEP"); keep != nullptr) {
        // The flags copy subdirectories too and let the same target directory serve for repeated
        // runs.
        fs::copy(report, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // The parallel time goes in because the program converts that way. Reading the simulated
    // server has no counterpart here and counts against the program.
    const double baseline = client_queries + pdf_parallel;
    std::printf("digestgen whole run:               %8.2f s\n", total);
    std::printf("clickhouse-client, same %2zu queries: %8.2f s\n", queries.size(), client_queries);
    std::printf("PDF step alone (parallel):         %8.2f s\n", pdf_parallel);
    // With queries of 4 s and a PDF step of 6 s, a whole run of 13 s gives 13 / 10 = 1.30, just on
    // target. The target is printed and not enforced.
    std::printf("ratio run / (queries + PDF step):  %8.2f   (target <= 1.30)\n", total / baseline);
    std::printf(
        "PDF step one page at a time:       %8.2f s  (parallel is %.2fx faster; same text: %s)\n",
        pdf_serial, pdf_serial / pdf_parallel, same_text ? "yes" : "NO");
    return 0;
}
