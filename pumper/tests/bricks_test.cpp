/*
 * Tests the reading of bricks from the bottom up: the kind of a path, the conversion of single
 * cells, the splitting of CSV text into records, and whole rows through BrickReader. Tables of
 * cases feed one test body per subject, so a new rule is mostly a new case. Tests that need a file
 * write it into their own TempDir and drain it with ReadAll or ReadRows, which return what was
 * read before an error together with the error.
 */
#include "bricks.h"

#include <gtest/gtest.h>

#include "brick_files.h"
#include "csv_reader.h"

namespace pumper {
namespace {

using testing::MakeRow;
using testing::TempDir;
using testing::WriteFile;

// An empty kind means that the path belongs to no brick.
struct KindCase {
    std::string path;
    std::optional<BrickKind> kind;
};

class KindOfPathTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindOfPathTest, FirstKindWordOfTheWholePath) {
    EXPECT_EQ(KindOfPath(GetParam().path), GetParam().kind);
}

// The directories count as well as the file name, and the kinds have a rank: "notify" wins over
// "flow" even when it stands later in the path, and "flow" in a directory wins over "dns" in the
// name. Case matters, so "FLOW_1.csv" has no kind.
INSTANTIATE_TEST_SUITE_P(
    Paths, KindOfPathTest,
    ::testing::Values(KindCase{"/spool/notify_1.csv", BrickKind::Notifications},
                      KindCase{"/spool/flow_notify.csv", BrickKind::Notifications},
                      KindCase{"/spool/flows_1.csv", BrickKind::Flows},
                      KindCase{"/data/flows/dns_1.csv", BrickKind::Flows},
                      KindCase{"/data/flows/notify_1.csv", BrickKind::Notifications},
                      KindCase{"/spool/dns_1.csv", BrickKind::DnsQueries},
                      KindCase{"/spool/http_1.csv", BrickKind::HttpRequests},
                      KindCase{"/spool/socket_1.csv", BrickKind::Sockets},
                      KindCase{"/spool/process_1.csv", BrickKind::Processes},
                      KindCase{"/spool/FLOW_1.csv", std::nullopt},
                      KindCase{"/spool/other.csv", std::nullopt}));

struct CellCase {
    Column column;
    std::string cell;
    std::optional<std::string> value;  // nothing: the brick fails
};

class ConvertCellTest : public ::testing::TestWithParam<CellCase> {};

// On failure the reason must quote the offending cell, so that it can be found in the brick. An
// empty cell is found in any text, so for it only the failure itself is checked.
TEST_P(ConvertCellTest, ConvertsOrFails) {
    std::string value, why;
    const bool ok = ConvertCell(GetParam().column, GetParam().cell, value, why);
    // Stops here on a mismatch, because the next step would read a value the case does not have.
    ASSERT_EQ(ok, GetParam().value.has_value()) << value << why;
    if (ok) {
        EXPECT_EQ(value, *GetParam().value);
    } else {
        EXPECT_NE(why.find(GetParam().cell), std::string::npos) << why;
    }
}

// The third member is the largest value the column accepts: 255 passes for this column and 256
// fails.
constexpr Column kU8{"U8", ValueKind::Integer, 0xFF};
// All 64 bits set, so the limit is 18446744073709551615.
constexpr Column kU64{"U64", ValueKind::Integer, ~std::uint64_t{0}};
constexpr Column kReal{"R", ValueKind::Real};
constexpr Column kDate{"D", ValueKind::DateTime};
constexpr Column kText{"T", ValueKind::Text};

// Blanks around the number are dropped, a blank cell becomes "0", and signs and leading zeros
// vanish from the result. One more than the 64-bit maximum must fail, not wrap round to 0. "-0"
// passes because its value is zero, while "-1" fails.
INSTANTIATE_TEST_SUITE_P(
    Integers, ConvertCellTest,
    ::testing::Values(CellCase{kU64, " 42 ", "42"}, CellCase{kU64, "", "0"},
                      CellCase{kU64, "  ", "0"}, CellCase{kU64, "007", "7"},
                      CellCase{kU64, "+5", "5"}, CellCase{kU64, "-0", "0"},
                      CellCase{kU64, "18446744073709551615", "18446744073709551615"},
                      CellCase{kU64, "18446744073709551616", std::nullopt},
                      CellCase{kU64, "-1", std::nullopt}, CellCase{kU64, "1.5", std::nullopt},
                      CellCase{kU64, "1 2", std::nullopt}, CellCase{kU64, "abc", std::nullopt},
                      CellCase{kU8, "255", "255"}, CellCase{kU8, "256", std::nullopt}));

// Unlike an integer, an empty real fails instead of becoming 0. The result is written anew, so
// "1e3" comes out as "1000", and "nan" is refused although number parsers commonly accept it.
INSTANTIATE_TEST_SUITE_P(
    Reals, ConvertCellTest,
    ::testing::Values(CellCase{kReal, "1.5", "1.5"}, CellCase{kReal, " -2.25 ", "-2.25"},
                      CellCase{kReal, "1e3", "1000"}, CellCase{kReal, "12", "12"},
                      CellCase{kReal, "", std::nullopt}, CellCase{kReal, "east", std::nullopt},
                      CellCase{kReal, "nan", std::nullopt}));

// The day comes first, so "07/13/2021" fails on month 13. One-digit parts are padded, but the year
// needs four digits. 29 February passes in 2020 and fails in 2021, a leap year and a common one.
// Blanks are not trimmed here: one after the seconds fails the cell.
INSTANTIATE_TEST_SUITE_P(
    DateTimes, ConvertCellTest,
    ::testing::Values(CellCase{kDate, "07/03/2021 09:05:03", "2021-03-07 09:05:03"},
                      CellCase{kDate, "7/3/2021 9:5:3", "2021-03-07 09:05:03"},
                      CellCase{kDate, "29/02/2020 23:59:59", "2020-02-29 23:59:59"},
                      CellCase{kDate, "2021-03-07 09:05:03", std::nullopt},
                      CellCase{kDate, "29/02/2021 00:00:00", std::nullopt},
                      CellCase{kDate, "07/13/2021 00:00:00", std::nullopt},
                      CellCase{kDate, "07/03/2021 24:00:00", std::nullopt},
                      CellCase{kDate, "07/03/21 09:05:03", std::nullopt},
                      CellCase{kDate, "07/03/2021", std::nullopt},
                      CellCase{kDate, "07/03/2021 09:05:03 ", std::nullopt},
                      CellCase{kDate, "", std::nullopt}));

// Text passes unchanged, with its outer blanks, quotes and line breaks.
INSTANTIATE_TEST_SUITE_P(Texts, ConvertCellTest,
                         ::testing::Values(CellCase{kText, " a,\"b\"\n ", " a,\"b\"\n "},
                                           CellCase{kText, "", ""}));

// ---- CSV reading ----

using Records = std::vector<std::vector<std::string>>;

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores.
struct CsvCase {
    std::string name;
    std::string text;
    Records records;
    bool error = false;  // after the records
};

class CsvReaderTest : public ::testing::TestWithParam<CsvCase> {};

// Sets error on every path, so a value left from an earlier call does not matter. Records read
// before an error are still returned.
Records ReadAll(const std::filesystem::path& path, bool& error) {
    CsvReader reader(path);
    Records records;
    error = false;
    for (;;) {
        const auto status = reader.Next();
        if (status == CsvReader::Status::End) {
            return records;
        }
        if (status == CsvReader::Status::Error) {
            error = true;
            return records;
        }
        // Copies the fields out before the next call of Next. A record without fields stays in the
        // list as an empty vector, which is how a blank line shows up.
        auto& record = records.emplace_back();
        for (std::size_t i = 0; i < reader.FieldCount(); ++i) {
            record.push_back(reader.Field(i));
        }
    }
}

// Checks the records and the error flag separately, so a case can expect good records followed by
// an error.
TEST_P(CsvReaderTest, Records) {
    TempDir dir;
    WriteFile(dir / "b.csv", GetParam().text);
    bool error = false;
    EXPECT_EQ(ReadAll(dir / "b.csv", error), GetParam().records);
    EXPECT_EQ(error, GetParam().error);
}

// A line may end in CR LF, LF or CR, and the last one needs no ending. A comma alone makes two
// empty fields, while a blank line makes a record with none. A quote opens a quoted field only at
// its start; elsewhere it is plain text, and text after a closing quote joins the field. A record
// whose quote is never closed is not returned: the case expects only the record before it, then
// the error.
INSTANTIATE_TEST_SUITE_P(
    Quoting, CsvReaderTest,
    ::testing::Values(CsvCase{"CrLf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
                      CsvCase{"NoFinalLineBreak", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
                      CsvCase{"BareCarriageReturns", "a\rb\r", {{"a"}, {"b"}}},
                      CsvCase{"Empty", "", {}},
                      CsvCase{"QuotedSeparatorAndQuotes",
                              "\"x,y\",\"he said \"\"hi\"\"\"\n",
                              {{"x,y", "he said \"hi\""}}},
                      CsvCase{"QuotedLineBreaks",
                              "\"l1\r\nl2\nl3\",z\nq,r\n",
                              {{"l1\r\nl2\nl3", "z"}, {"q", "r"}}},
                      CsvCase{"EmptyFields", ",\na,\n\"\",b\n", {{"", ""}, {"a", ""}, {"", "b"}}},
                      CsvCase{"BlankLineIsARecordWithoutFields", "a\n\nb\n", {{"a"}, {}, {"b"}}},
                      CsvCase{"QuoteInsideUnquotedField", "a\"b,c\n", {{"a\"b", "c"}}},
                      CsvCase{"TextAfterClosingQuote", "\"ab\"c,d\n", {{"abc", "d"}}},
                      CsvCase{"UnterminatedQuote", "a,b\n\"open,c\n", {{"a", "b"}}, true}),
    [](const auto& info) { return info.param.name; });

TEST(CsvReaderTest, FieldsAcrossBufferBoundaries) {
    // Long quoted and unquoted fields cross the reader's 256 KiB buffer several times.
    std::string quoted;
    // Each turn adds 7 characters, 8 in the file with the doubled quote, so the quoted field takes
    // 320,000 bytes, more than the 262,144 of one buffer. Its quotes, commas and line breaks give
    // a boundary many chances to fall at an awkward place.
    for (int i = 0; i < 40000; ++i) {
        quoted += "ab\"c\nd,";
    }
    // 614,400 bytes without a special character, more than two buffers long.
    const std::string plain(600 * 1024, 'x');
    // The last character opens the quoted field; the loop below doubles the quotes inside it and
    // the line after the loop closes it.
    std::string text = "h1,h2\r\n\"";
    for (const char c : quoted) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    text += "\"," + plain + "\r\nlast,row\r\n";
    TempDir dir;
    WriteFile(dir / "b.csv", text);
    bool error = false;
    EXPECT_EQ(ReadAll(dir / "b.csv", error),
              (Records{{"h1", "h2"}, {quoted, plain}, {"last", "row"}}));
    EXPECT_FALSE(error);
}

TEST(CsvReaderTest, RecordOfManyEmptyFieldsAfterAFirstOne) {
    // The field list grows several times while the reader moves from field to field.
    TempDir dir;
    // One field and 40 commas make 41 fields, the first "a" and the others empty. The value of the
    // first must survive while the list grows behind it.
    WriteFile(dir / "b.csv", "\"a\"" + std::string(40, ',') + "\nb\n");
    bool error = false;
    Records expected{std::vector<std::string>(41), {"b"}};
    expected[0][0] = "a";
    EXPECT_EQ(ReadAll(dir / "b.csv", error), expected);
    EXPECT_FALSE(error);
}

TEST(CsvReaderTest, UnterminatedQuoteDoesNotGrowWithoutBound) {
    TempDir dir;
    // The quote opens a field of 3 MiB that never closes. The record before it must come back, and
    // the open field must end in an error, not in a record.
    WriteFile(dir / "b.csv", "a\n\"" + std::string(3 * 1024 * 1024, 'x'));
    bool error = false;
    EXPECT_EQ(ReadAll(dir / "b.csv", error), (Records{{"a"}}));
    EXPECT_TRUE(error);
}

TEST(CsvReaderTest, MissingFileIsAnError) {
    // Construction does not report the missing file; the first call of Next does, with a text in
    // Error.
    CsvReader reader("/nonexistent/b.csv");
    EXPECT_EQ(reader.Next(), CsvReader::Status::Error);
    EXPECT_FALSE(reader.Error().empty());
}

// ---- Brick rows ----

std::vector<std::vector<std::string>> ReadRows(BrickKind kind, const std::filesystem::path& path,
                                               std::string& error) {
    BrickReader reader(kind, path);
    std::vector<std::vector<std::string>> rows;
    // Keeps the rows before an error. The error text is written only on failure, so callers pass
    // an empty string and compare it afterwards.
    for (RowStatus s; (s = reader.Next()) != RowStatus::End;) {
        if (s == RowStatus::Error) {
            error = reader.Error();
            break;
        }
        rows.push_back(reader.Values());
    }
    return rows;
}

// Values come back converted: " 0042" as "42", the date in year-first order, and the quoted line
// break intact. The cells not named here are the defaults of MakeRow for n = 1, such as "LEVEL-1".
TEST(BrickReaderTest, ConvertsEveryColumnByPositionAndIgnoresExtraColumns) {
    TempDir dir;
    auto row = MakeRow(BrickKind::Notifications, 1,
                       {{"EVENTID", " 0042"},
                        {"TIMESTAMP", "07/03/2021 09:05:03"},
                        {"MESSAGE", "disk \"full\",\nnow"}});
    // Makes the row one field longer than the header; the surplus must neither fail the row nor
    // appear in its values.
    row.push_back("extra");
    WriteFile(dir / "notify.csv", testing::BrickText(BrickKind::Notifications, {row}));
    std::string error;
    const auto rows = ReadRows(BrickKind::Notifications, dir / "notify.csv", error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"42", "2021-03-07 09:05:03", "LEVEL-1",
                                                 "CATEGORY-1", "SOURCE-1", "disk \"full\",\nnow"}));
}

// The header is not returned as a row, and a brick holding nothing else is valid and ends without
// an error.
TEST(BrickReaderTest, HeaderOnlyBrickHasNoRows) {
    TempDir dir;
    WriteFile(dir / "dns.csv", testing::BrickText(BrickKind::DnsQueries, {}));
    std::string error;
    EXPECT_TRUE(ReadRows(BrickKind::DnsQueries, dir / "dns.csv", error).empty());
    EXPECT_EQ(error, "");
}

// Describes the second row of a flow brick: cells to spoil, whether to cut the last column off,
// and a text the error must contain.
struct BadRowCase {
    std::string name;
    testing::Cells cells;
    bool shortLine;
    std::string errorPart;
};

class BadFlowRowTest : public ::testing::TestWithParam<BadRowCase> {};

TEST_P(BadFlowRowTest, EndsTheBrickAfterTheGoodRows) {
    TempDir dir;
    // Row 1 holds a quoted line break, so the bad row starts on line 4 of the file.
    std::vector<std::vector<std::string>> rows{
        MakeRow(BrickKind::Flows, 1, {{"XINFO", "two\nlines"}, {"FLOWSEQUENCE", ""}}),
        MakeRow(BrickKind::Flows, 2, GetParam().cells)};
    if (GetParam().shortLine) {
        // Flow rows have 74 columns, so this drops just the last one.
        rows[1].resize(73);
    }
    WriteFile(dir / "flows.csv", testing::BrickText(BrickKind::Flows, rows));
    std::string error;
    const auto read = ReadRows(BrickKind::Flows, dir / "flows.csv", error);
    // Must hold before read[0] is used below.
    ASSERT_EQ(read.size(), 1u);
    // The empty integer cell of the good row has become "0", so it is no reason to fail.
    EXPECT_EQ(read[0][ColumnIndex(BrickKind::Flows, "FLOWSEQUENCE")], "0");
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
}

// Each case spoils one thing in a row whose other cells are valid defaults, so the error can come
// only from there. The expected part is the column's name, or both column counts for the short
// line. "300" is a well-formed number but too large for IP_Version.
INSTANTIATE_TEST_SUITE_P(
    Failures, BadFlowRowTest,
    ::testing::Values(BadRowCase{"BadDate",
                                 {{"FLOW_START_DATE", "2021-03-07 09:05:03"}},
                                 false,
                                 "FLOW_START_DATE"},
                      BadRowCase{"EmptyReal", {{"SRC_LONGITUDE", ""}}, false, "SRC_LONGITUDE"},
                      BadRowCase{"TextInteger", {{"SRC_PORT", "http"}}, false, "SRC_PORT"},
                      BadRowCase{"IntegerOutOfRange", {{"IP_Version", "300"}}, false, "IP_Version"},
                      BadRowCase{"ShortLine", {}, true, "73 columns, 74 needed"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pumper
