// orcli against the simulated server over TLS: exact output for a small
// fixed data set (served as canned replies), fault modes and exit statuses.
#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvane::testkit::CommandResult;
using orvane::testkit::RunCommand;
using orvane::testkit::SimServer;
using orvane::testkit::TempDir;

// The build passes the simulator's path too, for runs outside CTest.
[[maybe_unused]] const bool kSimPathSet = setenv("ORVANE_SIM", ORVANE_SIM_BIN, 0) == 0;

// Takes the root from ORVANE_SOURCE_DIR, or the current directory when the variable is unset, so a
// run without it has to start at the source root. The trailing slash lets callers append "golden/"
// or "data/" directly.
std::string SourceDir() {
    const char* dir = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/cli/orcli/tests/";
}

// Reads in binary mode so the bytes compare unchanged. A file that can't be opened records a test
// failure through EXPECT_TRUE but doesn't stop the test: the caller gets an empty string and
// carries on.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden files write the server's port as @PORT@.
std::string Golden(const std::string& name, int port) {
    std::string text = ReadFile(SourceDir() + "golden/" + name);
    const std::string marker = "@PORT@";
    // The search resumes where the port was just written. This can't loop forever, because the
    // digits of a port never contain the marker. With port 5000, "at @PORT@" becomes "at 5000".
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
        text.replace(at, marker.size(), std::to_string(port));
    }
    return text;
}

// Both members are plain pointers, so whatever they point to must outlive the Reply. The string
// literals used throughout do.
struct Reply {
    const char* request;  // the request line without its line feed
    const char* fixture;  // file under tests/data
};

// Turns replies and fault names into repeated command-line options for the simulator, which then
// serves each fixture for its exact request. With neither, the simulator runs on its defaults.
SimServer StartSim(const std::vector<Reply>& replies, const std::vector<std::string>& faults = {}) {
    SimServer::Options options;
    for (const auto& reply : replies) {
        options.extra_args.push_back("--reply");
        // The simulator takes request and file as one argument joined by an equals sign, for
        // example "GET /info=./cli/orcli/tests/data/info.json" when the source root is the current
        // directory.
        options.extra_args.push_back(std::string(reply.request) + "=" + SourceDir() + "data/" +
                                     reply.fixture);
    }
    for (const auto& fault : faults) {
        options.extra_args.push_back("--fault");
        options.extra_args.push_back(fault);
    }
    return SimServer::Start(options);
}

CommandResult RunOrcli(const SimServer& sim, std::vector<std::string> command,
                       std::string password = "secret", std::string_view stdin_text = {},
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    // A new session without a controlling terminal, so a password prompt reads stdin.
    std::vector<std::string> argv{"setsid",    "--wait",
                                  "--",        ORCLI_BIN,
                                  "tester",    std::move(password),
                                  "127.0.0.1", std::to_string(sim.port())};
    argv.insert(argv.end(), command.begin(), command.end());
    orvane::testkit::RunOptions options;
    options.env = std::move(env);
    // Added on top of the caller's variables, so a test that sets its own, such as a reply limit,
    // still gets the certificate file of the simulator it talks to.
    options.env.emplace_back("ORVANE_CAFILE", sim.ca_file());
    return RunCommand(argv, stdin_text, options);
}

// One row of the table below: what the server is told to answer, what the client is told to do,
// and the output and status that must result.
struct GoldenCase {
    // Doubles as the last part of the test's name, so GoogleTest needs it unique and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> command;
    std::vector<Reply> replies;
    std::vector<std::string> faults;
    // File under golden/, compared with standard output after the port has been filled in.
    const char* golden;
    int exit_code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: each case starts its own simulator in the test body, so replies and faults can't
// leak from one case to another.
class OrcliGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(OrcliGolden, PrintsExactlyAndExits) {
    const auto& c = GetParam();
    const SimServer sim = StartSim(c.replies, c.faults);
    const CommandResult result = RunOrcli(sim, c.command);
    // The golden text can be completed only once the server is running, because the port is known
    // only then.
    EXPECT_EQ(result.out, Golden(c.golden, sim.port()));
    // Holds for the failing cases as well: their messages are expected on standard output, as part
    // of the golden file.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, c.exit_code);
}

// These replies are named because cases below refer to them by name; replies needed in one place
// are mostly written inline.
const Reply kExporters4{"GET /exporters4", "exporters4.json"};
const Reply kTcp4{"GET /state-tcp4", "flows_tcp4.json"};
const Reply kUdp4{"GET /state-udp4", "flows_udp4.json"};
const Reply kFlowStats{"GET /flowstats", "flowstats.json"};

// Replies are keyed by request, so one fixture can serve several: flows_tcp4.json answers both
// /state-tcp4 and /state-all. The expected statuses differ on purpose. A reply that isn't JSON
// ends /gethosts4 with 1, but /getflows4 still exits with 0 when just its UDP half is unreadable,
// and /rotate exits with 0 because its reply doesn't decide the result. A refused login gives 1 in
// each case that tries it.
const GoldenCase kGoldenCases[] = {
    {"Exporters4", {"/getexporters4"}, {kExporters4}, {}, "exporters4.out", 0},
    {"ExportersClosingElementOnly",
     {"/getexporters6"},
     {{"GET /exporters6", "closing_only.json"}},
     {},
     "exporters6_empty.out",
     0},
    {"ExporterInfo",
     {"/getexporterinfo", "10.0.0.1"},
     {{"GET /exporter 10.0.0.1", "single_exporter.json"}},
     {},
     "exporterinfo.out",
     0},
    {"Templates",
     {"/gettemplates"},
     {{"GET /templates", "templates.json"}},
     {},
     "templates.out",
     0},
    {"ProtocolStatistics",
     {"/getprotostats"},
     {{"GET /protocols-top100-bytes", "protostats.json"}},
     {},
     "protostats.out",
     0},
    {"ZeroHitEntryIsNotRead",
     {"/getprotostats"},
     {{"GET /protocols-top100-bytes", "protostats_zero_hits.json"}},
     {},
     "protostats_zero_hits.out",
     0},
    {"AllFlows", {"/getflows"}, {{"GET /state-all", "flows_tcp4.json"}}, {}, "flows.out", 0},
    {"Flows4", {"/getflows4", "ignored"}, {kTcp4, kUdp4}, {}, "flows4.out", 0},
    {"Flows4FailingUdp",
     {"/getflows4"},
     {kTcp4, {"GET /state-udp4", "not_json.txt"}},
     {},
     "flows4_udp_failed.out",
     0},
    {"Flows6",
     {"/getflows6"},
     {{"GET /state-tcp6", "closing_only.json"}, {"GET /state-udp6", "flows_udp4.json"}},
     {},
     "flows6.out",
     0},
    {"OtherFlows",
     {"/getflowsother"},
     {{"GET /state-other", "flows_udp4.json"}},
     {},
     "flowsother.out",
     0},
    {"Hosts4", {"/gethosts4"}, {{"GET /ipcache4", "hosts4.json"}}, {}, "hosts4.out", 0},
    {"Hosts6Empty",
     {"/gethosts6"},
     {{"GET /ipcache6", "closing_only.json"}},
     {},
     "hosts6_empty.out",
     0},
    {"StatisticsLongForm", {"/getstats"}, {kFlowStats}, {}, "getstats.out", 0},
    {"StatisticsShortForm", {"/flowstats"}, {kFlowStats}, {}, "flowstats.out", 0},
    {"ProcessedFlowsOutOfRange",
     {"/getstats"},
     {{"GET /flowstats", "flowstats_out_of_range.json"}},
     {},
     "getstats_out_of_range.out",
     1},
    {"SingleHost",
     {"/gethost", "10.1.1.10"},
     {{"GET /ipinfo 10.1.1.10", "single_host.json"}},
     {},
     "gethost.out",
     0},
    {"Ping", {"/ping"}, {{"GET /info", "info.json"}}, {}, "ping.out", 0},
    {"MissingFieldStopsTheCommand",
     {"/getexporters4"},
     {{"GET /exporters4", "exporter_missing_field.json"}},
     {},
     "exporters4_missing_field.out",
     1},
    {"BadNumberStopsTheCommand",
     {"/getexporters4"},
     {{"GET /exporters4", "exporter_bad_number.json"}},
     {},
     "exporters4_bad_number.out",
     1},
    {"RefusedLogin", {"/getexporters4"}, {kExporters4}, {"refuse-login"}, "refused.out", 1},
    {"PingRefused", {"/ping"}, {}, {"refuse-login"}, "ping_refused.out", 1},
    {"StatisticsWithoutReply", {"/getstats"}, {}, {"empty-reply"}, "getstats_no_reply.out", 1},
    {"NotJson", {"/gethosts4"}, {}, {"invalid-json"}, "hosts4_not_json.out", 1},
    {"RotateRefusedFails", {"/rotate"}, {}, {"refuse-login"}, "rotate_refused.out", 1},
    // A completed session is done whatever the server answered.
    {"RotateNotJsonIsDone", {"/rotate"}, {}, {"invalid-json"}, "rotate_not_json.out", 0},
};

// Uses the case name instead of an index, giving names like
// Commands/OrcliGolden.PrintsExactlyAndExits/Ping that can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Commands, OrcliGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each list name prints its line and sends its own reload request.
TEST(OrcliAdministration, EveryCommandPrintsItsLineAndSendsItsRequest) {
    // The line is stored without the address and port that the client appends, while the request
    // keeps its line feed because it is compared with the logged bytes. The "extra" argument in
    // the last row must change neither.
    const struct {
        std::vector<std::string> command;
        std::string line;
        std::string request;
    } cases[] = {
        {{"/reloadalliplist"}, "Reloading all IP Lists on Orvane server", "GET /reloadiplists\n"},
        {{"/rotate"}, "Rotating datafile on Orvane server", "GET /rotate\n"},
        {{"/reload", "dns"}, "Reloading all DNS Lists on Orvane server", "GET /reloadDNS\n"},
        {{"/reload", "ntp"}, "Reloading all NTP Lists on Orvane server", "GET /reloadNTP\n"},
        {{"/reload", "bgp"}, "Reloading all BGP Lists on Orvane server", "GET /reloadBGP\n"},
        {{"/reload", "vpn"}, "Reloading all VPN Lists on Orvane server", "GET /reloadVPN\n"},
        {{"/reload", "tun"}, "Reloading all Tunnel Lists on Orvane server", "GET /reloadTUN\n"},
        {{"/reload", "snmp"}, "Reloading all SNMP Lists on Orvane server", "GET /reloadSNMP\n"},
        {{"/reload", "bogons"},
         "Reloading all Bogons Lists on Orvane server",
         "GET /reloadBogons\n"},
        {{"/reload", "reputation"},
         "Reloading all Bad reputation IP Lists on Orvane server",
         "GET /reloadReputation\n"},
        {{"/reload", "custom"},
         "Reloading all Custom Networks on Orvane server",
         "GET /reloadCustomNetworks\n"},
        {{"/reload", "internal"},
         "Reloading all Internal Networks on Orvane server",
         "GET /reloadInternalNetworks\n"},
        {{"/reload", "vtep"}, "Reloading allowed VTEP lists on Orvane server", "GET /reloadVTEP\n"},
        {{"/reload", "scanners"},
         "Reloading allowed Scanners lists on Orvane server",
         "GET /reloadscanners\n"},
        {{"/reload", "hv", "extra"},
         "Reloading allowed High Value Hosts lists on Orvane server",
         "GET /reloadHV\n"},
    };
    // One server handles the whole table, so its log gathers the requests of every run in table
    // order.
    const SimServer sim = SimServer::Start();
    std::vector<std::string> expected_requests;
    for (const auto& c : cases) {
        const CommandResult result = RunOrcli(sim, c.command);
        EXPECT_EQ(result.out, c.line + " 127.0.0.1 at port:  " + std::to_string(sim.port()) + "\n")
            << c.command[0];
        EXPECT_EQ(result.exit_code, 0) << c.command[0];
        expected_requests.push_back(c.request);
    }
    std::vector<std::string> requests;
    // The log also holds entries of other kinds, so only requests are kept.
    for (const auto& [kind, bytes] : sim.ReadLog()) {
        if (kind == "request") {
            requests.push_back(bytes);
        }
    }
    // Comparing the whole lists catches a missing, repeated or misplaced request, not just a wrong
    // one.
    EXPECT_EQ(requests, expected_requests);
}

TEST(OrcliPassword, DashWAnywhereInThePasswordPromptsForIt) {
    const SimServer sim = StartSim({{"GET /info", "info.json"}});
    for (const char* argument : {"-W", "x-Wy"}) {
        // The argument takes the password's place on the command line, and the real password
        // arrives on standard input. The prompt is expected on standard error, which is why
        // standard output can still match the ordinary ping output exactly.
        const CommandResult result = RunOrcli(sim, {"/ping"}, argument, "secret\n");
        EXPECT_EQ(result.err, "Orvane password:\n") << argument;
        EXPECT_EQ(result.out, Golden("ping.out", sim.port())) << argument;
        EXPECT_EQ(result.exit_code, 0) << argument;
    }
    // The typed password is the one that counts.
    const CommandResult wrong = RunOrcli(sim, {"/ping"}, "-W", "not-the-password\n");
    // This server has no refuse-login fault, so the refusal comes from the typed password alone,
    // and it must read the same as the one the fault produces.
    EXPECT_EQ(wrong.out, Golden("ping_refused.out", sim.port()));
    EXPECT_EQ(wrong.exit_code, 1);
}

TEST(OrcliPassword, NoPasswordTypedEndsTheRunWithoutLoggingIn) {
    const SimServer sim = StartSim({{"GET /info", "info.json"}});
    // Empty input means the prompt meets end of file at once, unlike a wrong password, which is
    // typed and sent.
    const CommandResult result = RunOrcli(sim, {"/ping"}, "-W", "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 1);
    // The server's log is the proof here: exit status 1 alone would look the same after a rejected
    // login.
    for (const auto& [kind, bytes] : sim.ReadLog()) {
        EXPECT_NE(kind, "login");
    }
}

// A runaway reply (here padded to 3 MB) ends every kind of command with an
// error once it passes the limit, whether its records are read while it
// arrives or it is read whole.
TEST(OrcliHostileReplies, ReplyLargerThanTheLimitEndsTheCommand) {
    const SimServer sim = StartSim({}, {"large=3000000"});
    // The fault applies whatever is requested, so no canned replies are needed. The list mixes
    // single-record, statistics and table commands to cover the different ways of reading a reply.
    const std::vector<std::vector<std::string>> commands = {
        {"/gethost", "10.0.0.1"}, {"/getstats"},  {"/flowstats"}, {"/ping"},
        {"/gethosts4"},           {"/flowmatrix"}};
    for (const auto& command : commands) {
        const CommandResult result =
            RunOrcli(sim, command, "secret", {}, {{"ORCLI_MAX_REPLY_BYTES", "1000000"}});
        // Only the end of the output is checked, since a command may already have printed
        // something before the limit is reached.
        EXPECT_TRUE(
            result.out.ends_with("Error: the reply from 127.0.0.1 is larger than 1000000 bytes\n"))
            << command[0] << ": " << result.out;
        EXPECT_EQ(result.exit_code, 1) << command[0];
    }
    // A limit that isn't a number must stop the run with this message as its entire output, rather
    // than fall back to some default.
    const CommandResult bad =
        RunOrcli(sim, {"/ping"}, "secret", {}, {{"ORCLI_MAX_REPLY_BYTES", "lots"}});
    EXPECT_EQ(bad.out,
              "Invalid ORCLI_MAX_REPLY_BYTES lots: a whole number of bytes from 1 up is "
              "expected\n");
    EXPECT_EQ(bad.exit_code, 1);
}

// Single records are taken from the first element while the reply arrives:
// unread padding after it changes nothing of what is printed.
TEST(OrcliHostileReplies, PaddedSingleRecordPrintsAsTheRecordAlone) {
    const SimServer plain = StartSim({{"GET /ipinfo 10.1.1.10", "single_host.json"}});
    const std::string expected = RunOrcli(plain, {"/gethost", "10.1.1.10"}).out;
    // Declared before the server that is given a path inside it, so it is destroyed after that
    // server.
    const TempDir dir;
    std::string padded = ReadFile(SourceDir() + "data/single_host.json");
    // Inserts a second element before the last closing bracket, turning [{...}] into [{...},
    // {"pad": "ppp..."}] with 4 << 20, or 4194304, letters of padding. The fixture must therefore
    // be a JSON array.
    padded.insert(padded.rfind(']'), ", {\"pad\": \"" + std::string(4 << 20, 'p') + "\"}");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator can be asked for it.
    std::ofstream(dir.File("padded.json"), std::ios::binary) << padded;
    SimServer::Options options;
    options.extra_args = {"--reply", "GET /ipinfo 10.1.1.10=" + dir.File("padded.json")};
    const SimServer sim = SimServer::Start(options);
    const CommandResult result = RunOrcli(sim, {"/gethost", "10.1.1.10"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, Golden("gethost.out", sim.port()));
    // The two servers listen on different ports, so each output is compared with the golden text
    // for its own port rather than with the other output.
    EXPECT_EQ(expected, Golden("gethost.out", plain.port()));
}

// A memory limit below what the whole reply needs: reported, never a crash.
TEST(OrcliHostileReplies, ReplyBeyondTheMemoryIsReportedNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    // The 400000000 bytes asked for exceed the 256 << 20, or 268435456, bytes of address space
    // allowed below, so the reply can't be held whole.
    const SimServer sim = StartSim({}, {"large=400000000"});
    // prlimit sets the limit on itself and then becomes the client, so the simulator and the test
    // keep their own limits and the client's exit status comes through. No setsid is needed, as
    // the password is given and nothing prompts.
    std::vector<std::string> argv{"prlimit",    "--as=" + std::to_string(256 << 20),
                                  "--",         ORCLI_BIN,
                                  "tester",     "secret",
                                  "127.0.0.1",  std::to_string(sim.port()),
                                  "/flowmatrix"};
    orvane::testkit::RunOptions options;
    options.env.emplace_back("ORVANE_CAFILE", sim.ca_file());
    const CommandResult result = RunCommand(argv, {}, options);
    EXPECT_TRUE(
        result.out.ends_with("Error: out of memory while handling the reply of 127.0.0.1\n"))
        << result.out << result.err;
    // A status of 1 shows that the client ended by itself; death by a signal would not give it.
    EXPECT_EQ(result.exit_code, 1);
}

// Control characters the server sends reach the terminal escaped, in tables
// (a tab becomes a space) and records (in the record printer's own form).
TEST(OrcliHostileReplies, ControlCharactersAreShownEscaped) {
    // In the first file, the literal is split before "2J" because a hex escape takes in every hex
    // digit that follows: unsplit, the 2 would become part of the escape.
    const TempDir dir;
    // ESC, BEL and tab as JSON escapes, and a raw 0x9B byte: the server's
    // ISO-8859-1 for the C1 control that some terminals take as ESC [.
    std::ofstream(dir.File("host.json"), std::ios::binary)
        << "[{\"IPCache_single_entry\": {\"FQDN\": \"a\\u001b]0;owned\\u0007b\\tc\x9b"
           "2J\"}}]";
    std::ofstream(dir.File("hosts.json"), std::ios::binary)
        << ReadFile(SourceDir() + "data/hosts4.json");
    std::string hosts = ReadFile(dir.File("hosts.json"));
    // Nine is the length of the searched text, so the position is the first character of the first
    // FQDN value. The fixture has to keep exactly this spacing for the search to match.
    const auto fqdn = hosts.find("\"FQDN\": \"") + 9;
    // The doubled backslashes write JSON escapes into the file, so the control characters come
    // into being only when the client decodes the reply.
    hosts.insert(fqdn, "\\u001b[8m\\tx");
    std::ofstream(dir.File("hosts.json"), std::ios::binary) << hosts;
    SimServer::Options options;
    options.extra_args = {"--reply", "GET /ipinfo 10.0.0.1=" + dir.File("host.json"), "--reply",
                          "GET /ipcache4=" + dir.File("hosts.json")};
    const SimServer sim = SimServer::Start(options);

    const CommandResult record = RunOrcli(sim, {"/gethost", "10.0.0.1"});
    EXPECT_EQ(record.exit_code, 0);
    // In a record the tab stays visible as \t, and the raw byte 0x9B shows as \x9b followed by the
    // harmless text 2J.
    EXPECT_NE(record.out.find("'FQDN': 'a\\x1b]0;owned\\x07b\\tc\\x9b"
                              "2J'"),
              std::string::npos)
        << record.out;
    const CommandResult table = RunOrcli(sim, {"/gethosts4"});
    EXPECT_EQ(table.exit_code, 0);
    // The inserted escape, tab and x must come out as \x1b[8m, one space and x.
    EXPECT_NE(table.out.find("\\x1b[8m x"), std::string::npos) << table.out;
    for (const CommandResult* result : {&record, &table}) {
        EXPECT_EQ(result->out.find('\x1b'), std::string::npos);
        EXPECT_EQ(result->out.find('\x07'), std::string::npos);
        // These two bytes are the UTF-8 form of U+009B, which is what the raw 0x9B would turn into
        // if it were converted from ISO-8859-1 and printed without escaping.
        EXPECT_EQ(result->out.find("\xc2\x9b"), std::string::npos);
    }
}

}  // namespace
