/*
 * Runs the pump against a Python search server over TLS and checks what the server recorded and
 * what the pump printed. A test starts the server, puts a brick into the spool, runs the pump with
 * matching settings, and reads the record file. The server has to start first, because the
 * settings copy the port it reported. Documents can be read as they arrived or as the store ends
 * up after replacements and deletions, and the fault tests rest on that difference. Certificates
 * are made once per suite; directories, server and port belong to a single test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Certificates made for this run: a CA, a server certificate it signed, and a stranger CA.
class Certificates {
  public:
    Certificates() {
        // RunProgram gives -1 when openssl cannot be started or dies by a signal, so this throws
        // for those cases as well as for a failing exit status. The runs append to one log.
        const auto run = [this](std::vector<std::string> argv) {
            if (RunProgram(argv, {}, dir / "openssl.log") != 0) {
                throw std::runtime_error("openssl failed");
            }
        };
        const std::string d = dir.path().string();
        // Both authorities get the same subject name and differ in their keys, so a server
        // certificate checked against the wrong one cannot be told apart by the issuer's name
        // alone.
        for (const char* ca : {"ca", "other"}) {
            run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 d + "/" + ca + ".key", "-out", d + "/" + ca + ".crt", "-days", "2", "-subj",
                 "/CN=Test CA"});
        }
        run({"openssl",  "req",
             "-x509",    "-newkey",
             "rsa:2048", "-nodes",
             "-keyout",  d + "/server.key",
             "-out",     d + "/server.crt",
             "-days",    "2",
             "-subj",    "/CN=localhost",
             "-addext",  "subjectAltName=DNS:localhost,IP:127.0.0.1",
             "-addext",  "basicConstraints=critical,CA:FALSE",
             "-addext",  "extendedKeyUsage=serverAuth",
             "-CA",      d + "/ca.crt",
             "-CAkey",   d + "/ca.key"});
        // Signed by the same CA, naming the address only as its common name.
        run({"openssl",  "req",
             "-x509",    "-newkey",
             "rsa:2048", "-nodes",
             "-keyout",  d + "/cn-only.key",
             "-out",     d + "/cn-only.crt",
             "-days",    "2",
             "-subj",    "/CN=127.0.0.1",
             "-addext",  "basicConstraints=critical,CA:FALSE",
             "-CA",      d + "/ca.crt",
             "-CAkey",   d + "/ca.key"});
    }
    // Holds the keys, the certificates and openssl.log. Tests build paths from it by file name, so
    // renaming an output above means changing them too.
    TempDir dir;
};

// Fixture for the search tests. The test framework makes a new object for each test, so record
// file, spool and server start out fresh, while the static certificates are shared.
// SearchFaultTest inherits the static set-up and counts as a suite of its own, so the certificates
// are made again for it.
class SearchTest : public ::testing::Test {
  protected:
    // Four key pairs are generated here, which is too slow to repeat for every test.
    static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
    static void TearDownTestSuite() { certificates.reset(); }

    // Faults as options of the server (see search_server.py); the certificate by its file name.
    void StartServer(std::vector<std::string> faults = {}, const std::string& cert = "server") {
        // The source tree comes from the test environment; __FILE__ may be relative.
        const char* tree = std::getenv("ORVANE_SOURCE_DIR");
        const fs::path source = tree != nullptr
                                    ? fs::path(tree) / "pumper" / "tests" / "search_server.py"
                                    : fs::path(__FILE__).parent_path() / "search_server.py";
        // User and password must equal those in SearchSettings, or every pass ends in a refused
        // login. The server reports its port through the port file, and the record file is what
        // Received and StoredIds read.
        std::vector<std::string> argv{"python3",     source.string(),
                                      "--cert",      (certificates->dir / (cert + ".crt")).string(),
                                      "--key",       (certificates->dir / (cert + ".key")).string(),
                                      "--user",      "elastic",
                                      "--password",  "pw",
                                      "--record",    (work / "record.jsonl").string(),
                                      "--port-file", (work / "port").string()};
        // An option and its value are separate elements, as in {"--refuse-every", "2"}.
        argv.insert(argv.end(), faults.begin(), faults.end());
        server.Start(argv, work / "server.log");
        // Waits up to 200 times 50 ms, that is 10 seconds, for the server to write its port. On
        // failure the assertion below shows the server's own log.
        for (int i = 0; i < 200 && !fs::exists(work / "port"); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        port = ReadFile(work / "port");
        ASSERT_FALSE(port.empty()) << ReadFile(work / "server.log");
    }
    // Call it after StartServer, since it copies the port. The opensearch text is passed on as
    // given, because the tests also cover a value that is neither "True" nor "False". Tests that
    // need a wrong authority or password change the returned copy.
    Settings SearchSettings(const std::string& opensearch) const {
        Settings settings;
        settings.elk_server = "127.0.0.1";
        settings.elk_port = port;
        settings.elk_user = "elastic";
        settings.elk_password = "pw";
        settings.elk_opensearch = opensearch;
        settings.elk_cafile = (certificates->dir / "ca.crt").string();
        settings.datapath = spool.path().string();
        return settings;
    }
    // The documents the server received, one JSON text per line.
    std::vector<std::string> Received() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(work / "record.jsonl"));
        for (std::string line; std::getline(in, line);) {
            // Deletions share the record file with documents and are left out. A document sent
            // twice stays in the list twice, which is what the fault tests count.
            if (!line.starts_with("{\"delete\"")) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // The documents the store holds in the end: received ones by identifier, less deleted ones.
    std::set<std::string> StoredIds() const {
        // Replays the record from top to bottom, so the order of lines matters: an identifier
        // deleted and later sent again counts as stored, and one sent twice counts once.
        std::set<std::string> ids;
        std::istringstream in(ReadFile(work / "record.jsonl"));
        for (std::string line; std::getline(in, line);) {
            const bool deleted = line.starts_with("{\"delete\"");
            const auto at = line.find(deleted ? "\"delete\": \"" : "\"id\": \"");
            if (at == std::string::npos) {
                // A line without an identifier goes in whole, so it still adds to the count and
                // shows up in a failed comparison instead of vanishing.
                ids.insert("without identifier: " + line);
                continue;
            }
            // Takes the text between the quotes after the key's colon. For "id": "ab-0" the search
            // starts at the key, passes the colon, lands behind the opening quote and cuts out
            // ab-0.
            const auto begin = line.find('"', line.find(':', at) + 1) + 1;
            const std::string id = line.substr(begin, line.find('"', begin) - begin);
            // The casts give both branches the same type; erase returns a count and insert a pair,
            // which the conditional operator could not combine.
            deleted ? (void)ids.erase(id) : (void)ids.insert(id);
        }
        return ids;
    }
    // Local date in the form the daily index names end with, such as 2021.03.07. strftime returns
    // the length written, so the string gets exactly those characters.
    static std::string Today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        return std::string(text, std::strftime(text, sizeof text, "%Y.%m.%d", &local));
    }

    // Static, so one set serves the whole suite; it is empty outside the span between set-up and
    // tear-down.
    static std::unique_ptr<Certificates> certificates;
    // Kept apart so that logs, port file and record file never appear in the spool, which one test
    // expects to be empty after the pass. Both are declared before the server and so are destroyed
    // after it.
    TempDir work, spool;
    ChildProcess server;
    // Stays text from the port file to the settings; empty until StartServer has read it.
    std::string port;
};
std::unique_ptr<Certificates> SearchTest::certificates;

TEST_F(SearchTest, OpenSearchDocumentsCarryTheReplacementsTypesAndDailyIndex) {
    StartServer();
    // The empty cells bring out the replacement for each column. The start date has the day first,
    // so 07/03/2021 has to come out as 2021-03-07.
    DueBrick(spool / "flow_1.csv", BrickKind::Flows,
             {MakeRow(BrickKind::Flows, 0,
                      {{"FLOWID", "11"},
                       {"NPAR", ""},
                       {"NBAR", ""},
                       {"SRC_PORT", ""},
                       {"SRC_ADDRESS", ""},
                       {"CATEGORY", ""},
                       {"FLOWSEQUENCE", ""},
                       {"FLOW_START_DATE", "07/03/2021 09:05:03"},
                       {"SRC_LONGITUDE", "-0.5"},
                       {"RISK_INDEX", "7"},
                       {"SRC_AREACODE", "212"},
                       {"SRC_LATITUDE", "1.25"},
                       {"DST_LATITUDE", "52"}}),
              MakeRow(BrickKind::Flows, 1, {{"FLOWID", "12"}, {"NPAR", "HTTPS"}})});
    DueBrick(spool / "process_1.csv", BrickKind::Processes,
             {MakeRow(BrickKind::Processes, 0,
                      {{"PROCESS_PID", ""}, {"CPU_PERCENT", ""}, {"CMDLINE", ""}})});
    const PumpRun run = RunPumpOnce(work, SearchSettings("True"));
    EXPECT_EQ(run.status, 0) << run.out;

    const std::string index = "orvane-" + Today();
    const auto docs = Received();
    ASSERT_EQ(docs.size(), 3u) << run.out;
    // In the OpenSearch form the daily index is part of the request path as well as of the
    // document's own entry; the Elasticsearch test below expects a bare /_bulk.
    EXPECT_TRUE(docs[0].starts_with("{\"index\": \"" + index + "\", \"id\": ")) << docs[0];
    EXPECT_NE(docs[0].find("\"path\": \"/" + index + "/_bulk\""), std::string::npos) << docs[0];
    // Pins the JSON type of each column. An empty cell becomes "Unclassified", 0, "None" or null
    // depending on the column. 212 becomes the number 212.0, while RISK_INDEX and SRC_LONGITUDE
    // stay quoted text. The comma after a number stops 11 from matching 110. Columns the test does
    // not set carry the values MakeRow gives them.
    for (const char* field :
         {"\"FLOWID\": 11,", "\"NPAR\": \"Unclassified\"", "\"NBAR\": \"Unclassified\"",
          "\"SRC_PORT\": 0,", "\"SRC_ADDRESS\": \"None\"", "\"CATEGORY\": null",
          "\"FLOWSEQUENCE\": null", "\"FLOW_START_DATE\": \"2021-03-07T09:05:03\"",
          "\"SRC_LONGITUDE\": \"-0.5\"", "\"RISK_INDEX\": \"7\"", "\"SRC_AREACODE\": 212.0,",
          "\"SRC_LATITUDE\": 1.25,", "\"DST_LATITUDE\": 52.0,", "\"HTTP_CODE\": \"1\""}) {
        EXPECT_NE(docs[0].find(field), std::string::npos) << field << "\n" << docs[0];
    }
    EXPECT_NE(docs[1].find("\"NPAR\": \"HTTPS\""), std::string::npos);
    EXPECT_NE(docs[2].find("\"index\": \"processes-" + Today() + "\""), std::string::npos);
    for (const char* field : {"\"PROCESS_PID\": 0,", "\"CPU_PERCENT\": 0.0,",
                              "\"CMDLINE\": \"None\"", "\"PARENT_PID\": \"PARENT_PID-0\""}) {
        EXPECT_NE(docs[2].find(field), std::string::npos) << field << "\n" << docs[2];
    }
    // Each message is looked up on its own, so their order is not checked. The ingest message
    // carries the server's real port, while the pumping message is expected with 9300 whatever
    // port the server took.
    for (const std::string& message : std::vector<std::string>{
             "Trying OpenSearch connection ....\n",
             "Orvane Pumper process will ingest data to OpenSearch: 127.0.0.1:" + port + "\n",
             "Elasticsearch - Processing flows file: ",
             "Elasticsearch - loaded file: " + (spool / "flow_1.csv").string() + " - Records: 2\n",
             "Elasticsearch - Pumping flow data to ElasticSearch to index: " + index + "\n",
             "\nWriting OpenSearch code\nPreparing data for JSON conversion\nConverting data to "
             "JSON\n{\"index\": {\"_index\": \"" +
                 index + "\", \"_id\": \"",
             "OpenSearch - Pumping Flows into OpenSearch (127.0.0.1:9300) index: " + index +
                 " took ",
             "OpenSearch - Result of Flows pumping was: 2 loaded documents\n",
             "OpenSearch - Result of processes pumping was: 1 loaded documents\n"}) {
        EXPECT_TRUE(run.Says(message)) << message << "\n" << run.out;
    }
    EXPECT_TRUE(fs::is_empty(spool.path()));
    // Identifiers: the brick's (32 hexadecimal digits), a dash and the row number.
    const auto ids = StoredIds();
    ASSERT_EQ(ids.size(), 3u);
    for (const std::string& id : ids) {
        // Position 32 as the first character outside the hexadecimal digits means that exactly 32
        // of them lead. Both bricks have a row 0, so three distinct identifiers also show that the
        // leading part differs between bricks.
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 32u) << id;
        EXPECT_TRUE(id.ends_with("-0") || id.ends_with("-1")) << id;
    }
}

// With "False" the pump both connects and writes as Elasticsearch. The empty QUERY checks that
// replacements apply on this path too.
TEST_F(SearchTest, ElasticsearchPathUsesTheBulkEndpoint) {
    StartServer();
    DueBrick(spool / "dns_1.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0), MakeRow(BrickKind::DnsQueries, 1),
              MakeRow(BrickKind::DnsQueries, 2, {{"QUERY", ""}})});
    const PumpRun run = RunPumpOnce(work, SearchSettings("False"));
    EXPECT_EQ(run.status, 0) << run.out;
    const auto docs = Received();
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_NE(docs[0].find("\"path\": \"/_bulk\""), std::string::npos) << docs[0];
    EXPECT_NE(docs[2].find("\"QUERY\": \"None\""), std::string::npos) << docs[2];
    EXPECT_TRUE(run.Says("Trying ElasticSearch connection ....\n"));
    EXPECT_TRUE(run.Says("\nWriting Elastisearch code\n"));
    EXPECT_TRUE(run.Says("Elasticsearch - Result of dnsqueries pumping was: 3 loaded documents\n"))
        << run.out;
}

// Lower-case "true" matches neither spelling. The two messages show that connecting and writing
// decide separately: connecting falls to Elasticsearch and writing falls to OpenSearch, so merging
// the two decisions would change this result.
TEST_F(SearchTest, NeitherTrueNorFalseConnectsElasticsearchAndWritesTheOpenSearchWay) {
    StartServer();
    DueBrick(spool / "http_1.csv", BrickKind::HttpRequests, {MakeRow(BrickKind::HttpRequests, 0)});
    const PumpRun run = RunPumpOnce(work, SearchSettings("true"));
    EXPECT_TRUE(run.Says("Trying ElasticSearch connection ....\n"));
    EXPECT_TRUE(run.Says("\nWriting OpenSearch code\n")) << run.out;
    EXPECT_TRUE(run.Says("OpenSearch - Result of httprequest pumping was: 1 loaded documents"));
}

// Of three rows the server refuses the second. The first and third are accepted and then have to
// be deleted again, so that a brick is stored whole or not at all.
TEST_F(SearchTest, RefusedDocumentSetsTheBrickAsideNamedOnceAndTakesTheOthersBack) {
    StartServer({"--refuse-every", "2"});
    DueBrick(spool / "socket_1.csv", BrickKind::Sockets,
             {MakeRow(BrickKind::Sockets, 0), MakeRow(BrickKind::Sockets, 1),
              MakeRow(BrickKind::Sockets, 2)});
    const PumpRun run = RunPumpOnce(work, SearchSettings("True"), 3);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.Says("Refused documents: ")) << run.out;
    // The identifier counts rows from 0 and the message from 1, so the refused second row reads
    // "-1 (row 2)".
    EXPECT_TRUE(run.Says("-1 (row 2)\n")) << run.out;
    EXPECT_TRUE(run.Says("OpenSearch - Orvane Pumper cannot load data into index: sockets-" +
                         Today() + " on 127.0.0.1:9300\n"))
        << run.out;
    // The same first and last position means one occurrence. With none, both would be npos and
    // equal as well; the check for the message above covers that case.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n') > 0 &&
                  run.out.find("Refused documents") == run.out.rfind("Refused documents"),
              true);
    EXPECT_TRUE(StoredIds().empty());  // none of the brick's rows stay
    EXPECT_TRUE(fs::exists(spool / "socket_1.csv"));
    // Not sent again after a restart either.
    const std::size_t received = Received().size();
    RunPumpOnce(work, SearchSettings("True"));
    EXPECT_EQ(Received().size(), received);
}

// Faults during a load that the store recovers from: in the end every row is stored once.
struct SearchFaultCase {
    // Becomes the last part of the test's name, so it may hold only characters the framework
    // accepts there.
    std::string name;
    std::vector<std::string> faults;
    bool storedTwice;  // the store received some rows twice (the second time replaced the first)
};

// Joins the fixture's server and settings with a fault case as the parameter.
class SearchFaultTest : public SearchTest, public ::testing::WithParamInterface<SearchFaultCase> {};

// Lost replies make the pump send rows the store already has. As an identifier is made of the
// brick's own part and the row number, the repeat replaces the first copy, so the received count
// grows while the stored count stays at 4500.
TEST_P(SearchFaultTest, EveryRowIsStoredExactlyOnce) {
    StartServer(GetParam().faults);
    std::vector<std::vector<std::string>> rows;
    for (int n = 0; n < 4500; ++n) {  // three bulk requests
        rows.push_back(MakeRow(BrickKind::Notifications, n, {{"EVENTID", std::to_string(n)}}));
    }
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications, rows);
    const PumpRun run = RunPumpOnce(work, SearchSettings("False"), 3);
    EXPECT_FALSE(fs::exists(spool / "notify_1.csv")) << run.out.substr(0, 3000);
    EXPECT_EQ(StoredIds().size(), rows.size());
    // Without a repeat the count must be exactly 4500: it cannot be lower, as 4500 different
    // identifiers are stored, and this line rules out a higher one.
    EXPECT_EQ(Received().size() > rows.size(), GetParam().storedTwice);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SearchFaultTest,
    ::testing::Values(SearchFaultCase{"BusyItems", {"--busy-every", "7"}, false},
                      SearchFaultCase{"ReplyLost", {"--drop-reply-of", "2"}, true}),
    [](const auto& info) { return info.param.name; });

// One brick serves both passes, because the first has to leave it in the spool for the second.
// Neither failure may set it aside or let a document through.
TEST_F(SearchTest, RefusedCertificateOrLoginKeepsTheBrickForALaterPass) {
    StartServer();
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0)});
    // The pump is told to trust the authority that did not sign the server's certificate, so the
    // handshake fails before any login.
    Settings strangerCa = SearchSettings("True");
    strangerCa.elk_cafile = (certificates->dir / "other.crt").string();
    Settings wrongPassword = SearchSettings("False");
    wrongPassword.elk_password = "wrong";
    for (const auto& [settings, reason] :
         {std::pair{strangerCa, "SSL"}, std::pair{wrongPassword, "HTTP 401"}}) {
        const PumpRun run = RunPumpOnce(work, settings);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.Says(reason)) << run.out;
        EXPECT_TRUE(Received().empty());
        EXPECT_TRUE(fs::exists(spool / "notify_1.csv"));
    }
}

TEST_F(SearchTest, DateInAnotherFormIsReadByTheSameRuleAsTheOtherStores) {
    StartServer();
    DueBrick(spool / "dns_iso.csv", BrickKind::DnsQueries,
             {MakeRow(BrickKind::DnsQueries, 0),
              MakeRow(BrickKind::DnsQueries, 1, {{"DATE_RECEIVED", "2021-03-07 09:04:01"}})});
    const PumpRun run = RunPumpOnce(work, SearchSettings("True"), 2);
    EXPECT_TRUE(run.Says("set aside until it changes: " + (spool / "dns_iso.csv").string() +
                         " (line 3, column DATE_RECEIVED"))
        << run.out;
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(fs::exists(spool / "dns_iso.csv"));
}

// The authority is the trusted one, so the chain holds and the refusal has to come from the name
// check. This guards against a client that would fall back to the common name.
TEST_F(SearchTest, CertificateNamingTheAddressOnlyAsCommonNameIsRefused) {
    StartServer({}, "cn-only");
    DueBrick(spool / "notify_1.csv", BrickKind::Notifications,
             {MakeRow(BrickKind::Notifications, 0)});
    const PumpRun run = RunPumpOnce(work, SearchSettings("True"));
    EXPECT_TRUE(run.Says("SSL")) << run.out;
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(fs::exists(spool / "notify_1.csv"));
}

}  // namespace
}  // namespace pumper
