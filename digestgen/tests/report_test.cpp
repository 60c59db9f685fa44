// Whole runs of the program against a real ClickHouse loaded by the pump and the simulated
// Orvane server, the PDF included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvane/testkit.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "brick_files.h"
#include "harness.h"
#include "servers.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;
using pumper::BrickKind;
using pumper::testing::Cells;
using pumper::testing::ClickHouseCluster;
using pumper::testing::ClickHouseServer;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened gives an empty string, so a missing page shows up as a failed text
// match in the caller.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts line breaks, not CSV records: a header and 60 rows give 61. A quoted field holding a line
// break would add to the count, and a missing file gives 0.
std::size_t LineCount(const fs::path& path) {
    const std::string text = Read(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// "dd/mm/yyyy hh:mm:ss" of a moment this far before now, as the server writes bricks (UTC here).
std::string BrickTime(std::chrono::seconds ago) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &utc);
    return text;
}

// One matrix element whose key carries its number. Without `with_rule` the RULE key is missing
// altogether, not empty, which is the case the page has to show as "None".
std::string MatrixEntry(int i, int hits, bool with_rule) {
    std::string json =
        "{\"FlowMatrixEntry" + std::to_string(i) +
        "\": {\"srcZone\": \"IN\", \"dstZone\": \"DC\", \"srcSubnet\": \"10.1.0.0\", "
        "\"srcNetmask\": 16, \"dstSubnet\": \"10.2.0.0\", \"dstNetmask\": 24, "
        "\"srcDescr\": \"Office\", \"dstDescr\": \"Servers\", \"FlowDirection\": "
        "\"FLOW_INTERNAL_TO_INTERNAL\", \"ipProtocol\": \"TCP\", \"dstPort\": 443, "
        "\"NPAR\": \"https\", \"hits\": " +
        std::to_string(hits) +
        ", \"bytes\": 2048, \"packets\": 4, \"FirstSeen\": \"f\", \"LastSeen\": "
        "\"l\", \"action\": 0, \"trafficCategory\": \"WEB\", \"risklevel\": \"low\", "
        "\"risktype\": \"\", \"classification\": \"Allowed\"";
    if (with_rule) {
        json += ", \"RULE\": \"R1\"";
    }
    return json + "}}";
}

// Collects brick rows in memory before they are loaded. The two counters run on across calls, so
// every row gets its own number even when several groups share the same cells.
struct Rows {
    std::vector<std::vector<std::string>> flows, events;
    int flow_number = 0, event_number = 0;

    // Row i is `ago` + i * `step` old.
    void Flows(int count, Cells cells, std::chrono::seconds ago = std::chrono::hours(1),
               std::chrono::seconds step = std::chrono::seconds(1)) {
        for (int i = 0; i < count; ++i, ++flow_number) {
            // Defaults come first and the caller's cells overwrite them, so a group can set its
            // own risk index, matrix flag or even its date.
            Cells row{{"RISK_INDEX", "0"},
                      {"outOfMatrix", "False"},
                      {"FLOW_DATE_RECEIVED", BrickTime(ago + i * step)}};
            for (const auto& [k, v] : cells) {
                row[k] = v;
            }
            flows.push_back(pumper::testing::MakeRow(BrickKind::Flows, flow_number, row));
        }
    }
    void Events(int count, const std::string& level, const std::string& message,
                std::chrono::seconds step = std::chrono::seconds(1)) {
        // Events start 30 minutes back and grow older by `step`. The index appended to the message
        // restarts at 0 for each call, while EVENTID does not.
        for (int i = 0; i < count; ++i, ++event_number) {
            events.push_back(pumper::testing::MakeRow(
                BrickKind::Notifications, event_number,
                {{"EVENTID", std::to_string(event_number)},
                 {"TIMESTAMP", BrickTime(std::chrono::minutes(30) + i * step)},
                 {"LEVEL", level},
                 {"MESSAGE", message + " " + std::to_string(i)}}));
        }
    }
};

const Cells kInternet{{"IP_FLOW_DIRECTION", "FLOW_INTERNAL_TO_INTERNET"}};

Cells With(Cells cells, const Cells& more) {
    // insert leaves keys that are already present alone, so on a clash the value in `cells` wins
    // over the one in `more`.
    cells.insert(more.begin(), more.end());
    return cells;
}

// Creates the tables with the pump and loads the rows through it, in bricks of at most
// `per_brick` rows; with a cluster, into its shards.
void LoadWithPump(const ClickHouseServer& server, const Rows& rows,
                  const ClickHouseCluster* cluster = nullptr, std::size_t per_brick = 1000000) {
    // The pump gets one directory to work in and another as the spool it reads bricks from. Both
    // go away when this function returns, after the rows are in the server.
    pumper::testing::TempDir work, spool;
    pumper::Settings settings;
    settings.ch_server = "127.0.0.1";
    settings.ch_port = std::to_string(server.HttpPort());
    // The pump connects to this server in either case; with a cluster it also learns the cluster's
    // name and the addresses of its shards.
    if (cluster != nullptr) {
        settings.ch_cluster = ClickHouseCluster::kName;
        settings.ch_shards = cluster->HttpAddresses();
    }
    settings.datapath = spool.path().string();
    const auto bricks = [&](const char* prefix, BrickKind kind, const auto& all) {
        // Each brick takes the rows from `first` up to `per_brick` further, clipped at the end.
        // 550 flows at 40 a brick become flow_0.csv to flow_13.csv, the last with 30 rows. An
        // empty list writes no brick.
        for (std::size_t first = 0, n = 0; first < all.size(); first += per_brick, ++n) {
            const std::vector<std::vector<std::string>> part(
                all.begin() + static_cast<std::ptrdiff_t>(first),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), first + per_brick)));
            pumper::testing::DueBrick(spool / (prefix + std::to_string(n) + ".csv"), kind, part);
        }
    };
    bricks("flow_", BrickKind::Flows, rows.flows);
    bricks("notify_", BrickKind::Notifications, rows.events);
    const auto run = pumper::testing::RunPumpOnce(work, settings);
    // A failed ASSERT returns from this helper only; the failure is recorded, but the caller
    // carries on.
    ASSERT_EQ(run.status, 0) << run.out;
    // The output is searched as well as the status, so a brick or table the pump complains about
    // fails here and not later as a puzzling count.
    ASSERT_THAT(run.out, Not(HasSubstr("cannot load"))) << run.out;
    ASSERT_THAT(run.out, Not(HasSubstr("can't create"))) << run.out;
}

// What one run of the program left: its exit status, both output streams in one string and the
// report directory. The status stays -1 until a run has filled it in.
struct RunResult {
    int status = -1;
    std::string out;
    fs::path dir;
};

// Runs the real program against two database servers shared by the whole suite, one loaded and one
// with empty tables. Only the working directory is new for each test, so tests must not change
// what the servers hold.
class ReportRun : public ::testing::Test {
  protected:
    // Runs once per suite. ReportFailure inherits it, so that suite starts its own servers after
    // this one's were torn down. The time zone is set first because bricks carry UTC times.
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Leaves the pointers null, which SetUp takes as the sign to skip every test.
        if (!ClickHouseServer::Available() || std::getenv("DIGESTGEN") == nullptr) {
            return;
        }
        files = std::make_unique<pumper::testing::TempDir>();
        std::string matrix = "[";
        // 55 entries exceed the 50 shown on the page, while the CSV keeps them all. Entry 3 has
        // the most hits and no rule, so it is sure to be on the page and shows how a missing rule
        // is printed.
        for (int i = 0; i < 55; ++i) {
            matrix += (i ? ", " : "") + MatrixEntry(i, i == 3 ? 9999 : i, i != 3);
        }
        pumper::testing::WriteFile(*files / "matrix.json", matrix + "]");
        pumper::testing::WriteFile(*files / "bad.json", "this is not json {");

        loaded = std::make_unique<ClickHouseServer>();
        empty = std::make_unique<ClickHouseServer>();
        Rows rows;
        // The addresses, ports and byte count are fixed so that the test can find them again both
        // raw in the CSV and formatted on the page.
        const Cells tor = With(kInternet, {{"XINFO", "TOR exit node"},
                                           {"IP_Version", "4"},
                                           {"SRC_ADDRESS", "10.1.1.1"},
                                           {"SRC_PORT", "50000"},
                                           {"DST_ADDRESS", "192.0.2.7"},
                                           {"DST_PORT", "443"},
                                           {"FLOW_BYTE_DELTA_COUNT", "10752"}});
        // Of these three groups only the first belongs in the TOR section: 60 rows, over the limit
        // of 50. The second is older than the one day asked for, and the third stays inside the
        // network.
        rows.Flows(60, tor);
        rows.Flows(5, tor, std::chrono::hours(72));  // outside the window
        rows.Flows(3, {{"XINFO", "TOR"}, {"IP_FLOW_DIRECTION", "FLOW_INTERNAL_TO_INTERNAL"}});
        // 50 rows with 11 packets are listed and 4 rows with 10 are not, so the limit lies between
        // them. Exactly 50 listed rows must not be cut.
        rows.Flows(50, With(kInternet, {{"CATEGORY", "P2P"}, {"FLOW_PACKET_DELTA_COUNT", "11"}}));
        rows.Flows(4, With(kInternet, {{"CATEGORY", "P2P"}, {"FLOW_PACKET_DELTA_COUNT", "10"}}));
        // One row more than the limit of 50, the smallest number that must produce a separate top
        // file.
        rows.Flows(51, {{"NPAR", "SCAN_VERTICAL"}});
        rows.Flows(51, With(kInternet, {{"NPAR", "cryptocurrency-mining"}}));
        // A risk index of 11 is listed and 10 is not, which gives highrisk.csv three rows and a
        // header.
        rows.Flows(3, With(kInternet, {{"RISK_INDEX", "11"}}));
        rows.Flows(2, With(kInternet, {{"RISK_INDEX", "10"}}));
        rows.Flows(2, With(kInternet, {{"CATEGORY", "SOCIAL"}}));
        // Four out-of-matrix flows in the window and two before it, so that the two totals on the
        // index differ: 4 and 6.
        rows.Flows(4, {{"outOfMatrix", "True"}});
        rows.Flows(2, {{"outOfMatrix", "True"}}, std::chrono::hours(72));
        // Plain flows fill the totals up to round numbers. With the 73 below there are 480 flows
        // in all, of which 5, 2 and 73 are too old, leaving 400 in the window.
        rows.Flows(170, {});
        rows.Flows(73, {}, std::chrono::hours(72));
        // 60 blacklist events are cut to a top 50, while the 50 horizontal scans after them just
        // fit.
        rows.Events(60, "WARNING", "Address BLACKLISTED");
        rows.Events(50, "ALERT", "HORIZONTAL scan of port 22");
        rows.Events(1, "ALERT", "Covert channel suspected");
        rows.Events(2, "POLICY", "DNS query to unlisted server");
        // BGP is absent from the list, so its section has to come out with a header-only CSV and
        // the notice that there is no data.
        for (const char* word : {"NTP", "SNMP", "VPN", "TUNNEL", "SDN", "VTEP"}) {
            rows.Events(1, "POLICY", std::string(word) + " outside policy");
        }
        rows.Events(1, "ALERT", "BOGON source");
        LoadWithPump(*loaded, rows);
        // No bricks are written for this one, yet the pump still runs, because it is the pump that
        // creates the tables the report queries.
        LoadWithPump(*empty, {});
        // Moved only now that loading, which reads `rows` by reference, is done. The cluster test
        // starts from this copy.
        stored = std::make_unique<Rows>(std::move(rows));
    }
    // Resetting the pointers stops the servers and leaves them null again, the state that
    // SetUpTestSuite of the next suite starts from.
    static void TearDownTestSuite() {
        loaded.reset();
        empty.reset();
        files.reset();
        stored.reset();
    }
    void SetUp() override {
        // A null `loaded` means that SetUpTestSuite found no server or no program to run.
        if (!loaded) {
            GTEST_SKIP() << "clickhouse-server or the digestgen binary is not available";
        }
    }

    static orvane::testkit::SimServer StartSim(std::vector<std::string> extra) {
        orvane::testkit::SimServer::Options options;
        options.extra_args = std::move(extra);
        return orvane::testkit::SimServer::Start(options);
    }

    // Builds a complete command line and runs the program to its end. `db_port`, when given,
    // replaces the port of `db`, which lets a test point the program at a port where nothing
    // listens.
    RunResult Report(const orvane::testkit::SimServer& sim, const ClickHouseServer& db,
                     std::vector<std::string> extra = {}, const std::string& db_port = "") {
        RunResult run;
        // The same path for each call within a test, so a second run meets the report of the first
        // one.
        run.dir = fs::path(work.path()) / "report";
        std::vector<std::string> argv{std::getenv("DIGESTGEN"),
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
                                      db_port.empty() ? std::to_string(db.HttpPort()) : db_port,
                                      "--DBU",
                                      ClickHouseServer::kUser,
                                      "--DBP",
                                      ClickHouseServer::kPassword,
                                      "--DA",
                                      "1",
                                      "--DI",
                                      run.dir.string() + "/"};
        // Appended last, so an option repeated in `extra` takes precedence over the value given
        // above.
        argv.insert(argv.end(), extra.begin(), extra.end());
        orvane::testkit::RunOptions options;
        options.cwd = work.path();
        // The program must read times in the zone the bricks were written in, or rows near the
        // edge of the window would fall on the wrong side.
        options.env = {{"TZ", "UTC"}};
        // Rendering two dozen pages can take minutes on a machine busy with other builds.
        options.timeout = std::chrono::seconds(600);
        const auto result = orvane::testkit::RunCommand(argv, {}, options);
        run.status = result.exit_code;
        // Standard error follows all of standard output, so the order of lines can be checked
        // within one stream but not between the two.
        run.out = result.out + result.err;
        return run;
    }

    static std::unique_ptr<ClickHouseServer> loaded, empty;
    static std::unique_ptr<pumper::testing::TempDir> files;
    static std::unique_ptr<Rows> stored;  // what `loaded` holds
    orvane::testkit::TempDir work;
};
std::unique_ptr<ClickHouseServer> ReportRun::loaded, ReportRun::empty;
std::unique_ptr<pumper::testing::TempDir> ReportRun::files;
std::unique_ptr<Rows> ReportRun::stored;

// (page, title) of every index link, in order.
std::vector<std::pair<std::string, std::string>> IndexLinks(const std::string& index) {
    // Takes only links that fill a whole list item, so the link to the PDF, which has another
    // form, is not counted among the sections.
    static const std::regex link(R"re(<li><a href="([^"]+)">([^<]+)</a></li>)re");
    std::vector<std::pair<std::string, std::string>> links;
    for (auto it = std::sregex_iterator(index.begin(), index.end(), link);
         it != std::sregex_iterator(); ++it) {
        links.emplace_back((*it)[1], (*it)[2]);
    }
    return links;
}

using Links = std::vector<std::pair<std::string, std::string>>;

// A section with more than 50 rows carries "(TOP 50)" in its title: 60 TOR flows, 51 vertical
// scans, 60 blacklist events, 51 mining flows and 55 matrix entries. Pages 25 and 26 also change
// their file names to "-top". P2P and horizontal scans, with exactly 50, keep the plain form.
const Links kLoadedLinks = {
    {"01-internal-networks.html", "Internal Networks usage by hits"},
    {"02-flow-exporters-traffic.html", "Flow Exporters usage by IPv4 Traffic"},
    {"03-flow-exporters-origin.html", "Flow Exporters usage by Exporter"},
    {"04-flowmatrix.html", "Network Flow Matrix (TOP 50)"},
    {"05-oom.html", "Out of Matrix Flows"},
    {"11-tor.html", "Possible TOR Connections (TOP 50)"},
    {"12-p2p.html", "Possible P2P Connections"},
    {"13-covert.html", "Possible Covert Channels"},
    {"14-scans-vertical.html", "VERTICAL SCANS (TOP 50)"},
    {"15-scans-horizontal.html", "HORIZONTAL SCANS"},
    {"16-policy-dns.html", "DNS POLICY VIOLATIONS"},
    {"17-policy-ntp.html", "NTP POLICY VIOLATIONS"},
    {"18-policy-bgp.html", "BGP POLICY VIOLATIONS"},
    {"19-policy-snmp.html", "SNMP POLICY VIOLATIONS"},
    {"20-policy-vpn.html", "VPN POLICY VIOLATIONS"},
    {"21-policy-tunnel.html", "TUNNEL POLICY VIOLATIONS"},
    {"22-policy-sdn-controllers.html", "SDN/CONTROLLER POLICY VIOLATIONS"},
    {"23-policy-sdn-vtep.html", "SDN/VTEP POLICY VIOLATIONS"},
    {"24-bogons.html", "BOGON NETWORKS"},
    {"25-blacklisted-top.html", "BAD IP ADDRESS/NETWORKS (TOP 50)"},
    {"26-cryptocurrencies-top.html", "Possible CryptoCurrencies Connections (TOP 50)"},
    {"27-high-risk.html", "High Risk Index to/from INTERNET"},
    {"28-social.html", "Possible Social Network Connections"},
};

TEST_F(ReportRun, LoadedStoreGivesEverySectionItsPageCsvLinkAndPdfPage) {
    // The simulated server answers the matrix request with the 55 entries written in
    // SetUpTestSuite.
    const auto sim = StartSim({"--reply", "GET /flowmatrix=" + (*files / "matrix.json").string()});
    const RunResult run = Report(sim, *loaded);
    ASSERT_EQ(run.status, 0) << run.out;

    // Progress in run order.
    std::vector<std::string> expected{"Parsing configuration from commandline",
                                      "Querying data on  Clickhouse server: 127.0.0.1:8123",
                                      "Will create report into: " + run.dir.string() + "/"};
    for (const auto& [page, title] : kLoadedLinks) {
        // Progress lines show the title without " (TOP 50)", since the number of rows is not part
        // of them. The matrix page is the exception and keeps its full title.
        const auto top = title.find(" (TOP 50)");
        expected.push_back("Processing: " + (top == std::string::npos || page.starts_with("04")
                                                 ? title
                                                 : title.substr(0, top)));
    }
    expected.push_back("Converting to PDF ...");
    expected.push_back("Rendering 00-index.html.trimmed");
    // Each search begins where the previous line was found, so a line that was printed too early
    // counts as missing.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const auto found = run.out.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                            << run.out;
        at = found;
    }
    EXPECT_THAT(run.out, HasSubstr("Conversion done\n"));

    // Exactly the report: no trimmed copies, no single-page PDFs left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> wanted{".digestgen-report", "00-index.html", "csvdata",
                                    "orvanetm.svg",      "report_EN.pdf", "stylesheet.css"};
    for (const auto& link : kLoadedLinks) {
        wanted.push_back(link.first);
    }
    std::sort(wanted.begin(), wanted.end());
    // Comparing the whole sorted list catches files left over as well as files missing.
    EXPECT_EQ(names, wanted);

    const std::string index = Read(run.dir / "00-index.html");
    const Links links = IndexLinks(index);
    EXPECT_EQ(links, kLoadedLinks);
    // The heading divides the index: general pages such as 05 come before it and security pages
    // from 11 on come after it.
    const auto security =
        index.find("<H2 style=\"text-align: center;\">Security related information</H2>");
    ASSERT_NE(security, std::string::npos);
    EXPECT_LT(index.find("05-oom.html"), security);
    EXPECT_GT(index.find("11-tor.html"), security);
    // The ratios follow from the counts: 6 of 480 flows is 1.25%, and 4 of 400 in the window is
    // 1%.
    EXPECT_THAT(index, HasSubstr("<b>Total Flows received: 480</b><br>"));
    EXPECT_THAT(index, HasSubstr("<b>Total Flows for timelapse: 400</b><br>"));
    EXPECT_THAT(index, HasSubstr("<b>Total Out of Matrix flows: 6</b><br>"));
    EXPECT_THAT(index, HasSubstr("<b>Total Out of Matrix flows for timelapse: 4</b><br>"));
    EXPECT_THAT(index, HasSubstr("<b>Ratio of OOM Flows against Total Flows: 1.25%</b><br>"));
    EXPECT_THAT(index,
                HasSubstr("<b>Ratio of OOM Flows against Total Flows for timelapse: 1%</b><br>"));
    EXPECT_THAT(index, HasSubstr("<a href=\"report_EN.pdf\">"));

    // 50 rows stay whole, 51 are cut; full CSVs keep every row.
    struct CsvCase {
        const char* name;
        std::size_t lines;  // header included; 0: must not exist
    };
    // The line counts are the rows loaded for a section plus one header line: 60 TOR flows give
    // 61, 50 P2P flows give 51, and no BGP event gives 1. A top file has 51 lines at most.
    for (const CsvCase& c : {CsvCase{"tor.csv", 61},
                             {"tor-top50.csv", 51},
                             {"p2p.csv", 51},
                             {"p2p-top50.csv", 0},
                             {"covert-channels.csv", 2},
                             {"scans-vertical.csv", 52},
                             {"scans-vertical-top50.csv", 51},
                             {"scans-horizontal.csv", 51},
                             {"scans-horizontal-top50.csv", 0},
                             {"policy-dns.csv", 3},
                             {"policy-bgp.csv", 1},
                             {"badip.csv", 61},
                             {"badip-top50.csv", 51},
                             {"cryptocurrencies.csv", 52},
                             {"cryptocurrencies-top50.csv", 51},
                             {"highrisk.csv", 4},
                             {"social.csv", 3},
                             {"oom.csv", 5},
                             {"oom-top50.csv", 0},
                             {"flowmatrix.csv", 56},
                             {"internal_networks.csv", 0},
                             {"flow-exporters-traffic.csv", 0},
                             {"flow-exporters.csv", 0}}) {
        const fs::path path = run.dir / "csvdata" / c.name;
        // Zero has two readings here. A file with "top" in its name must not exist, because its
        // section was not cut; any other file must exist and hold more than its header, as its
        // exact length is not fixed.
        if (c.lines == 0 && std::string_view(c.name).find("top") != std::string_view::npos) {
            EXPECT_FALSE(fs::exists(path)) << c.name;
        } else if (c.lines == 0) {
            EXPECT_GT(LineCount(path), 1u) << c.name;
        } else {
            EXPECT_EQ(LineCount(path), c.lines) << c.name;
        }
    }

    // The CSV keeps the raw columns, the page shows the flow view.
    const std::string tor_csv = Read(run.dir / "csvdata" / "tor.csv");
    // The header is checked in full because the CSV promises these columns in this order; the
    // cells searched for below depend on it.
    EXPECT_TRUE(tor_csv.starts_with(
        "FLOW_DATE_RECEIVED,IP_Version,IP_SRC_FLOWEXPORTER,IP_PROTOCOL,FLOW_BYTE_DELTA_COUNT,"
        "FLOW_PACKET_DELTA_COUNT,IP_FLOW_DIRECTION,NPAR,CATEGORY,SRC_ADDRESS,SRC_PORT,DST_ADDRESS,"
        "DST_PORT,srcPrefix,dstPrefix\n"));
    EXPECT_THAT(tor_csv, HasSubstr(",4,"));
    EXPECT_THAT(tor_csv, HasSubstr(",10752,"));
    EXPECT_THAT(tor_csv, HasSubstr(",10.1.1.1,50000,192.0.2.7,443,"));
    const std::string tor_page = Read(run.dir / "11-tor.html");
    EXPECT_THAT(tor_page, HasSubstr("<th>Timestamp</th>"));
    EXPECT_THAT(tor_page, HasSubstr("<td>IPv4</td>"));
    // 10752 bytes divided by 1024 is 10.5. Address and port, two columns in the CSV, share one
    // cell on the page.
    EXPECT_THAT(tor_page, HasSubstr("<td>10.5 KBytes</td>"));
    EXPECT_THAT(tor_page, HasSubstr("<td>10.1.1.1/50000</td>"));
    EXPECT_THAT(tor_page, HasSubstr("<td>192.0.2.7/443</td>"));
    // Row numbers start at 0, so 50 rows end at 49 and a row 50 would mean the page was not cut.
    EXPECT_THAT(tor_page, HasSubstr("<th>49</th>"));
    EXPECT_THAT(tor_page, Not(HasSubstr("<th>50</th>")));
    // Newest first: the first data row of the top file is the newest in-window TOR row.
    const std::string top = Read(run.dir / "csvdata" / "tor-top50.csv");
    // Skips the header line and takes 19 characters, the length of a date and time down to the
    // second, which is the first column.
    const std::string first = top.substr(top.find('\n') + 1, 19);
    EXPECT_EQ(first, tor_csv.substr(tor_csv.find('\n') + 1, 19));
    // Searching back from before the final line break finds the start of the last row, whose time
    // must not be later than that of the first.
    EXPECT_GE(first, top.substr(top.rfind('\n', top.size() - 2) + 1, 19));

    EXPECT_THAT(Read(run.dir / "18-policy-bgp.html"),
                HasSubstr("<br><p><b>*** NO DATA AVAILABLE FOR THE SELECTED TIMELAPSE<b></p>"));
    const std::string matrix = Read(run.dir / "04-flowmatrix.html");
    // Entry 3 of the matrix: 9999 hits, and 2048 bytes shown as 2.0 KBytes. The "None" checked
    // next is its missing rule.
    EXPECT_THAT(matrix, HasSubstr("<td>9999</td>\n      <td>2.0 KBytes</td>"));
    EXPECT_THAT(matrix, HasSubstr("<td>None</td>"));
    EXPECT_THAT(matrix, HasSubstr("<td>TCP/443</td>"));
    EXPECT_THAT(Read(run.dir / "05-oom.html"), HasSubstr("<th>Bytes</th>"));

    // One PDF of every page, in page order.
    const auto info =
        orvane::testkit::RunCommand({"pdfinfo", (run.dir / "report_EN.pdf").string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info.out, pages, std::regex(R"(Pages:\s+(\d+))")));
    // The index and 23 sections make at least 24 pages. The bound is open upwards because a long
    // table can run over several sheets.
    EXPECT_GE(std::stoi(pages[1]), 24);
    const auto text = orvane::testkit::RunCommand(
        {"pdftotext", "-layout", (run.dir / "report_EN.pdf").string(), "-"});
    ASSERT_EQ(text.exit_code, 0);
    std::size_t previous = 0;
    for (const auto& [page, title] : kLoadedLinks) {
        const auto found = text.out.find(title, previous);
        EXPECT_NE(found, std::string::npos) << title;
        // A title that is not found leaves the position where it was, so one miss does not make
        // all later titles fail too.
        previous = found == std::string::npos ? previous : found;
    }
    EXPECT_THAT(text.out, HasSubstr("IP Network Assessment"));
    // The index names the PDF, but the line is trimmed before rendering and must not appear in the
    // PDF itself.
    EXPECT_THAT(text.out, Not(HasSubstr("report_EN.pdf")));
}

TEST_F(ReportRun, EmptyStoreInItalianGivesZeroRatiosAndNoDataPages) {
    const auto sim = StartSim({});
    // With no flows at all both ratios have a zero total to divide by; the page must print 0% for
    // them.
    const RunResult run = Report(sim, *empty, {"--LA", "IT"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string index = Read(run.dir / "00-index.html");
    EXPECT_THAT(index, HasSubstr("<p><b>Considerazioni generali sul traffico osservato</b></p>"));
    EXPECT_THAT(index, HasSubstr("<b>Totale Flussi ricevuti: 0</b><br>"));
    EXPECT_THAT(index, HasSubstr("<b>Rapporto Flussi fuori matrice sul totale: 0%</b><br>"));
    EXPECT_THAT(index, HasSubstr("<a href=\"report_IT.pdf\">"));
    // A section without rows keeps its page and its link, so the number of links is the same as
    // for the loaded store.
    EXPECT_EQ(IndexLinks(index).size(), 23u);
    // Page 25 has its plain name here, since without rows there is nothing to cut to a top 50.
    for (const char* page :
         {"05-oom.html", "11-tor.html", "18-policy-bgp.html", "25-blacklisted.html"}) {
        EXPECT_THAT(Read(run.dir / page),
                    HasSubstr("<br><p><b>*** NON CI SONO DATI DISPONIBILI PER LA FINESTRA "
                              "TEMPORALE SELEZIONATA<b></p>"))
            << page;
    }
    EXPECT_THAT(Read(run.dir / "13-covert.html"), HasSubstr("Descrizione"));
    // The header is written even when the query returns no rows, so the file still tells which
    // columns it would have.
    EXPECT_EQ(Read(run.dir / "csvdata" / "policy-dns.csv"),
              "TIMESTAMP,LEVEL,CATEGORY,SOURCE,MESSAGE\n");
    EXPECT_TRUE(fs::exists(run.dir / "report_IT.pdf"));
    EXPECT_FALSE(fs::exists(run.dir / "report_EN.pdf"));

    // A second run replaces the earlier report.
    const RunResult again = Report(sim, *empty, {"--LA", "EN"});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(fs::exists(run.dir / "report_EN.pdf"));
    EXPECT_FALSE(fs::exists(run.dir / "report_IT.pdf"));
}

// Every file of a report but the PDF, by its path in the report, with the line that shows the
// time of the run left out.
std::map<std::string, std::string> ReportFiles(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Directories have no text to compare, and PDFs are skipped.
        if (!entry.is_regular_file() || entry.path().extension() == ".pdf") {
            continue;
        }
        std::istringstream in(Read(entry.path()));
        std::string text, line;
        while (std::getline(in, line)) {
            if (!line.starts_with("<p><strong><b>Timelapse for report:")) {
                // Every line is given a line break again, even a last one that had none; as both
                // reports are read this way, the comparison stays fair.
                text += line + "\n";
            }
        }
        files[fs::relative(entry.path(), dir).string()] = text;
    }
    return files;
}

// The same bricks loaded by the pump into one server and into two shards: read through the
// Distributed tables, the report is the single server's, byte for byte but for the time of the run.
// Rows of equal time fill the top 50 of two sections, so the order of ties is put to the test.
TEST_F(ReportRun, ClusterGivesTheSingleServerReport) {
    // A copy, because `stored` describes the shared server and must not gain the rows added here.
    Rows rows = *stored;
    // A step of zero gives the 70 flows the same age. With the 2 stored social flows there are 72,
    // so not all of the tied rows can fit into 50 places, and both setups must choose the same
    // ones.
    rows.Flows(70, With(kInternet, {{"CATEGORY", "SOCIAL"}}), std::chrono::hours(2),
               std::chrono::seconds(0));
    rows.Events(70, "WARNING", "Address BLACKLISTED", std::chrono::seconds(0));
    ClickHouseServer single_server;
    // Small bricks give the pump many pieces to spread: 550 flows make 14 bricks and 190 events
    // make 5. The single server gets the same bricks, so only the storage differs.
    LoadWithPump(single_server, rows, nullptr, 40);
    ClickHouseCluster cluster;
    LoadWithPump(cluster.Shard(0), rows, &cluster, 40);
    // Reads each shard's own tables. Both must hold rows, or the report could be right without
    // reading the other shard, and the sum shows that no row was lost or stored twice.
    for (const char* table : {"FLOWS", "EVENTS"}) {
        const std::string local = std::string("SELECT count() FROM ORVANE.") + table;
        const std::size_t first = std::stoul(cluster.Shard(0).Query(local)[0][0]);
        const std::size_t second = std::stoul(cluster.Shard(1).Query(local)[0][0]);
        EXPECT_GT(first, 0u) << table;
        EXPECT_GT(second, 0u) << table;
        EXPECT_EQ(first + second,
                  std::string_view(table) == "FLOWS" ? rows.flows.size() : rows.events.size());
    }

    const auto sim = StartSim({"--reply", "GET /flowmatrix=" + (*files / "matrix.json").string()});
    const RunResult single = Report(sim, single_server);
    ASSERT_EQ(single.status, 0) << single.out;
    // The files are read into memory before the directory is removed, because the second run
    // writes to the same path.
    const auto expected = ReportFiles(single.dir);
    fs::remove_all(single.dir);
    // Shard 0 alone is contacted; the cluster option is what makes the queries reach the rows of
    // shard 1.
    const RunResult clustered = Report(sim, cluster.Shard(0), {"--DBC", ClickHouseCluster::kName});
    ASSERT_EQ(clustered.status, 0) << clustered.out;
    const auto got = ReportFiles(clustered.dir);
    // Guards against two nearly empty reports passing as equal: 23 section pages, the index and
    // the CSV files come to more than 40.
    ASSERT_GT(expected.size(), 40u);
    // Equal counts, together with finding every expected name below, mean that the two reports
    // have the same set of files.
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, text] : expected) {
        const auto found = got.find(name);
        ASSERT_NE(found, got.end()) << name;
        // Wrapped in EXPECT_TRUE so that a failure prints the name of the file and not two whole
        // pages.
        EXPECT_TRUE(found->second == text) << name << " differs";
    }
}

// One way for a run to fail, with the message and exit status it must end with.
struct FailureCase {
    const char* name;
    std::vector<std::string> sim_args;  // {"bad.json"} stands for a reply that is not JSON
    // Replaces the database port by a free one on which nothing answers.
    bool unreachable_store;
    std::vector<std::string> options;  // appended to the command line, overriding earlier ones
    const char* message;
    int status;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by its name
// instead of as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the servers and helpers of ReportRun with a parameter. ReportRun already derives from
// Test, so only the parameter interface is added, not TestWithParam.
class ReportFailure : public ReportRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReportFailure, EndsWithItsMessageAndStatus) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args = c.sim_args;
    for (std::string& a : args) {
        // The case table is built before SetUpTestSuite has made the temporary directory, so the
        // real path can be filled in only here.
        if (a == "bad.json") {
            a = "GET /flowmatrix=" + (*files / "bad.json").string();
        }
    }
    const auto sim = StartSim(args);
    const RunResult run =
        Report(sim, *empty, c.options,
               c.unreachable_store ? std::to_string(orvane::testkit::FreeLoopbackPort()) : "");
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.message));
    // No failed run may leave a PDF that could be taken for a finished report.
    EXPECT_FALSE(fs::exists(run.dir / "report_EN.pdf"));
}

// Status 1 goes with internal networks that cannot be fetched, 2 with a bad matrix or a store that
// cannot be reached, and 3 with a store that answers but rejects the login or the cluster. Names
// ending in ".invalid" are reserved and never resolve. Messages that end in a line break are
// compared to the end of their line; the refused login is matched by its beginning only, as the
// server's own text follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportFailure,
    ::testing::Values(
        FailureCase{"RefusedLogin",
                    {"--fault", "refuse-login"},
                    false,
                    {},
                    "Can't retrieve Internal Networks\n",
                    1},
        FailureCase{"ServerNameUnresolvable",
                    {},
                    false,
                    {"--FS", "orvane-server.invalid"},
                    "Can't retrieve Internal Networks\n",
                    1},
        FailureCase{"MatrixNotJson",
                    {"--reply", "bad.json"},
                    false,
                    {},
                    "Couldn't retrieve flow matrix\n",
                    2},
        FailureCase{"StoreUnreachable",
                    {},
                    true,
                    {},
                    "Can't connect to ClickHouse server at: 127.0.0.1\n",
                    2},
        FailureCase{
            "StoreRefusesLogin", {}, false, {"--DBP", "wrong"}, "ClickHouse query failed: ", 3},
        FailureCase{"UnknownCluster",
                    {},
                    false,
                    {"--DBC", "no_such_cluster"},
                    "ClickHouse cluster not defined on the server: no_such_cluster\n",
                    3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace digestgen
