/*
 * Runs RunMakeReport inside the test process on small SQLite databases and checks its exit status
 * and printed text. The fixture fills a new database for each of its tests from one fixed list of
 * flows, in a full table and in one that lacks two columns, so expected sums can be worked out
 * from that list. Long reports are compared with golden files and short failures with literal
 * strings. The failure cases also check that a run leaves the flow database as it was and creates
 * no missing one.
 */
#include "mkreport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace userdb {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The order must match the values CreateFlowTable writes, because its INSERT names no columns.
// CreateFlowTable also compares its argument with this text to decide whether to write the NPAR
// and start time values.
constexpr std::string_view kFlowColumns =
    "sourceIPAddress TEXT, destinationIPAddress TEXT, protocolIdentifier INTEGER, "
    "destinationTransportPort INTEGER, packetDeltaCount INTEGER, byteDeltaCount INTEGER, "
    "NPAR TEXT, IPFlowDirection TEXT, flowStartSeconds INTEGER";

struct Flow {
    std::string_view source;
    std::string_view destination;
    int protocol;
    int port;
    int packets;
    int bytes;
    std::string_view npar;
    std::string_view direction;
};

// 192.0.2.10 talks over TCP, UDP, ICMP and GRE; 2001:db8::5 is stored in
// its compressed form; 192.0.2.99 is reached by two peers on one service.
constexpr Flow kFlows[] = {
    {"192.0.2.10", "198.51.100.1", 6, 443, 10, 5000, "HTTPS", "outbound"},
    {"192.0.2.10", "198.51.100.1", 6, 443, 6, 3000, "HTTPS", "outbound"},
    {"192.0.2.10", "198.51.100.2", 6, 22, 20, 12000, "SSH", "outbound"},
    {"203.0.113.5", "192.0.2.10", 6, 80, 3, 700, "HTTP", "inbound"},
    {"192.0.2.10", "198.51.100.53", 17, 53, 4, 300, "DNS", "outbound"},
    {"203.0.113.9", "192.0.2.10", 17, 123, 6, 480, "NTP", "inbound"},
    {"203.0.113.9", "192.0.2.10", 17, 161, 2, 2100, "SNMP", "inbound"},
    {"192.0.2.10", "198.51.100.7", 1, 0, 10, 840, "ICMP", "outbound"},
    {"203.0.113.20", "192.0.2.10", 47, 0, 1, 1500, "GRE", "inbound"},
    {"10.0.0.1", "10.0.0.2", 6, 443, 99, 99999, "HTTPS", "internal"},
    {"2001:db8::5", "2001:db8::6", 6, 443, 7, 7000, "HTTPS", "outbound"},
    {"203.0.113.30", "192.0.2.99", 17, 123, 5, 400, "NTP", "inbound"},
    {"203.0.113.31", "192.0.2.99", 17, 123, 3, 600, "NTP", "inbound"},
};

// Values are pasted between single quotes without escaping, so an entry of kFlows must not contain
// a quote. For a column list other than kFlowColumns a row has seven values, so such a list must
// be the full one minus NPAR and flowStartSeconds.
void CreateFlowTable(const fs::path& db, std::string_view table, std::string_view columns) {
    // One transaction around the table and its rows spares SQLite a commit for each INSERT.
    std::string sql =
        "BEGIN; CREATE TABLE " + std::string(table) + " (" + std::string(columns) + ");";
    const bool all_columns = columns == kFlowColumns;
    for (const Flow& f : kFlows) {
        std::ostringstream row;
        row << "INSERT INTO " << table << " VALUES ('" << f.source << "', '" << f.destination
            << "', " << f.protocol << ", " << f.port << ", " << f.packets << ", " << f.bytes
            << (all_columns ? ", '" + std::string(f.npar) + "'" : "") << ", '" << f.direction << "'"
            << (all_columns ? ", 1700000000" : "") << ");";
        sql += row.str();
    }
    testing::ExecuteSql(db, sql + "COMMIT;");
}

// Compares with tests/golden/<name>.txt; ORVANE_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& actual) {
    const fs::path golden = fs::path(USERDB_GOLDEN_DIR) / (name + ".txt");
    // Any value that starts with 1 turns rewriting on. Nothing is compared in that mode, so only a
    // later run without the variable tests the output.
    if (const char* update = std::getenv("ORVANE_UPDATE_GOLDEN"); update && *update == '1') {
        testing::WriteFile(golden, actual);
        return;
    }
    // ReadFile returns an empty string for a file it cannot open, so a missing golden file is
    // reported here rather than as a confusing text difference.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(actual, testing::ReadFile(golden)) << "golden file " << golden;
}

// The address appears exactly as it was passed in. Keeping the heading apart from the body lets
// reports on different addresses share one golden file.
std::string Heading(std::string_view address) {
    const std::string rule(95, '-');
    return rule + "\nNetwork Activity Report for IP:  " + std::string(address) + "\n" + rule + "\n";
}

class MakeReport : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateFlowTable(db_, "flows", kFlowColumns);
        CreateFlowTable(db_, "partial",
                        "sourceIPAddress TEXT, destinationIPAddress TEXT, "
                        "protocolIdentifier INTEGER, destinationTransportPort "
                        "INTEGER, packetDeltaCount INTEGER, byteDeltaCount "
                        "INTEGER, IPFlowDirection TEXT");
    }

    struct Result {
        int status;
        std::string out;
    };
    // The list is taken by value, so inserting the program name does not touch the caller's copy.
    // The usage text in kUsage repeats this name.
    Result Run(std::vector<std::string_view> args) {
        args.insert(args.begin(), "orcli-mkreport");
        std::ostringstream out;
        const int status = RunMakeReport(args, out);
        return {status, out.str()};
    }
    Result Report(std::string_view table, std::string_view address) {
        return Run({db_.native(), table, address});
    }

    // Must stay declared before db_ and missing_: their initializers call dir_.path(), and members
    // are initialized in order of declaration.
    TempDir dir_;
    fs::path db_ = dir_.path() / "flows.db";
    // Held as a member because the argument list stores only views, which need the string to live
    // through the run.
    std::string missing_ = (dir_.path() / "missing.db").string();
};

// Nine flows involve this address, five outbound and four inbound. Two of them share peer,
// protocol and port, with 10 + 6 = 16 packets and 5000 + 3000 = 8000 bytes between them. The
// internal flow of 99999 bytes belongs to other hosts and would stand out in a total that ignored
// the address.
TEST_F(MakeReport, IPv4AddressWithTrafficOfEveryKind) {
    const auto [status, out] = Report("flows", "192.0.2.10");
    EXPECT_EQ(status, 0);
    ExpectGolden("report_ipv4", out);
}

TEST_F(MakeReport, StoredIPv6FormFindsItsFlows) {
    const auto [status, out] = Report("flows", "2001:db8::5");
    EXPECT_EQ(status, 0);
    ExpectGolden("report_ipv6", out);
}

// Addresses are compared as text: any other spelling of an address, or an
// address not in the table, finds nothing.
TEST_F(MakeReport, NoMatchPrintsEmptyTotalsAndBareSections) {
    // The first two are other spellings of the stored 2001:db8::5 and the third is simply absent.
    // They are valid addresses, so the status is 0 and not the 2 of a malformed one.
    for (std::string_view address : {"2001:db8:0:0::5", "2001:0db8::5", "192.0.2.11"}) {
        SCOPED_TRACE(address);
        const auto [status, out] = Report("flows", address);
        EXPECT_EQ(status, 0);
        // Has to come before the substr call, which throws when the output is shorter than the
        // heading.
        ASSERT_TRUE(out.starts_with(Heading(address))) << out;
        ExpectGolden("report_no_match", out.substr(Heading(address).size()));
    }
}

// Two peers on the same service label make one row with the bytes of both
// and one of the two peer addresses.
TEST_F(MakeReport, PeersSharingAServiceLabelMakeOneRow) {
    const auto [status, out] = Report("flows", "192.0.2.99");
    EXPECT_EQ(status, 0);
    // Both flows to this host are UDP (17) on port 123, so the row carries 400 + 600 = 1000 bytes.
    const std::string row_of =
        " |         17 |    1000 |               123 | NTP    | inbound          |\n";
    const bool first = out.find("| 203.0.113.30" + row_of) != std::string::npos;
    const bool second = out.find("| 203.0.113.31" + row_of) != std::string::npos;
    // On two bools this is an exclusive or: one peer must appear in the merged row and the other
    // must not. Which one it is stays open, so the test does not depend on the row the query
    // happens to pick.
    EXPECT_TRUE(first != second) << out;
}

// The parameters exist before any fixture does, so they cannot contain the temporary paths; the
// two placeholder words stand in until the test body replaces them.
struct FailureCase {
    std::string name;
    std::vector<std::string_view> args;  // DB: the fixture's database; MISSING: no file
    std::string expected_out;
    int expected_status;
};

// GoogleTest finds this overload through the argument's namespace and shows the case name instead
// of the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class MakeReportFailure : public MakeReport, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MakeReportFailure, PrintsAndExits) {
    const FailureCase& c = GetParam();
    // Comparing the raw file catches a change anywhere in it, such as the effect of the DROP TABLE
    // in one of the cases.
    const std::string before = testing::ReadFile(db_);
    std::vector<std::string_view> args;
    for (std::string_view arg : c.args) {
        args.push_back(arg == "DB"        ? std::string_view(db_.native())
                       : arg == "MISSING" ? std::string_view(missing_)
                                          : arg);
    }
    const auto [status, out] = Run(args);
    EXPECT_EQ(status, c.expected_status);
    EXPECT_EQ(out, c.expected_out);
    EXPECT_EQ(testing::ReadFile(db_), before) << "the flow database changed";
    // Opening with SQLite's default flags may create a missing file, so the error text alone would
    // not show that none was made.
    EXPECT_FALSE(fs::exists(dir_.path() / "missing.db")) << "a database was created";
}

const std::string kUsage =
    "Usage:  orcli-mkreport  <database> <tablename> <ipaddress>\n"
    "<database> is created converting .ovf files to SQL statements with ovf-sqlite utility and\n"
    "           populating them with sqlite3 < sqlitestatements\n";
// The heading is expected even when the table or database is unusable, so it has to be printed
// before the first failure is noticed.
const std::string kError = Heading("192.0.2.10") + "Error !\n";

// Wrong argument counts and failed reports end with 1, a malformed address with 2 and no heading.
// NotADatabase passes this source file as the database.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeReportFailure,
    ::testing::Values(
        FailureCase{"NoArguments", {}, kUsage, 1},
        FailureCase{"TwoArguments", {"DB", "flows"}, kUsage, 1},
        FailureCase{"FourArguments", {"DB", "flows", "192.0.2.10", "x"}, kUsage, 1},
        FailureCase{"HostName",
                    {"DB", "flows", "localhost"},
                    "localhost  is not a valid IPv4 nor IPv6 address\n",
                    2},
        FailureCase{"OctetTooLarge",
                    {"DB", "flows", "192.0.2.256"},
                    "192.0.2.256  is not a valid IPv4 nor IPv6 address\n",
                    2},
        FailureCase{
            "EmptyAddress", {"DB", "flows", ""}, "  is not a valid IPv4 nor IPv6 address\n", 2},
        FailureCase{"TwoDoubleColons",
                    {"DB", "flows", "2001::db8::5"},
                    "2001::db8::5  is not a valid IPv4 nor IPv6 address\n",
                    2},
        FailureCase{
            "InjectedStatement", {"DB", "flows; DROP TABLE flows", "192.0.2.10"}, kError, 1},
        FailureCase{"InjectedQuote", {"DB", "flows\" WHERE 1 --", "192.0.2.10"}, kError, 1},
        FailureCase{"SingleQuote", {"DB", "flows'", "192.0.2.10"}, kError, 1},
        FailureCase{"Space", {"DB", "my flows", "192.0.2.10"}, kError, 1},
        FailureCase{"LeadingDigit", {"DB", "1flows", "192.0.2.10"}, kError, 1},
        FailureCase{"EmptyTableName", {"DB", "", "192.0.2.10"}, kError, 1},
        FailureCase{"NonAsciiLetter", {"DB", "fl\xC3\xB6ws", "192.0.2.10"}, kError, 1},
        FailureCase{"MissingTable", {"DB", "nosuch", "192.0.2.10"}, kError, 1},
        FailureCase{"MissingDatabase", {"MISSING", "flows", "192.0.2.10"}, kError, 1},
        FailureCase{"NotADatabase", {__FILE__, "flows", "192.0.2.10"}, kError, 1}),
    [](const auto& info) { return info.param.name; });

// A missing column fails where it is first needed; what was printed stays.
TEST_F(MakeReport, MissingColumnEndsAfterTheTablesAlreadyPrinted) {
    const auto [status, out] = Report("partial", "192.0.2.10");
    EXPECT_EQ(status, 1);
    ExpectGolden("report_missing_column", out);
}

// The name "order" is an SQL keyword and still passes, so only the characters count and SQL that
// uses such a name must quote it. The rejected "f\n" requires the check to reach the last
// character.
TEST(PlainIdentifier, LettersDigitsUnderscoresNotLeadingDigit) {
    for (std::string_view name : {"flows", "_f", "F_2024_01", "order", "x"}) {
        EXPECT_TRUE(IsPlainIdentifier(name)) << name;
    }
    for (std::string_view name : {"", "1f", "f-1", "f.g", "f g", "f\"", "[f]", "f\n"}) {
        EXPECT_FALSE(IsPlainIdentifier(name)) << name;
    }
}

}  // namespace
}  // namespace userdb
