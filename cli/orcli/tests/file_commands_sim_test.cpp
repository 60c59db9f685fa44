// "/flowmatrix" and "/snapshot" against the simulated server: the files and
// archive members byte for byte for a small fixed data set, the JSON members
// against the replies they came from, and the failure paths.
#include <orvane/testkit.h>
#include <orvanenet/json_writer.h>
#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <gtest/gtest.h>
#include <simdjson.h>
#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvane::testkit::CommandResult;
using orvane::testkit::RunCommand;
using orvane::testkit::SimServer;
using orvane::testkit::TempDir;

// The call runs during static initialisation, before any test starts, and nothing reads the
// constant afterwards. The last argument 0 keeps a value of ORVANE_SIM that is already in the
// environment, so a caller can point the tests at another simulator.
[[maybe_unused]] const bool kSimPathSet = setenv("ORVANE_SIM", ORVANE_SIM_BIN, 0) == 0;

// Callers append "data/..." or "golden/..." directly, so the trailing slash has to stay. Without
// ORVANE_SOURCE_DIR the path is relative, "./cli/orcli/tests/", and works only when the tests run
// from the source root.
std::string TestsDir() {
    const char* dir = std::getenv("ORVANE_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/cli/orcli/tests/";
}

// A file that cannot be opened gives the empty string, the same as an empty file, so callers
// notice a missing file only by its content. Binary mode keeps the bytes as they are.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares with tests/golden/<name>; ORCLI_UPDATE_GOLDEN=1 rewrites the file
// instead (review the change with git diff).
void ExpectGolden(const std::string& name, const std::string& actual) {
    const fs::path path = TestsDir() + "golden/" + name;
    // Only the presence of the variable counts: an empty value or "0" also switches to rewriting,
    // and then nothing is compared.
    if (std::getenv("ORCLI_UPDATE_GOLDEN") != nullptr) {
        // A name may carry a directory, as in "flowmatrix/gnodes.csv", and an ofstream does not
        // create missing directories.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    // A non-fatal check, so a loop over several files goes on and reports each one that differs.
    EXPECT_EQ(actual, ReadFile(path)) << name;
}

struct Canned {
    const char* request;  // without its line feed
    const char* fixture;  // file under tests/data
};

// Each reply becomes two arguments after the extra ones: {"GET /flowmatrix", "flowmatrix.json"}
// turns into "--reply" and "GET /flowmatrix=<tests directory>data/flowmatrix.json". The fixture
// therefore has to lie under tests/data; a test with a generated reply builds the options itself.
SimServer StartSim(const std::vector<Canned>& replies, std::vector<std::string> extra = {}) {
    SimServer::Options options;
    options.extra_args = std::move(extra);
    for (const auto& reply : replies) {
        options.extra_args.push_back("--reply");
        options.extra_args.push_back(std::string(reply.request) + "=" + TestsDir() + "data/" +
                                     reply.fixture);
    }
    return SimServer::Start(options);
}

// The connection arguments come first (user, password, host, port) and the command with its own
// arguments follows. Each test passes its own directory as TMPDIR, which lets it check afterwards
// that the program left nothing there.
CommandResult RunOrcli(const SimServer& sim, const std::vector<std::string>& command,
                       const std::string& cwd, const std::string& tmpdir) {
    std::vector<std::string> argv{ORCLI_BIN, "tester", "secret", "127.0.0.1",
                                  std::to_string(sim.port())};
    argv.insert(argv.end(), command.begin(), command.end());
    orvane::testkit::RunOptions options;
    options.cwd = cwd;
    options.env = {{"ORVANE_CAFILE", sim.ca_file()}, {"TMPDIR", tmpdir}, {"TZ", "UTC"}};
    return RunCommand(argv, {}, options);
}

// The output with the server's port as @PORT@ and the archive lines sorted
// (their order is the order in which the directory lists its files).
std::string NormalisedOutput(std::string text, int port) {
    const std::string port_text = std::to_string(port);
    // The search resumes at the start of the replacement. That cannot loop for ever, because
    // "@PORT@" holds no digits and so never matches a port number again.
    for (auto at = text.find(port_text); at != std::string::npos; at = text.find(port_text, at)) {
        text.replace(at, port_text.size(), "@PORT@");
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feeds and the join below puts one after every line, so the result
    // ends in a line feed whether or not the output did.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    const auto is_adding = [](const std::string& line) { return line.starts_with("zip: adding:"); };
    // Only the first unbroken run of "zip: adding:" lines is sorted; the lines before and after it
    // keep their places, so their order is still checked. Without such a line both iterators are
    // the end and the sort does nothing.
    const auto first = std::find_if(lines.begin(), lines.end(), is_adding);
    std::sort(first, std::find_if_not(first, lines.end(), is_adding));
    std::string joined;
    for (const auto& line : lines) {
        joined += line + "\n";
    }
    return joined;
}

// Sorted because directory_iterator lists entries in no particular order. Subdirectories and
// hidden files are included, so an empty result means that the directory really is empty.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The method is the ZIP compression method of the entry. Its default 0 is libzip's "stored", so an
// entry that was never filled in cannot pass for a deflated one.
struct Member {
    std::string content;
    zip_uint16_t method = 0;
};

// Every member of a ZIP archive, read with libzip.
std::map<std::string, Member> ReadArchive(const fs::path& path) {
    std::map<std::string, Member> members;
    int error = 0;
    // zip_discard closes the archive without writing anything back, which suits one that is only
    // read. When zip_open fails the pointer is null and the deleter is not called.
    const std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
        zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!zip) {
        // The failure is recorded, but the caller carries on with an empty map, so its later
        // checks on members fail as well.
        ADD_FAILURE() << "not a ZIP archive: " << path;
        return members;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip.get(), 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat);
        Member member;
        member.method = stat.comp_method;
        // stat.size is the uncompressed size, so the single read below has to fill the buffer
        // completely; a short read or an error (-1) fails the comparison.
        member.content.resize(stat.size);
        // Declared inside the loop, the open entry is closed on each round and so before the
        // archive it belongs to.
        const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0), zip_fclose);
        EXPECT_EQ(zip_fread(file.get(), member.content.data(), stat.size),
                  static_cast<zip_int64_t>(stat.size));
        // The key is a copy, since stat.name points into memory of the archive, which is gone
        // after the return. If two entries had the same name, emplace would keep the first.
        members.emplace(stat.name, std::move(member));
    }
    return members;
}

// Same JSON document: same types, same values, members in the same order.
bool SameJson(simdjson::dom::element a, simdjson::dom::element b) {
    using simdjson::dom::element_type;
    // Number types count too: 1 is an INT64 and 1.0 a DOUBLE, so the two differ. This check also
    // makes the value_unsafe calls below valid, as both elements are known to have the type of the
    // case.
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case element_type::ARRAY: {
            const auto x = a.get_array().value_unsafe();
            const auto y = b.get_array().value_unsafe();
            // The sizes have to be compared first: this form of std::equal takes its length from x
            // alone and would read past the end of a shorter y.
            if (x.size() != y.size()) {
                return false;
            }
            return std::equal(x.begin(), x.end(), y.begin(), SameJson);
        }
        case element_type::OBJECT: {
            const auto x = a.get_object().value_unsafe();
            const auto y = b.get_object().value_unsafe();
            if (x.size() != y.size()) {
                return false;
            }
            // Members are paired by position, so {"a":1,"b":2} and {"b":2,"a":1} are different
            // documents here.
            return std::equal(x.begin(), x.end(), y.begin(), [](auto m, auto n) {
                return m.key == n.key && SameJson(m.value, n.value);
            });
        }
        case element_type::STRING:
            return a.get_string().value_unsafe() == b.get_string().value_unsafe();
        case element_type::INT64:
            return a.get_int64().value_unsafe() == b.get_int64().value_unsafe();
        case element_type::UINT64:
            return a.get_uint64().value_unsafe() == b.get_uint64().value_unsafe();
        case element_type::DOUBLE:
            return a.get_double().value_unsafe() == b.get_double().value_unsafe();
        case element_type::BOOL:
            return a.get_bool().value_unsafe() == b.get_bool().value_unsafe();
        case element_type::NULL_VALUE:
            return true;
    }
    // Every case above returns, so control arrives here only for a type without a case, which
    // counts as a difference.
    return false;
}

// The requests of a snapshot in order, and the member each reply goes to.
struct Dataset {
    const char* member;
    const char* request;
};
// The order matters: one test compares the first requests the server logged with these rows, index
// by index. The line feed belongs to the request as logged. A row added here also adds a name to
// the members that the archive is expected to hold.
const Dataset kDatasets[] = {
    {"orvaneinfo.json", "GET /info\n"},
    {"orvaneconf.json", "GET /serverconf\n"},
    {"internal_networks.json", "GET /known-networks\n"},
    {"custom_networks.json", "GET /custom-networks\n"},
    {"rules.json", "GET /rules\n"},
    {"exportersv4.json", "GET /exporters4\n"},
    {"exportersv6.json", "GET /exporters6\n"},
    {"templates.json", "GET /templates\n"},
    {"nbar_templates.json", "GET /nbar\n"},
    {"protocol_data_bytes.json", "GET /protocols-top100-bytes\n"},
    {"flows.json", "GET /state-all\n"},
    {"hostsv4.json", "GET /ipcache4\n"},
    {"hostsv6.json", "GET /ipcache6\n"},
    {"npar_tcp.json", "GET /npar-tcp\n"},
    {"npar_udp.json", "GET /npar-udp\n"},
    {"topsrcbytes4.json", "GET /ipcache4-top100-srcbytes\n"},
    {"topdstbytes4.json", "GET /ipcache4-top100-dstbytes\n"},
    {"topsrcbytes6.json", "GET /ipcache6-top100-srcbytes\n"},
    {"topdstbytes6.json", "GET /ipcache6-top100-dstbytes\n"},
    {"top100bybytes.json", "GET /top100flowsbysize\n"},
    {"top100bypackets.json", "GET /top100flowsbypackets\n"},
    {"top100byduration.json", "GET /top100flowsbyduration\n"},
    {"lastflowsbogons.json", "GET /lastflowsbogons\n"},
    {"lastflowsreputation.json", "GET /lastflowsreputation\n"},
    {"lastflowstor.json", "GET /lastflowstor\n"},
    {"lastflowsp2p.json", "GET /lastflowsp2p\n"},
    {"lastflowsrisky.json", "GET /lastflowsrisky\n"},
    {"lastflowsunclassified.json", "GET /lastflowsunclassified\n"},
    {"lastflowsvpn.json", "GET /lastflowsvpn\n"},
    {"lastflowsauthentication.json", "GET /lastflowsauthentication\n"},
    {"lastflowstunnel.json", "GET /lastflowstunnel\n"},
    {"lastscanflows.json", "GET /lastflowscans\n"},
    {"scanners.json", "GET /scanners\n"},
    {"targets.json", "GET /targets\n"},
    {"lastfloodflows.json", "GET /lastflowflood\n"},
    {"flooders.json", "GET /flooders\n"},
    {"floodvictims.json", "GET /floodvictims\n"},
    {"flowstat.json", "GET /flowstats\n"},
    {"longlivedicmp.json", "GET /longlivedicmp\n"},
    {"lastflowsextmgmt.json", "GET /lastflowsextmgmt\n"},
    {"unknowndns.json", "GET /unknowndns\n"},
    {"unknownntp.json", "GET /unknownntp\n"},
    {"unknownbgp.json", "GET /unknownbgp\n"},
    {"relations4.json", "GET /ipcache4-top100-relations\n"},
    {"relations6.json", "GET /ipcache6-top100-relations\n"},
    {"lastflowsvtep.json", "GET /lastflowsvtep\n"},
    {"lastflowssdncontroller.json", "GET /lastflowssdn\n"},
    {"lastflowsmulticast.json", "GET /lastflowsmulticast\n"},
    {"unknownvtep.json", "GET /unknownvtep\n"},
    {"unknownsdncontroller.json", "GET /unknownsdn\n"},
    {"flowmatrix.json", "GET /flowmatrix\n"},
};

const char* const kAlwaysWrittenExtracts[] = {
    "exportersv4.csv",   "exportersv6.csv", "tcp_traffic.csv", "udp_traffic.csv",
    "other_traffic.csv", "flows.csv",       "hostsv4.csv",     "hostsv6.csv"};
// Expected only when the flow matrix and known networks replies hold data; with empty arrays for
// both, the snapshot leaves these three out.
const char* const kGraphExtracts[] = {"flowmatrix.csv", "gnodes.csv", "gedges.csv"};

std::set<std::string> MemberNames(const std::map<std::string, Member>& members) {
    std::set<std::string> names;
    for (const auto& [name, member] : members) {
        names.insert(name);
    }
    return names;
}

// Builds the complete list, so comparing it with MemberNames reports surplus members as well as
// missing ones. lastrefresh.json is named separately because no request stands behind it.
std::set<std::string> ExpectedMembers(bool with_graph_files) {
    std::set<std::string> names{"lastrefresh.json"};
    for (const auto& dataset : kDatasets) {
        names.insert(dataset.member);
    }
    names.insert(std::begin(kAlwaysWrittenExtracts), std::end(kAlwaysWrittenExtracts));
    if (with_graph_files) {
        names.insert(std::begin(kGraphExtracts), std::end(kGraphExtracts));
    }
    return names;
}

// Each JSON member is the reply of its request, fetched again from the same server.
void ExpectMembersHoldReplies(const SimServer& sim, const std::map<std::string, Member>& members) {
    // These requests are made by the test process itself, not by the program under test, so the
    // server's certificate file has to be set here before the first one.
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    const orvanenet::Credentials credentials{"tester", "secret", "127.0.0.1", sim.port()};
    // One parser serves all members. Each parse invalidates the elements of the previous one,
    // which is fine because `parsed` is not used beyond its own round.
    simdjson::dom::parser parser;
    for (const auto& dataset : kDatasets) {
        const auto member = members.find(dataset.member);
        // An ASSERT in a helper returns only from the helper; the calling test goes on with its
        // next statement.
        ASSERT_NE(member, members.end()) << dataset.member;
        const orvanenet::Reply reply = orvanenet::GetOrvaneJSONData(credentials, dataset.request);
        // A request that fails does not drop its member: the snapshot then stores an empty JSON
        // string, that is two quote characters.
        if (!reply) {
            EXPECT_EQ(member->second.content, "\"\"") << dataset.member;
            continue;
        }
        simdjson::dom::element parsed;
        ASSERT_EQ(parser.parse(member->second.content).get(parsed), simdjson::SUCCESS)
            << dataset.member;
        EXPECT_TRUE(SameJson(parsed, reply.Root())) << dataset.member;
    }
}

// ---------------------------------------------------------------------------
// "/flowmatrix"

const Canned kMatrix{"GET /flowmatrix", "flowmatrix.json"};
const Canned kNetworks{"GET /known-networks", "known_networks.json"};
const char* const kFlowMatrixFiles[] = {"gnodes.csv", "gedges.csv", "flowmatrix.csv",
                                        "flowmatrix.neo4j", "internal_networks.neo4j"};

TEST(FlowMatrixExport, WritesTheFiveFilesReplacingOlderOnes) {
    const SimServer sim = StartSim({kMatrix, kNetworks});
    const TempDir cwd, tmp;
    // If the old content were overwritten in place without being cut off, the rest of the 10000
    // characters would remain behind the new text and the golden comparison would fail.
    std::ofstream(cwd.File("gnodes.csv")) << std::string(10000, 'x');  // longer than the new one
    const CommandResult result = RunOrcli(sim, {"/flowmatrix"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(NormalisedOutput(result.out, sim.port()),
              "Retrieving data from Orvane server 127.0.0.1 at port:  @PORT@\n");
    for (const char* name : kFlowMatrixFiles) {
        ExpectGolden(std::string("flowmatrix/") + name, ReadFile(cwd.File(name)));
    }
    // Together with the comparisons above, a count of five shows that no temporary or additional
    // file stays behind.
    EXPECT_EQ(DirectoryEntries(cwd.path()).size(), std::size(kFlowMatrixFiles));
}

TEST(FlowMatrixExport, FileThatCannotBeWrittenIsNamedAndTheOthersFollow) {
    const SimServer sim = StartSim({kMatrix, kNetworks});
    const TempDir cwd, tmp;
    // A directory cannot be replaced by a regular file whatever rights the user has, so this fails
    // even when the tests run as root.
    fs::create_directory(cwd.File("gedges.csv"));
    const CommandResult result = RunOrcli(sim, {"/flowmatrix"}, cwd.path(), tmp.path());
    // One file that cannot be written does not change the exit code; only the message names it.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(NormalisedOutput(result.out, sim.port()),
              "Retrieving data from Orvane server 127.0.0.1 at port:  @PORT@\n"
              "Can't write  gedges.csv\n");
    for (const char* name : {"gnodes.csv", "flowmatrix.csv", "internal_networks.neo4j"}) {
        ExpectGolden(std::string("flowmatrix/") + name, ReadFile(cwd.File(name)));
    }
}

// Whatever stands at a file's name (a link to another file, a link to
// nothing) is replaced by the new file; what it pointed to stays as it was.
TEST(FlowMatrixExport, LinksAtTheFileNamesAreReplacedNotFollowed) {
    const SimServer sim = StartSim({kMatrix, kNetworks});
    const TempDir cwd, tmp, elsewhere;
    for (const char* name : kFlowMatrixFiles) {
        std::ofstream(elsewhere.File(name)) << "keep";
        fs::create_symlink(elsewhere.File(name), cwd.File(name));
    }
    fs::remove(elsewhere.File("gnodes.csv"));  // a dangling link
    const CommandResult result = RunOrcli(sim, {"/flowmatrix"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 0);
    for (const char* name : kFlowMatrixFiles) {
        // is_symlink looks at the entry itself without following it, so this tells a replaced link
        // from one that was written through.
        EXPECT_FALSE(fs::is_symlink(cwd.File(name))) << name;
        ExpectGolden(std::string("flowmatrix/") + name, ReadFile(cwd.File(name)));
        if (std::string_view(name) != "gnodes.csv") {
            EXPECT_EQ(ReadFile(elsewhere.File(name)), "keep") << name;
        }
    }
    // Writing through the dangling link would have created its target, so the target must still be
    // absent.
    EXPECT_FALSE(fs::exists(elsewhere.File("gnodes.csv")));
    EXPECT_EQ(DirectoryEntries(cwd.path()).size(), std::size(kFlowMatrixFiles));
}

// Files written for other programs keep the server's bytes as they are.
TEST(FlowMatrixExport, ControlCharactersReachTheFilesUnchanged) {
    const TempDir cwd, tmp, data;
    std::string matrix = ReadFile(TestsDir() + "data/flowmatrix.json");
    matrix.replace(matrix.find("\"Web servers\""), 13, "\"Web\\u001b[2Jservers\"");
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the server starts.
    std::ofstream(data.File("matrix.json"), std::ios::binary) << matrix;
    SimServer::Options options;
    options.extra_args = {"--reply", "GET /flowmatrix=" + data.File("matrix.json"), "--reply",
                          "GET /known-networks=" + TestsDir() + "data/known_networks.json"};
    const SimServer sim = SimServer::Start(options);
    const CommandResult result = RunOrcli(sim, {"/flowmatrix"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 0);
    // The escape \x1b ends at "[", which is not a hexadecimal digit, so the literal holds one ESC
    // byte followed by "[2Jservers".
    EXPECT_NE(ReadFile(cwd.File("flowmatrix.csv")).find("Web\x1b[2Jservers"), std::string::npos);
}

TEST(FlowMatrixExport, EitherRequestFailingWritesNothing) {
    // First the flow matrix is unreadable and the networks are good, then the other way round.
    const std::vector<Canned> cases[] = {
        {{"GET /flowmatrix", "not_json.txt"}, kNetworks},
        {kMatrix, {"GET /known-networks", "not_json.txt"}},
    };
    for (const auto& replies : cases) {
        const SimServer sim = StartSim(replies);
        const TempDir cwd, tmp;
        const CommandResult result = RunOrcli(sim, {"/flowmatrix"}, cwd.path(), tmp.path());
        EXPECT_EQ(result.exit_code, 1) << replies[0].fixture;
        EXPECT_TRUE(result.out.ends_with("\nOrvane Server not responding\n")) << result.out;
        // No file may exist even for the reply that was good, so both replies have to be in hand
        // before the first file is written.
        EXPECT_TRUE(DirectoryEntries(cwd.path()).empty());
    }
}

// ---------------------------------------------------------------------------
// "/snapshot" of a small fixed data set, made once for the tests below

class FixedSnapshot : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The exit code is not checked here but in the
    // first test; the archive is read into memory, so most tests need only members_.
    static void SetUpTestSuite() {
        sim_ = std::make_unique<SimServer>(StartSim({
            kMatrix,
            kNetworks,
            {"GET /exporters4", "exporters4.json"},
            {"GET /exporters6", "exporters4.json"},
            {"GET /protocols-top100-bytes", "protostats.json"},
            {"GET /state-all", "flows_all.json"},
            {"GET /ipcache4", "hosts4.json"},
            {"GET /ipcache6", "not_json.txt"},  // fails: empty member and extract
        }));
        cwd_ = std::make_unique<TempDir>();
        tmp_ = std::make_unique<TempDir>();
        result_ = RunOrcli(*sim_, {"/snapshot", "fixed.zip"}, cwd_->path(), tmp_->path());
        members_ = ReadArchive(cwd_->File("fixed.zip"));
    }
    static void TearDownTestSuite() {
        sim_.reset();
        cwd_.reset();
        tmp_.reset();
    }

    // Static because googletest makes a new fixture object for every test while the snapshot is
    // made once. The pointers delay the start of the server and the creation of the directories
    // until the suite is set up.
    static std::unique_ptr<SimServer> sim_;
    static std::unique_ptr<TempDir> cwd_, tmp_;
    static CommandResult result_;
    static std::map<std::string, Member> members_;
};
std::unique_ptr<SimServer> FixedSnapshot::sim_;
std::unique_ptr<TempDir> FixedSnapshot::cwd_, FixedSnapshot::tmp_;
CommandResult FixedSnapshot::result_;
std::map<std::string, Member> FixedSnapshot::members_;

TEST_F(FixedSnapshot, PrintsProgressAndArchiveLinesAndLeavesOnlyTheArchive) {
    EXPECT_EQ(result_.exit_code, 0);
    EXPECT_EQ(result_.err, "");
    ExpectGolden("snapshot.out", NormalisedOutput(result_.out, sim_->port()));
    EXPECT_EQ(DirectoryEntries(cwd_->path()), std::vector<std::string>{"fixed.zip"});
    // The program put its working directory under this TMPDIR, so an empty listing shows that it
    // was removed.
    EXPECT_TRUE(DirectoryEntries(tmp_->path()).empty());
}

TEST_F(FixedSnapshot, MembersAreDeflatedPlainNamesAndComplete) {
    EXPECT_EQ(MemberNames(members_), ExpectedMembers(true));
    for (const auto& [name, member] : members_) {
        // This covers the tiny members too, such as the two-character one of the failed request:
        // none may be stored uncompressed.
        EXPECT_EQ(member.method, ZIP_CM_DEFLATE) << name;
    }
}

TEST_F(FixedSnapshot, ExtractsAndJsonFormAreExact) {
    for (const char* name : kAlwaysWrittenExtracts) {
        // operator[] adds an empty member for a name that is missing, so a missing extract is
        // compared as empty text instead of throwing.
        ExpectGolden(std::string("snapshot/") + name, members_[name].content);
    }
    for (const char* name : kGraphExtracts) {
        ExpectGolden(std::string("snapshot/") + name, members_[name].content);
    }
    // The server's ISO-8859-1 "ü" comes out as \u00fc.
    ExpectGolden("snapshot/internal_networks.json", members_["internal_networks.json"].content);
    EXPECT_EQ(members_["hostsv6.json"].content, "\"\"");
}

TEST_F(FixedSnapshot, JsonMembersHoldTheRepliesOfTheirRequestsInOrder) {
    // This fetches every dataset again from the same server, so the log can hold more requests
    // than the snapshot made. The snapshot's own come first, which is why only the leading entries
    // are compared below.
    ExpectMembersHoldReplies(*sim_, members_);
    std::vector<std::string> requests;
    for (const auto& [kind, bytes] : sim_->ReadLog()) {
        if (kind == "request") {
            requests.push_back(bytes);
        }
    }
    // Fatal, because the loop below indexes requests by dataset and would read past the end of a
    // shorter log.
    ASSERT_GE(requests.size(), std::size(kDatasets));
    for (std::size_t i = 0; i < std::size(kDatasets); ++i) {
        EXPECT_EQ(requests[i], kDatasets[i].request) << i;
    }
}

TEST_F(FixedSnapshot, LastRefreshHoldsTimesServerAndPort) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(members_["lastrefresh.json"].content).get(root), simdjson::SUCCESS);
    // The document is an array whose first element is a list of [name, value] pairs, all of them
    // strings.
    const auto pairs = root.at(0).get_array();
    ASSERT_EQ(pairs.error(), simdjson::SUCCESS);
    std::vector<std::pair<std::string, std::string>> values;
    for (auto pair : pairs.value_unsafe()) {
        values.emplace_back(std::string(pair.at(0).get_string().value()),
                            std::string(pair.at(1).get_string().value()));
    }
    // Fatal, because the checks below use fixed indexes from 0 to 4. Comparing by index also fixes
    // the order of the pairs.
    ASSERT_EQ(values.size(), 5u);
    // Checks the form only: two digits, two digits and four digits separated by slashes, then the
    // time, with a fraction of exactly six digits or none. Which of the first two is the day is
    // not checked, nor is the range of any number.
    const std::regex time(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d(\.\d{6})?)");
    EXPECT_EQ(values[0].first, "lastRefreshStart");
    EXPECT_TRUE(std::regex_match(values[0].second, time)) << values[0].second;
    EXPECT_EQ(values[1].first, "lastRefreshStop");
    EXPECT_TRUE(std::regex_match(values[1].second, time)) << values[1].second;
    EXPECT_EQ(values[2].first, "elapsedTime");
    // Elapsed time is text with exactly six decimals: "1.250000" matches, "1.25" does not.
    EXPECT_TRUE(std::regex_match(values[2].second, std::regex(R"(\d+\.\d{6})")));
    EXPECT_EQ(values[3], (std::pair<std::string, std::string>{"server", "127.0.0.1"}));
    EXPECT_EQ(values[4],
              (std::pair<std::string, std::string>{"port", std::to_string(sim_->port())}));
}

// ---------------------------------------------------------------------------
// "/snapshot" edge and failure paths

TEST(Snapshot, EmptyGraphRepliesAndUnreadableRecordsLeaveTheirExtractsOut) {
    const SimServer sim = StartSim({{"GET /flowmatrix", "empty_array.json"},
                                    {"GET /known-networks", "empty_array.json"},
                                    {"GET /state-all", "flows_tcp4.json"}});  // lacks nextHop
    const TempDir cwd, tmp;
    const CommandResult result = RunOrcli(sim, {"/snapshot", "edge.zip"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 0);
    // The three lines are searched as one piece of text, so they have to follow each other
    // directly: the reason first, then the file it affects.
    EXPECT_NE(result.out.find("Processing data\n"
                              "Error: record Flow0 has no field nextHop\n"
                              "Can't write  flows.csv\n"),
              std::string::npos)
        << result.out;
    // Only the extract is missing. flows.json stays expected, since the reply itself was fine as
    // JSON, and passing false leaves out the three graph files.
    auto expected = ExpectedMembers(false);
    expected.erase("flows.csv");
    const auto members = ReadArchive(cwd.File("edge.zip"));
    EXPECT_EQ(MemberNames(members), expected);
    EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
}

// Host caches of several MB arrive in many batches, are written in many
// pieces made by several threads and deflated piece by piece: the members
// must still be exactly the writer's form of the whole reply.
TEST(Snapshot, LargeRepliesWrittenWhileTheyArriveAreTheWholeRepliesByteForByte) {
    const SimServer sim = StartSim({}, {"--hosts", "3000"});
    const TempDir cwd, tmp;
    const CommandResult result = RunOrcli(sim, {"/snapshot", "large.zip"}, cwd.path(), tmp.path());
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const auto members = ReadArchive(cwd.File("large.zip"));

    orvanenet::SetTrustAnchorFile(sim.ca_file());
    const orvanenet::Credentials credentials{"tester", "secret", "127.0.0.1", sim.port()};
    for (const auto& dataset : kDatasets) {
        // Fetched again after the snapshot, so the comparison relies on the server giving the same
        // reply to the same request each time.
        const orvanenet::Reply reply = orvanenet::GetOrvaneJSONData(credentials, dataset.request);
        const std::string expected = reply ? orvanenet::json::Serialize(reply.Root()) : "\"\"";
        const auto& content = members.at(dataset.member).content;
        // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing both texts, which can be
        // several MB long; the message gives their sizes instead.
        EXPECT_TRUE(content == expected)
            << dataset.member << ": " << content.size() << " bytes, expected " << expected.size();
        if (std::string_view(dataset.member) == "hostsv4.json") {
            // Guards the premise of the test: 8 << 20 is 8388608 bytes, eight times
            // MemberWorkers::kChunkSize. With a smaller reply the test could pass without joining
            // many pieces.
            ASSERT_GT(expected.size(), std::size_t{8} << 20);  // many batches and pieces
            // A header and one row per host; the closing element is no host.
            const auto& csv = members.at("hostsv4.csv").content;
            const auto rows = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n'));
            // With 3000 records in the list the extract must have 3001 line feeds, one of them
            // from the header.
            EXPECT_EQ(
                rows,
                1 + orvanenet::ReadRecordList(reply, orvanenet::datasets::kHostCache4).size());
        }
    }
    EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
}

TEST(Snapshot, FailedFlowMatrixRequestEndsWithoutFiles) {
    // The flow matrix is the last request of the snapshot, so members of all the earlier ones have
    // been dealt with when it fails. Unlike a failed host cache request, which only leaves an
    // empty member, this one ends the run with exit code 1, and both directories must be empty.
    const SimServer sim = StartSim({{"GET /flowmatrix", "not_json.txt"}});
    const TempDir cwd, tmp;
    const CommandResult result = RunOrcli(sim, {"/snapshot", "none.zip"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("Retrieving Flowmatrix from Orvane server"), std::string::npos);
    EXPECT_TRUE(result.out.ends_with("\nOrvane Server not responding\n")) << result.out;
    EXPECT_TRUE(DirectoryEntries(cwd.path()).empty());
    EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
}

TEST(Snapshot, ArchiveThatCannotBeCreatedFailsNamingItsPath) {
    const SimServer sim = StartSim({});
    const TempDir cwd, tmp;
    // A regular file stands where the archive path needs a directory, so the archive cannot be
    // created whatever rights the user has.
    std::ofstream(cwd.File("plainfile")) << "not a directory";
    const CommandResult result =
        RunOrcli(sim, {"/snapshot", "plainfile/snap.zip"}, cwd.path(), tmp.path());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find("plainfile/snap.zip"), std::string::npos);
    EXPECT_FALSE(result.out.ends_with("Snapshot created as:  plainfile/snap.zip\n"));
    // Besides the missing archive, this shows that the obstacle was not removed to make room for
    // it.
    EXPECT_EQ(DirectoryEntries(cwd.path()), std::vector<std::string>{"plainfile"});
    EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
}

TEST(Snapshot, WorkingDirectoryThatCannotBeMadeFailsNamingItsPath) {
    const SimServer sim = StartSim({});
    const TempDir cwd, tmp;
    // The path is only named and never created, so TMPDIR points to a directory that does not
    // exist.
    const std::string missing = tmp.File("missing");
    const CommandResult result = RunOrcli(sim, {"/snapshot", "x.zip"}, cwd.path(), missing);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.out.find(missing), std::string::npos) << result.out;
    EXPECT_TRUE(DirectoryEntries(cwd.path()).empty());
}

// SIGINT, SIGTERM and SIGHUP while the replies arrive: the program ends by
// the signal and leaves neither its working directory nor an archive.
TEST(Snapshot, EndingSignalsLeaveNoWorkingDirectoryAndNoArchive) {
    // Slow replies and many hosts keep the program busy long enough for the signal to reach it
    // during the downloads.
    const SimServer sim = StartSim({}, {"--fault", "slow", "--hosts", "2000"});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const TempDir cwd, tmp;
        // Forked by hand because the test needs the process id to send the signal while the
        // program is still running; RunOrcli gives back only the finished result.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to leave through execl or _exit. Returning from here would run the rest of
        // the test a second time and also the destructors of the server and the directories, which
        // belong to the parent.
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (::chdir(cwd.path().c_str()) != 0) {
                ::_exit(127);
            }
            ::setenv("ORVANE_CAFILE", sim.ca_file().c_str(), 1);
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            const std::string port = std::to_string(sim.port());
            ::execl(ORCLI_BIN, ORCLI_BIN, "tester", "secret", "127.0.0.1", port.c_str(),
                    "/snapshot", "snap.zip", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once the working directory holds its first members.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool writing = false;
        // Checks every 10 ms, for at most 60 seconds, whether something inside the temporary
        // directory has content. Signalling earlier could end the program before there was
        // anything to clean up.
        while (!writing && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator(tmp.path())) {
                std::error_code ec;
                writing = writing || !fs::is_empty(entry.path(), ec);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not fatal, so that after a timeout the child is still signalled and waited for instead
        // of being left running.
        EXPECT_TRUE(writing);
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The process has to die of the signal itself. Cleaning up and then exiting with a code
        // such as 130 would fail here, because WIFSIGNALED is false for a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
        EXPECT_TRUE(DirectoryEntries(cwd.path()).empty());
    }
}

// Two runs at once, sharing the temporary directory, each against its own
// network; the second names no archive (two arguments after the command).
TEST(Snapshot, RunsAtTheSameTimeKeepTheirFilesApartAndTheDefaultNameHasNoLeadingZeros) {
    const SimServer first = StartSim({}, {"--seed", "1"});
    const SimServer second = StartSim({}, {"--seed", "2"});
    const TempDir cwd_first, cwd_second, tmp;
    CommandResult result_first, result_second;
    // The thread writes result_first through a reference, so the result may be read only after
    // join. The second run uses the calling thread, which lets the two overlap.
    std::thread other([&] {
        result_first = RunOrcli(first, {"/snapshot", "first.zip"}, cwd_first.path(), tmp.path());
    });
    result_second = RunOrcli(second, {"/snapshot", "a", "b"}, cwd_second.path(), tmp.path());
    other.join();
    EXPECT_EQ(result_first.exit_code, 0);
    EXPECT_EQ(result_second.exit_code, 0);

    const auto names = DirectoryEntries(cwd_second.path());
    // The default name depends on the time of the run, so it is taken from the listing; exactly
    // one entry has to be there before names[0] is used.
    ASSERT_EQ(names.size(), 1u);
    // The first two numbers start with 1 to 9, so "3-7" matches and "03-07" does not. The three
    // after the underscore may also be a single 0: "0-5-59" matches, "00-05-59" does not.
    EXPECT_TRUE(std::regex_match(
        names[0],
        std::regex(
            R"(orvane-netsnap-[1-9]\d?-[1-9]\d?-\d{4}_([1-9]\d?|0)-([1-9]\d?|0)-([1-9]\d?|0)\.zip)")))
        << names[0];
    const auto first_members = ReadArchive(cwd_first.File("first.zip"));
    const auto second_members = ReadArchive(cwd_second.File(names[0]));
    EXPECT_EQ(MemberNames(first_members), ExpectedMembers(true));
    EXPECT_EQ(MemberNames(second_members), ExpectedMembers(true));
    // The seeds give the two servers different hosts. Were the contents equal, the checks below
    // could not tell whether one run had picked up files of the other.
    EXPECT_NE(first_members.at("hostsv4.json").content, second_members.at("hostsv4.json").content);
    ExpectMembersHoldReplies(first, first_members);
    ExpectMembersHoldReplies(second, second_members);
    EXPECT_TRUE(DirectoryEntries(tmp.path()).empty());
}

}  // namespace
