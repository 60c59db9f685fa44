/*
 * Checks cell conversion, the adapter that feeds a grid, the grid widget itself and the packed
 * storage of rows. Adapter rows arrive as text or numbers, wait until aggiorna converts them to
 * the column types, and are then read back through the grid. The grid tests start from one
 * three-row table and observe filtering, sorting, export and copying through visible rows and
 * columns. The packing tests compare unpacked cells with the originals, adding separate checks
 * where equality alone would miss a loss.
 */
#include <orvaneui/grid_adapter.h>
#include <orvaneui/packed_row.h>

#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTimeZone>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace orvaneui {
namespace {

// One conversion and its expected result; an out of nullopt means the conversion must be refused,
// which differs from yielding an empty Cell.
struct ConvertCase {
    const char* name;
    Cell in;
    ColumnType type;
    std::optional<Cell> out;
};
class Convert : public ::testing::TestWithParam<ConvertCase> {};
TEST_P(Convert, ToColumnType) {
    const auto converted = ConvertCell(GetParam().in, GetParam().type);
    // Stops the test on a mismatch, so the dereference of the expected value below happens only
    // when there is one.
    ASSERT_EQ(converted.has_value(), GetParam().out.has_value());
    if (converted) {
        EXPECT_EQ(*converted, *GetParam().out);
    }
}
// Day and month are both at most 12, so "05/03/2021" tells the orders apart: day first gives 5
// March, month first would give 3 May.
const QDateTime kMarch5{QDate(2021, 3, 5), QTime(14, 7, 59)};
INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    ::testing::Values(
        ConvertCase{"whole", std::int64_t{5}, ColumnType::Int64, Cell{std::int64_t{5}}},
        ConvertCase{"text", QString(" -42 "), ColumnType::Int64, Cell{std::int64_t{-42}}},
        ConvertCase{"big", QString("9223372036854775807"), ColumnType::Int64,
                    Cell{std::int64_t{9223372036854775807}}},
        ConvertCase{"integral", 2.0, ColumnType::Int64, Cell{std::int64_t{2}}},
        ConvertCase{"fraction", 2.5, ColumnType::Int64, std::nullopt},
        ConvertCase{"overflow", 1e19, ColumnType::Int64, std::nullopt},
        ConvertCase{"word", QString("4x"), ColumnType::Int64, std::nullopt},
        ConvertCase{"empty", QString(), ColumnType::Int64, std::nullopt},
        ConvertCase{"missing", Cell{}, ColumnType::Int64, std::nullopt},
        ConvertCase{"number to text", std::int64_t{7}, ColumnType::Text, Cell{QString("7")}},
        ConvertCase{"fraction to text", 1.5, ColumnType::Text, Cell{QString("1.5")}},
        ConvertCase{"date", QString("05/03/2021 14:07:59"), ColumnType::DateTime, Cell{kMarch5}},
        ConvertCase{"other date form", QString("2021-03-05 14:07:59"), ColumnType::DateTime,
                    std::nullopt},
        ConvertCase{"never", QString("Never"), ColumnType::DateTime, std::nullopt}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "number
        // to text" becomes "number_to_text". Names must stay unique after the replacement.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

constexpr GridColumn kColumns[] = {
    {"#", 10, ColumnType::Int64},
    {"Name", 20, ColumnType::Text},
    {"Seen", 20, ColumnType::DateTime},
};

// The last cell is passed as text for the DateTime column, so each row made here depends on the
// conversion in aggiorna.
Row MakeRow(std::int64_t n, const char* name, const char* seen = "01/02/2026 10:00:00") {
    return Row{n, QString(name), QString(seen)};
}

TEST(GridAdapter, ShowsPendingRowsOnlyAfterAggiorna) {
    GridAdapter grid(nullptr, kColumns);
    // Attached before the first insert so that it watches the model through the whole update;
    // Fatal aborts the run on a broken model contract.
    QAbstractItemModelTester tester(grid.Grid()->View()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    grid.insert(0, MakeRow(1, "a"));
    grid.insert(99, MakeRow(2, "b"));  // the position is ignored
    EXPECT_EQ(grid.Grid()->TotalRowCount(), 0);
    ASSERT_TRUE(grid.aggiorna());
    EXPECT_EQ(grid.Grid()->TotalRowCount(), 2);
    EXPECT_EQ(grid.Grid()->VisibleText(1, 1), "b");
    EXPECT_EQ(grid.Grid()->Table().rows[0][2], Cell{QDateTime(QDate(2026, 2, 1), QTime(10, 0))});
    EXPECT_EQ(grid.Grid()->StatusText(), "Rows shown: 2 / total: 2");
}

TEST(GridAdapter, AValueThatDoesNotConvertLeavesTheGridEmpty) {
    GridAdapter grid(nullptr, kColumns);
    grid.insert(0, MakeRow(1, "a"));
    ASSERT_TRUE(grid.aggiorna());
    // "yesterday" is no date in the accepted form, so this one cell makes the whole update fail.
    // The row shown earlier goes too, while the three columns stay.
    grid.insert(0, MakeRow(2, "b", "yesterday"));
    EXPECT_FALSE(grid.aggiorna());
    EXPECT_EQ(grid.Grid()->TotalRowCount(), 0);
    EXPECT_EQ(grid.Grid()->Table().columns.size(), 3u);
    grid.removeall();
    grid.insert(0, MakeRow(3, "c"));
    EXPECT_TRUE(grid.aggiorna());
    EXPECT_EQ(grid.Grid()->TotalRowCount(), 1);
}

// The first name holds a comma and quotes for the CSV test, and "web" and "Web" differ in case for
// the quick filter.
class Grid : public ::testing::Test {
  protected:
    Grid() {
        DataTable table;
        table.columns = {
            {"#", ColumnType::Int64}, {"Name", ColumnType::Text}, {"Bytes", ColumnType::Int64}};
        table.rows = {Row{std::int64_t{1}, QString("web, \"main\""), std::int64_t{900}},
                      Row{std::int64_t{2}, QString("mail"), std::int64_t{10}},
                      Row{std::int64_t{3}, QString("Web backup"), std::int64_t{90}}};
        // Members are constructed before this body runs, so tester_ already observes the model
        // when the table is set.
        grid_.SetTable(std::move(table));
    }

    std::string Csv() {
        orvane::testkit::TempDir dir;
        const QString path = QString::fromStdString(dir.File("out.csv"));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function returning a string.
        EXPECT_TRUE(grid_.ExportCsv(path));
        QFile file(path);
        // Opened without the Text flag, so the "\r\n" line ends reach the comparison unchanged.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    DataGrid grid_;
    // Must stay below grid_: its initializer uses the grid's model, and reverse destruction
    // removes the tester first.
    QAbstractItemModelTester tester_{grid_.View()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(Grid, QuickFilterLooksAtVisibleColumnsOnly) {
    grid_.SetQuickFilter("web");
    EXPECT_EQ(grid_.VisibleRowCount(), 2);
    EXPECT_EQ(grid_.StatusText(), "Rows shown: 2 / total: 3 (filtered)");
    EXPECT_EQ(grid_.QuickFilterBox()->text(), "web");
    // Only the Name column contains "web"; hiding it re-evaluates the active filter and leaves no
    // match.
    grid_.SetColumnVisible(1, false);
    EXPECT_EQ(grid_.VisibleRowCount(), 0);
    grid_.ClearFilters();
    EXPECT_EQ(grid_.VisibleRowCount(), 3);
}

TEST_F(Grid, FilterByValueAndSortNumerically) {
    grid_.SortByColumn(2, Qt::AscendingOrder);
    EXPECT_EQ(grid_.VisibleText(0, 2), "10");
    EXPECT_EQ(grid_.VisibleText(1, 2), "90");
    EXPECT_EQ(grid_.VisibleText(2, 2), "900");
    // The row argument counts in the sorted view: the order by bytes is 10, 90, 900, so row 1 is
    // record 3, where the unsorted table has "mail".
    grid_.FilterByValue(1, 1);  // "Web backup"
    ASSERT_EQ(grid_.VisibleRowCount(), 1);
    EXPECT_EQ(grid_.VisibleText(0, 0), "3");
}

TEST_F(Grid, ExportWritesVisibleRowsAndColumnsQuoted) {
    // Only the field with a comma and quotes is quoted, its inner quotes doubled; a space alone,
    // as in "Web backup", needs none.
    EXPECT_EQ(Csv(),
              "#,Name,Bytes\r\n"
              "1,\"web, \"\"main\"\"\",900\r\n"
              "2,mail,10\r\n"
              "3,Web backup,90\r\n");
    grid_.SetColumnVisible(0, false);
    grid_.SetQuickFilter("mail");
    EXPECT_EQ(Csv(), "Name,Bytes\r\nmail,10\r\n");
}

TEST_F(Grid, CopyCellAndRow) {
    grid_.CopyCell(1, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), "mail");
    grid_.CopyRow(1);
    EXPECT_EQ(QApplication::clipboard()->text(), "2\tmail\t10");
}

TEST_F(Grid, PlotsNumericColumnsOnly) {
    // The caller owns the returned chart, hence the unique_ptr; a text column gives nullptr.
    std::unique_ptr<QWidget> chart(grid_.PlotColumn(2));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->windowTitle(), "Bytes");
    EXPECT_EQ(grid_.PlotColumn(1), nullptr);
}

// Every kind of cell comes back from its packed row as it went in, whatever
// its neighbours: numbers at the edges of their packed widths, texts beyond
// ISO-8859-1, dates in each time representation.
TEST(PackedRow, GivesBackEveryCellAsItWasPacked) {
    using Limits = std::numeric_limits<std::int64_t>;
    // The checks below use positions 18 (UTC, one second before the epoch) and 19 (fixed offset),
    // so a cell added before them shifts those indices.
    const Row row{
        Cell{},
        std::int64_t{0},
        std::int64_t{127},
        std::int64_t{128},
        std::int64_t{-128},
        std::int64_t{-129},
        std::int64_t{1} << 40,
        Limits::max(),
        Limits::min(),
        2.5,
        -0.0,
        std::numeric_limits<double>::infinity(),
        QString(),
        QString("10.0.0.1"),
        QString::fromUtf8("M\xc3\xbcnchen"),
        QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8c\x90"),
        QString(300, u'x'),
        QDateTime(QDate(2026, 12, 18), QTime(7, 4, 34, 120)),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC),
        QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, -5 * 3600),
        QDateTime(),
    };
    const PackedRow packed(row);
    ASSERT_EQ(packed.Size(), row.size());
    EXPECT_EQ(packed.Unpack(row.size()), row);
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(packed.At(i), row[i]) << "cell " << i;
        EXPECT_EQ(CellText(packed.At(i)), CellText(row[i])) << "cell " << i;
    }
    // QDateTime equality compares instants, so the loop above would pass even if the UTC or offset
    // representation were lost.
    const auto utc = std::get<QDateTime>(packed.At(18));
    EXPECT_EQ(utc.timeSpec(), Qt::UTC);
    EXPECT_EQ(std::get<QDateTime>(packed.At(19)).offsetFromUtc(), -5 * 3600);

    // NaN is unequal to itself and would fail the row comparison, so it is tested apart.
    const double nan = std::nan("");
    EXPECT_TRUE(std::isnan(std::get<double>(PackedRow(Row{nan}).At(0))));

    const QTimeZone zone("Asia/Kolkata");
    // Skipped where the system's time zone data lacks this zone.
    if (zone.isValid()) {
        const QDateTime zoned(QDate(2026, 3, 1), QTime(9, 30), zone);
        const auto back = std::get<QDateTime>(PackedRow(Row{zoned}).At(0));
        EXPECT_EQ(back, zoned);
        EXPECT_EQ(back.timeZone().id(), zone.id());
    }
}

// Counts and lengths past one byte of their variable-length form.
TEST(PackedRow, KeepsLongRowsAndLongTexts) {
    Row row;
    // 200 numbers and the three cells below make 203, so the last index is 202.
    for (std::int64_t i = 0; i < 200; ++i) {
        row.emplace_back(i * 1000);
    }
    row.emplace_back(QString(20000, u'a'));
    // The euro sign is one UTF-16 unit but three UTF-8 bytes, and lies outside ISO-8859-1.
    row.emplace_back(QString::fromUtf8("\xe2\x82\xac").repeated(20000));
    // A short cell behind the long texts shows that their lengths are skipped correctly.
    row.emplace_back(std::int64_t{-1});
    const PackedRow packed(row);
    ASSERT_EQ(packed.Size(), row.size());
    EXPECT_EQ(packed.Unpack(row.size()), row);
    EXPECT_EQ(packed.At(202), Cell{std::int64_t{-1}});
}

TEST(PackedRow, CellsPastTheEndAreEmpty) {
    const PackedRow packed(Row{std::int64_t{7}, QString("a")});
    EXPECT_EQ(packed.At(2), Cell{});
    // Unpack takes the wanted cell count: fewer than stored cuts the row, more pads it with empty
    // cells.
    EXPECT_EQ(packed.Unpack(1), (Row{std::int64_t{7}}));
    EXPECT_EQ(packed.Unpack(3), (Row{std::int64_t{7}, QString("a"), Cell{}}));
    EXPECT_EQ(PackedRow().Size(), 0u);
    // Row(2) with parentheses is two empty cells, not one cell holding 2.
    EXPECT_EQ(PackedRow().Unpack(2), Row(2));
}

}  // namespace
}  // namespace orvaneui
