/*
 * Compares complete rendered tables with expected text, so a change to one space or border shows
 * up. Each case passes headers and rows to FormatGridTable, and the cases together fix how a
 * column gets its width and alignment. Two further tests cover a table with no columns and texts
 * that only resemble numbers.
 */
#include <orvanenet/grid_table.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanenet {
namespace {

struct GridCase {
    std::string name;
    std::vector<std::string> headers;
    std::vector<GridRow> rows;
    std::string expected;
};

class GridTableTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTableTest, FormatsTable) {
    const auto& c = GetParam();
    EXPECT_EQ(FormatGridTable(c.headers, c.rows), c.expected);
}

// A column is as wide as its header plus two or its widest cell, whichever is more, with one space
// of padding on either side: "qty" gives 3 + 2 = 5, so 7 dashes. A column whose present cells are
// all numbers is right-aligned, or lined up on the decimal point as with 1.5, 10 and -2.25. An
// absent cell leaves the column numeric, while an empty string makes it text, and a table without
// rows is left-aligned.
const GridCase kGridCases[] = {
    {"WholeNumbersRightAlignedWithHeader",
     {"qty"},
     {{"42"}, {"451"}},
     "+-------+\n"
     "|   qty |\n"
     "+=======+\n"
     "|    42 |\n"
     "+-------+\n"
     "|   451 |\n"
     "+-------+\n"},
    {"TextLeftAlignedWidestCellWins",
     {"IP", "Name"},
     {{"10.0.0.1", "a"}, {"192.168.100.200", "bb"}},
     "+-----------------+--------+\n"
     "| IP              | Name   |\n"
     "+=================+========+\n"
     "| 10.0.0.1        | a      |\n"
     "+-----------------+--------+\n"
     "| 192.168.100.200 | bb     |\n"
     "+-----------------+--------+\n"},
    {"DecimalsAlignOnThePoint",
     {"v"},
     {{"1.5"}, {"10"}, {"-2.25"}},
     "+-------+\n"
     "|     v |\n"
     "+=======+\n"
     "|  1.5  |\n"
     "+-------+\n"
     "| 10    |\n"
     "+-------+\n"
     "| -2.25 |\n"
     "+-------+\n"},
    {"EmptyTableEndsWithEqualsThenDashLine",
     {"Count", "7"},
     {},
     "+---------+-----+\n"
     "| Count   | 7   |\n"
     "+=========+=====+\n"
     "+---------+-----+\n"},
    {"OneTextCellMakesColumnLeftAligned",
     {"port"},
     {{"80"}, {"any"}},
     "+--------+\n"
     "| port   |\n"
     "+========+\n"
     "| 80     |\n"
     "+--------+\n"
     "| any    |\n"
     "+--------+\n"},
    {"CellsTrimmedAbsentIsEmptyAndKeepsNumericColumn",
     {"n", "t"},
     {{"  7 ", std::nullopt}, {std::nullopt, " x\t"}},
     "+-----+-----+\n"
     "|   n | t   |\n"
     "+=====+=====+\n"
     "|   7 |     |\n"
     "+-----+-----+\n"
     "|     | x   |\n"
     "+-----+-----+\n"},
    {"EmptyTextIsNotANumber",
     {"n"},
     {{"1"}, {""}},
     "+-----+\n"
     "| n   |\n"
     "+=====+\n"
     "| 1   |\n"
     "+-----+\n"
     "|     |\n"
     "+-----+\n"},
    {"ShortRowsPaddedWithEmptyCells",
     {"a", "b"},
     {{"x"}},
     "+-----+-----+\n"
     "| a   | b   |\n"
     "+=====+=====+\n"
     "| x   |     |\n"
     "+-----+-----+\n"},
    {"WidthCountsCharactersNotBytes",
     {"city"},
     {{"Zürich"}},
     "+--------+\n"
     "| city   |\n"
     "+========+\n"
     "| Zürich |\n"
     "+--------+\n"},
    {"ExponentsAndSignsAreNumbers",
     {"x"},
     {{"+3"}, {"1e5"}},
     "+-----+\n"
     "|   x |\n"
     "+=====+\n"
     "|  +3 |\n"
     "+-----+\n"
     "| 1e5 |\n"
     "+-----+\n"},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GridTableTest, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return info.param.name; });

TEST(GridTableEdge, NoColumnsGiveNothing) {
    EXPECT_EQ(FormatGridTable({}, {}), "");
}

TEST(GridTableEdge, NotQuiteNumbersStayText) {
    for (const char* text : {"1.2.3", "1e", "-", ".", "0x10", "1,000", "12a"}) {
        const std::vector<std::string> headers{"abc"};
        const std::vector<GridRow> rows{{text}};
        const auto table = FormatGridTable(headers, rows);
        // Alignment is read off the header. The column is at least 5 wide, so a text column prints
        // "| abc   |" and a numeric one "|   abc |", and only the first contains the searched
        // text.
        EXPECT_NE(table.find("| abc "), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace orvanenet
