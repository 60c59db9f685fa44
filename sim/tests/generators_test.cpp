/*
 * Builds small simulated networks, has the generators turn them into binary flow records and CSV
 * text, and reads the result back with independent readers. Binary fields are decoded by Be and
 * Text at literal offsets and compared with the FlowInfo the same network returns for that index.
 * CSV goes through ParseCsv, and the checks then look at column counts, cell shapes and
 * deliberately broken rows. Two tests drive the same generators through RunGenerator and inspect
 * the files it leaves in a temporary directory. Expected offsets and sizes are written out here,
 * so a changed layout must be changed here too.
 */
#include <gtest/gtest.h>
#include <orvane/testkit.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "generators.h"
#include "network.h"

namespace orvane::sim {
namespace {

// Reads a big-endian unsigned number: bytes 01 02 give 1 << 8 | 2 = 258. The caller must keep at +
// width inside the record, because indexing a string_view is unchecked, and width at 8 or less,
// because older bytes are shifted out.
std::uint64_t Be(std::string_view record, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Without the cast, a byte of 0x80 or more would sign-extend where char is signed and set
        // all the higher bits of value.
        value = value << 8 | static_cast<unsigned char>(record[at + i]);
    }
    return value;
}

// Text up to the first NUL; fails the test when the field has no NUL at all.
std::string Text(std::string_view record, std::size_t at, std::size_t width) {
    const auto field = record.substr(at, width);
    const auto nul = field.find('\0');
    EXPECT_NE(nul, std::string_view::npos) << "text at " << at << " is not terminated";
    // EXPECT_NE does not stop the test, so without a NUL this returns the whole field and the
    // caller's comparison still has text to show.
    return std::string(field.substr(0, nul));
}

// Offsets of the fields every layout carries, from the layout tables of the format.
struct Layout {
    FlowFileFormat format;
    std::size_t size;
    std::size_t base;  // DEMO: the inner COMPACT record
    // Counted from base, not from the start of the record. The packet count has no entry because
    // it is read 4 bytes after bytes_at.
    std::size_t bytes_at, src_port_at, src_at, dst_port_at, dst_at, end_at, start_at;
    // Set all three or none: the test looks at npar_at alone before it dereferences the other two.
    std::optional<std::size_t> category_at, direction_at, npar_at;
};

// The DEMO and COMPACT rows share their field offsets and differ in size and base. Sizes must stay
// distinct, since they name the test cases.
const Layout kLayouts[] = {
    {FlowFileFormat::kDemo, 16600, 8192, 56, 68, 70, 112, 114, 164, 168, {}, {}, {}},
    {FlowFileFormat::kCompact, 216, 0, 56, 68, 70, 112, 114, 164, 168, {}, {}, {}},
    {FlowFileFormat::kAnalytic, 480, 0, 64, 76, 78, 120, 122, 172, 176, 60, 61, 221},
    {FlowFileFormat::kFull, 3360, 0, 84, 100, 102, 146, 148, 296, 300, 60, 80, 2812},
};

class FlowFileLayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(FlowFileLayoutTest, RecordsCarryTheFlowAtTheLayoutOffsets) {
    const Layout& layout = GetParam();
    const Network network(NetworkSize{7, 0, 50});
    EXPECT_EQ(RecordSize(layout.format), layout.size);
    for (std::size_t i = 0; i < 50; ++i) {
        const FlowInfo flow = network.Flow(i);
        const std::string full = FlowFileRecord(network, layout.format, i);
        // Must be fatal, because the reads below index the record without a bounds check.
        ASSERT_EQ(full.size(), layout.size);
        // For DEMO this skips 8192 bytes; for the others base is 0. The view points into full,
        // which has to outlive it.
        const std::string_view r = std::string_view(full).substr(layout.base);
        EXPECT_EQ(Be(r, 0, 8), flow.id);
        EXPECT_EQ(static_cast<int>(r[9]), flow.ip_version);
        EXPECT_EQ(Text(r, 10, 41), flow.exporter->address);
        EXPECT_EQ(Be(r, layout.bytes_at, 4), flow.bytes);
        EXPECT_EQ(Be(r, layout.bytes_at + 4, 4), flow.packets);
        EXPECT_EQ(Be(r, layout.src_port_at, 2), static_cast<std::uint64_t>(flow.src_port));
        EXPECT_EQ(Text(r, layout.src_at, 41), flow.src);
        EXPECT_EQ(Be(r, layout.dst_port_at, 2), static_cast<std::uint64_t>(flow.dst_port));
        EXPECT_EQ(Text(r, layout.dst_at, 41), flow.dst);
        // The record holds whole seconds and the flow milliseconds; the division truncates, so
        // 1999 ms is expected as 1.
        EXPECT_EQ(Be(r, layout.end_at, 4), static_cast<std::uint64_t>(flow.last_ms / 1000));
        EXPECT_EQ(Be(r, layout.start_at, 4), static_cast<std::uint64_t>(flow.first_ms / 1000));
        EXPECT_LE(Be(r, layout.start_at, 4), Be(r, layout.end_at, 4));
        if (layout.npar_at) {
            EXPECT_EQ(Text(r, *layout.npar_at, 256), flow.service->npar);
            // The cast keeps codes above 127 from turning negative where char is signed.
            EXPECT_EQ(static_cast<unsigned char>(r[*layout.category_at]),
                      FileCategoryCode(flow.category));
            EXPECT_EQ(static_cast<unsigned char>(r[*layout.direction_at]),
                      FileDirectionCode(flow.direction));
        }
    }
}

// Each case is named by its record size, such as 216; gtest rejects duplicate names within a
// suite.
INSTANTIATE_TEST_SUITE_P(Layouts, FlowFileLayoutTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST(FlowFile, FullRecordCarriesGeographyAndClassification) {
    const Network network(NetworkSize{3, 0, 20});
    for (std::size_t i = 0; i < 20; ++i) {
        const FlowInfo flow = network.Flow(i);
        // A flow holds only host indexes, and the index is looked up together with the IP version
        // to reach the place and the name.
        const HostInfo src = network.Host(flow.ip_version, flow.src_host);
        const HostInfo dst = network.Host(flow.ip_version, flow.dst_host);
        const std::string r = FlowFileRecord(network, FlowFileFormat::kFull, i);
        EXPECT_EQ(Text(r, 1322, 4), src.place->country);
        EXPECT_EQ(Text(r, 1406, 60), src.place->city);
        // Coordinates are stored as text, so they are parsed before comparing. EXPECT_DOUBLE_EQ
        // allows 4 units in the last place, which means the text must keep nearly full double
        // precision.
        EXPECT_DOUBLE_EQ(std::stod(Text(r, 1482, 49)), src.place->longitude);
        EXPECT_DOUBLE_EQ(std::stod(Text(r, 1531, 49)), src.place->latitude);
        EXPECT_EQ(Text(r, 1584, 32), src.place->timezone);
        // The destination place fields read here lie 492 bytes after their source counterparts:
        // 1322 + 492 = 1814, and 1584 + 492 = 2076.
        EXPECT_EQ(Text(r, 1814, 4), dst.place->country);
        EXPECT_DOUBLE_EQ(std::stod(Text(r, 1974, 49)), dst.place->longitude);
        EXPECT_DOUBLE_EQ(std::stod(Text(r, 2023, 49)), dst.place->latitude);
        EXPECT_EQ(Text(r, 2076, 32), dst.place->timezone);
        EXPECT_EQ(Text(r, 2108, 96), src.fqdn);
        EXPECT_EQ(Text(r, 2812, 256), flow.service->npar);
    }
}

TEST(FlowFile, EdgeValuesLandInTheirFields) {
    const Network network(NetworkSize{1, 0, 10});
    const std::string quotes = FlowFileRecord(network, FlowFileFormat::kFull, 0, FlowEdge::kQuotes);
    EXPECT_NE(Text(quotes, 2812, 256).find('"'), std::string::npos);
    // 3068 is 2812 + 256, the field directly after the npar text; the quotes edge has to reach
    // both.
    EXPECT_NE(Text(quotes, 3068, 256).find('"'), std::string::npos);

    const std::string zero =
        FlowFileRecord(network, FlowFileFormat::kAnalytic, 1, FlowEdge::kTimeZero);
    EXPECT_EQ(Be(zero, 52, 4), 0u);
    // 172 and 176 are the ANALYTIC end and start times from kLayouts.
    EXPECT_EQ(Be(zero, 172, 4), 0u);
    EXPECT_EQ(Be(zero, 176, 4), 0u);

    const std::string high =
        FlowFileRecord(network, FlowFileFormat::kCompact, 2, FlowEdge::kTimeHigh);
    // 0x80000000 is the first value that no longer fits a signed 32-bit integer, so a reader using
    // one would see a negative time.
    EXPECT_GE(Be(high, 52, 4), 0x80000000u);
    EXPECT_GE(Be(high, 164, 4), 0x80000000u);

    const std::string id = FlowFileRecord(network, FlowFileFormat::kDemo, 3, FlowEdge::kFlowIdHigh);
    // The id opens the inner record at 8192. A value this high has bit 63 set and would be
    // negative as a signed 64-bit integer.
    EXPECT_GE(Be(id, 8192, 8), 0x8000000000000000ULL);
}

TEST(FlowFile, CommandWritesHeaderAndWholeRecords) {
    const testkit::TempDir dir;
    const std::string path = dir.File("flows.ovf");
    std::ostringstream out, err;
    const std::vector<std::string> args = {"gen-flowfile", "--format",  "ANALYTIC",   "--records",
                                           "25",           "--version", "9",          "--out",
                                           path,           "--edge",    "flowid-high"};
    ASSERT_EQ(RunGenerator(args, out, err), 0) << err.str();
    // Binary mode prevents newline translation, which could change the byte count on some
    // platforms.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // A 4-byte header and 25 ANALYTIC records: 4 + 12000 = 12004 bytes, with nothing between or
    // after them.
    ASSERT_EQ(bytes.size(), 4u + 25u * 480u);
    // The last header byte, 9, matches the --version argument.
    EXPECT_EQ(bytes.substr(0, 4), std::string("KW\x05\x09", 4));
    // The first record starts right after the header and its id is at record offset 0, hence
    // offset 4.
    EXPECT_GE(Be(bytes, 4, 8), 0x8000000000000000ULL);

    std::ostringstream out2, err2;
    EXPECT_EQ(
        RunGenerator(std::vector<std::string>{"gen-flowfile", "--format", "HUGE", "--out", path},
                     out2, err2),
        1);
}

TEST(FlowFile, SameSeedSameBytes) {
    // Two separate objects with equal sizes must agree, so the bytes cannot depend on object
    // state; c differs in the first number alone.
    const Network a(NetworkSize{42, 0, 30}), b(NetworkSize{42, 0, 30}), c(NetworkSize{43, 0, 30});
    EXPECT_EQ(FlowFileRecord(a, FlowFileFormat::kFull, 5),
              FlowFileRecord(b, FlowFileFormat::kFull, 5));
    EXPECT_NE(FlowFileRecord(a, FlowFileFormat::kFull, 5),
              FlowFileRecord(c, FlowFileFormat::kFull, 5));
}

// RFC 4180 reader for the checks: quoted fields, doubled quotes, quoted line breaks.
std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
    // Starts with one open row so that rows.back() is valid from the first character on.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    // Tells a final line break from an unfinished last row: "a,b\n" leaves an empty row to drop,
    // while "a,b" still has the cell b to store. Empty text yields no rows.
    bool row_started = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        row_started = true;
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                // Skips the second quote of the pair, so a doubled quote adds one character and
                // does not close the cell.
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(cell));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            cell.clear();
        } else if (c == '\n') {
            // Only \n ends a row; a \r before it would stay in the last cell.
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
            row_started = false;
        } else {
            cell += c;
        }
    }
    if (row_started) {
        rows.back().push_back(cell);
    } else {
        rows.pop_back();
    }
    return rows;
}

struct BrickCase {
    BrickKind kind;
    std::size_t columns;
    std::vector<std::size_t> date_columns;  // 0-based
    std::vector<std::size_t> real_columns;
    std::string first_column;
    bool has_quoted_cells;  // text with commas or quotes occurs in this kind
};

class BrickTest : public testing::TestWithParam<BrickCase> {};

// Checks the shape, not the calendar: 99/99/2024 00:00:00 would match too.
const std::regex kDateTime(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");

TEST_P(BrickTest, RowsHaveTheColumnsAndValueKindsOfTheirKind) {
    const BrickCase& c = GetParam();
    const Network network(NetworkSize{5, 0, 200});
    const auto text = Brick(network, c.kind, 200, {});
    ASSERT_TRUE(text);
    const auto rows = ParseCsv(*text);
    // 200 data rows and the header.
    ASSERT_EQ(rows.size(), 201u);
    EXPECT_EQ(rows[0].size(), c.columns);
    EXPECT_EQ(rows[0][0], c.first_column);
    bool some_cell_needed_quotes = false;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        // Fatal, because the column lists below index into the row.
        ASSERT_EQ(rows[r].size(), c.columns) << "row " << r;
        for (const auto column : c.date_columns) {
            EXPECT_TRUE(std::regex_match(rows[r][column], kDateTime)) << rows[r][column];
        }
        for (const auto column : c.real_columns) {
            std::size_t used = 0;
            std::stod(rows[r][column], &used);
            // stod stops at the first character it cannot use, so "1.5x" gives used = 3 against a
            // size of 4 and fails.
            EXPECT_EQ(used, rows[r][column].size());
        }
        for (const auto& cell : rows[r]) {
            some_cell_needed_quotes |= cell.find_first_of(",\"") != std::string::npos;
        }
    }
    // Compared both ways: a kind marked false must not contain a single comma or quote in its data
    // cells.
    EXPECT_EQ(some_cell_needed_quotes, c.has_quoted_cells);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BrickTest,
    testing::Values(BrickCase{BrickKind::kFlow, 74, {3, 6, 7}, {28, 29, 39, 40}, "FLOWID", true},
                    BrickCase{BrickKind::kNotify, 6, {1}, {}, "EVENTID", true},
                    BrickCase{BrickKind::kDns, 6, {0}, {}, "DATE_RECEIVED", false},
                    BrickCase{BrickKind::kHttp, 6, {0}, {}, "DATE_RECEIVED", true},
                    BrickCase{BrickKind::kSocket, 12, {0}, {}, "DATE_RECEIVED", true},
                    BrickCase{BrickKind::kProcess, 10, {0}, {}, "DATE_RECEIVED", true}),
    [](const auto& info) { return std::string(BrickWord(info.param.kind)); });

TEST(Brick, BadRowsReplaceRowsInTheMiddle) {
    const Network network(NetworkSize{5, 0, 20});
    const BadRow bad[] = {BadRow::kDate, BadRow::kReal, BadRow::kShort};
    const auto rows = ParseCsv(*Brick(network, BrickKind::kFlow, 20, bad));
    // Still 20 data rows and a header, so the bad rows take the place of good ones and are not
    // added.
    ASSERT_EQ(rows.size(), 21u);
    // The three bad rows begin at data row 20 / 2 = 10, counted from 0, which is rows[11] after
    // the header. They follow in the order of bad, and rows 10 and 14 on either side stay whole.
    EXPECT_FALSE(std::regex_match(rows[11][3], kDateTime));
    EXPECT_TRUE(std::regex_match(rows[11][3], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(rows[12].size(), 74u);
    // Column 28 is one of the real columns of the flow kind; the bad row blanks it but keeps all
    // 74 cells.
    EXPECT_EQ(rows[12][28], "");
    EXPECT_LT(rows[13].size(), 74u);
    EXPECT_EQ(rows[10].size(), 74u);
    EXPECT_EQ(rows[14].size(), 74u);

    // The notify kind has no real columns to spoil, so the request yields no text at all.
    EXPECT_FALSE(Brick(network, BrickKind::kNotify, 20, std::vector{BadRow::kReal}));
}

TEST(Brick, CommandNamesTheFileAfterItsKind) {
    const testkit::TempDir dir;
    std::ostringstream out, err;
    const std::vector<std::string> args = {"gen-brick", "--kind",   "socket",   "--rows", "3",
                                           "--dir",     dir.path(), "--sha256", "yes"};
    ASSERT_EQ(RunGenerator(args, out, err), 0) << err.str();
    // The command prints the path and a line end; the last character is cut off to get a usable
    // file name.
    const std::string path = out.str().substr(0, out.str().size() - 1);
    // The directory part is skipped so that a match can come only from the file name.
    EXPECT_NE(path.substr(dir.path().size()).find("socket"), std::string::npos);
    EXPECT_TRUE(path.ends_with(".csv"));
    std::ifstream brick(path), sha(path + ".sha256");
    EXPECT_TRUE(brick.good());
    EXPECT_TRUE(sha.good());
}

}  // namespace
}  // namespace orvane::sim
