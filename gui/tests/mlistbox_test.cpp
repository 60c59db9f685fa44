/*
 * Exercises the list widget through its calls and through key and mouse events: sorting, insertion
 * order, selection, index ranges and the command. The fixture owns one list of three columns and
 * lets Qt's model tester watch its model, so that a wrong change notification ends the program at
 * once. Two pieces of state explain many expectations: each header keeps its own three-step click
 * cycle, which outlives removeall, while the remembered insertion order belongs to the rows and
 * goes with them. The last test uses a list of its own, because it measures column widths.
 */
#include <orvaneui/mlistbox.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <memory>

namespace orvaneui {
namespace {

constexpr ListColumn kColumns[] = {{"Name", 10}, {"Size", 10}, {"Note", 20}};

// The member order matters: tester_ is built on the model of list_, so list_ has to be declared
// first. Destruction runs in reverse and removes the tester before the model it watches.
class ListTest : public ::testing::Test {
  protected:
    // The command callback counts in commands_, which is initialised after list_, so the callback
    // must not run while the list is being constructed.
    ListTest()
        : list_(nullptr, kColumns, [this] { ++commands_; }),
          tester_(list_.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal) {
        list_.resize(400, 300);
    }

    void Fill(const std::vector<std::pair<QString, std::int64_t>>& rows) {
        for (const auto& [name, size] : rows) {
            list_.insert(kEnd, Row{name, size, QString("n")});
        }
    }

    // The first column, top to bottom.
    QStringList Names() const {
        QStringList names;
        for (const Row& row : list_.get(0, kEnd)) {
            names << CellText(row[0]);
        }
        return names;
    }

    QStringList Titles() const {
        return {list_.HeaderTitle(0), list_.HeaderTitle(1), list_.HeaderTitle(2)};
    }

    MultiListbox list_;
    QAbstractItemModelTester tester_;
    int commands_ = 0;
};

TEST_F(ListTest, HeaderClicksCycleAscendingDescendingInsertionOrder) {
    // Numbers compare as numbers (10 after 2); equal sizes keep their order.
    Fill({{"b", 2}, {"a", 10}, {"c", 1}, {"d", 2}});
    // The sizes 2, 10, 1, 2 become 1, 2, 2, 10. Compared as text, 10 would stand before 2.
    list_.SortByColumn(1);
    EXPECT_EQ(Names(), QStringList({"c", "b", "d", "a"}));
    EXPECT_EQ(Titles(), QStringList({"Name", "[+] Size", "Note"}));
    list_.SortByColumn(1);
    // Descending is not the ascending order read backwards, which would give a, d, b, c: the equal
    // sizes of b and d keep their insertion order here too.
    EXPECT_EQ(Names(), QStringList({"a", "b", "d", "c"}));
    EXPECT_EQ(Titles(), QStringList({"Name", "[-] Size", "Note"}));
    list_.SortByColumn(1);
    EXPECT_EQ(Names(), QStringList({"b", "a", "c", "d"}));
    EXPECT_EQ(Titles(), QStringList({"Name", "Size", "Note"}));
    // The first insert into the empty list selected row 0, and after three sorts the selection is
    // again row 0.
    EXPECT_EQ(list_.curselection(), std::vector<int>{0});
}

// A click on another header takes the marker away but leaves the first header's count alone. Name,
// Size, Name is therefore the second click on Name, which sorts descending.
TEST_F(ListTest, EachHeaderKeepsItsOwnCycle) {
    Fill({{"b", 2}, {"a", 10}, {"c", 1}});
    list_.SortByColumn(0);  // A ascending
    list_.SortByColumn(1);  // B ascending, A loses its marker
    EXPECT_EQ(Titles(), QStringList({"Name", "[+] Size", "Note"}));
    list_.SortByColumn(0);  // A goes on: descending
    EXPECT_EQ(Names(), QStringList({"c", "b", "a"}));
    EXPECT_EQ(Titles(), QStringList({"[-] Name", "Size", "Note"}));
}

// The click count survives removeall, the saved order does not. The expected q, p, r differs from
// both ascending (q, r, p) and descending (p, r, q), so only the insertion order of the new rows
// can give it.
TEST_F(ListTest, RemoveallForgetsTheRememberedOrder) {
    Fill({{"x", 3}, {"y", 1}});
    list_.SortByColumn(1);
    list_.SortByColumn(1);
    list_.removeall();
    Fill({{"q", 5}, {"p", 9}, {"r", 7}});
    list_.SortByColumn(1);  // the header's third click: insertion order of the new fill
    EXPECT_EQ(Names(), QStringList({"q", "p", "r"}));
}

TEST_F(ListTest, InsertionOrderKeepsLaterInsertsAndForgetsErasedRows) {
    Fill({{"b", 2}, {"a", 1}, {"c", 3}});
    list_.SortByColumn(1);  // order remembered here
    // Placed at the top, yet it counts as the fourth row inserted, so it comes last once insertion
    // order returns.
    list_.insert(0, Row{QString("z"), std::int64_t{0}});
    list_.erase(1);  // "a", first after the ascending sort
    list_.SortByColumn(1);
    list_.SortByColumn(1);
    EXPECT_EQ(Names(), QStringList({"b", "c", "z"}));
}

TEST_F(ListTest, SortingAnEmptyListChangesNothing) {
    // A click on an empty list does not advance the cycle. If it did, the first click after the
    // fill would sort descending.
    list_.SortByColumn(1);
    EXPECT_EQ(Titles(), QStringList({"Name", "Size", "Note"}));
    Fill({{"b", 2}, {"a", 1}});
    list_.SortByColumn(1);
    EXPECT_EQ(Names(), QStringList({"a", "b"}));  // still the first click: ascending
}

// Integers and floating-point values share one numeric order, so 2.5 stands before 5, and the text
// follows the numbers.
TEST_F(ListTest, MixedNumbersAndTextsSortNumbersFirst) {
    list_.insert(kEnd, Row{QString("t"), QString("n/a")});
    list_.insert(kEnd, Row{QString("u"), std::int64_t{5}});
    list_.insert(kEnd, Row{QString("v"), 2.5});
    list_.SortByColumn(1);
    EXPECT_EQ(Names(), QStringList({"v", "u", "t"}));
}

TEST_F(ListTest, ValuesBeyondTheLastColumnAreDropped) {
    list_.insert(kEnd, Row{QString("a"), std::int64_t{1}, QString("n"), QString("extra"), 7.0});
    ASSERT_EQ(list_.get(0).size(), 3u);
    EXPECT_EQ(CellText(list_.get(0)[2]), "n");
    EXPECT_EQ(list_.View()->model()->columnCount(), 3);
}

// Rows made ready off the window thread and handed over whole, as a rebuild
// does: cut to the columns, numbered after the rows held, first row selected.
TEST_F(ListTest, AdoptedRowsFollowTheRowsHeldInInsertionOrder) {
    const auto entries = [](std::initializer_list<Row> rows) {
        std::vector<MultiListModel::Entry> made;
        for (const Row& row : rows) {
            made.emplace_back(row);
        }
        return made;
    };
    list_.AdoptRows(entries({Row{QString("b"), std::int64_t{2}, QString("n"), QString("extra")},
                             Row{QString("a"), std::int64_t{1}}}));
    // Two rows came in one call and the first is selected, unlike a block of two given to insert,
    // which selects none.
    EXPECT_EQ(list_.curselection(), std::vector<int>{0});
    ASSERT_EQ(list_.get(0).size(), 3u);
    // The second row was made with two values and is filled up to the three columns.
    EXPECT_EQ(list_.get(1).size(), 3u);
    list_.AdoptRows(entries({Row{QString("c"), std::int64_t{0}}}));
    EXPECT_EQ(Names(), QStringList({"b", "a", "c"}));
    list_.SortByColumn(1);
    // The sizes are b 2, a 1 and c 0, so the row adopted last moves to the top.
    EXPECT_EQ(Names(), QStringList({"c", "a", "b"}));
    list_.SortByColumn(1);
    list_.SortByColumn(1);  // the third click: insertion order
    EXPECT_EQ(Names(), QStringList({"b", "a", "c"}));
}

// An insert selects a row only if the list then holds exactly one. The second insert leaves the
// cleared selection empty.
TEST_F(ListTest, OnlyTheFirstRowOfAnEmptyListIsSelected) {
    list_.insert(kEnd, Row{QString("a")});
    EXPECT_EQ(list_.curselection(), std::vector<int>{0});
    list_.selection_clear(0);
    list_.insert(kEnd, Row{QString("b")});
    EXPECT_TRUE(list_.curselection().empty());

    list_.removeall();
    const std::vector<Row> two{Row{QString("a")}, Row{QString("b")}};
    list_.insert(kEnd, two);  // one call, two rows: the list never held exactly one
    EXPECT_TRUE(list_.curselection().empty());
}

TEST_F(ListTest, GetEraseAndSelectionRanges) {
    Fill({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
    list_.insert(2, Row{QString("x")});
    EXPECT_EQ(Names(), QStringList({"a", "b", "x", "c", "d", "e"}));
    // Both ends of a range are included: 1 to 3 removes b, x and c from a, b, x, c, d, e.
    list_.erase(1, 3);
    EXPECT_EQ(Names(), QStringList({"a", "d", "e"}));
    EXPECT_EQ(list_.get(1, kEnd).size(), 2u);
    EXPECT_EQ(list_.size(), 3);
    list_.selection_clear(0, kEnd);
    list_.selection_set(1, 2);
    EXPECT_EQ(list_.curselection(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(list_.selection_includes(2));
    EXPECT_FALSE(list_.selection_includes(0));
    list_.erase(0, kEnd);
    EXPECT_EQ(list_.size(), 0);
}

// One row of the table: the selected row before the key press, the key, and the single row that
// must be selected afterwards.
struct KeyCase {
    int selected;  // -1: none
    Qt::Key key;
    int expected;
};
class ListKeys : public ListTest, public ::testing::WithParamInterface<KeyCase> {};
// The 50 rows have indexes 0 to 49, and moves stop at the ends: Page Down goes from 5 to 15, but
// from 45 to 49, and Page Up from 5 to 0. Without a selection, Down gives row 1, as if row 0 had
// been selected.
TEST_P(ListKeys, MoveTheSelection) {
    for (int i = 0; i < 50; ++i) {
        list_.insert(kEnd, Row{std::int64_t{i}});
    }
    list_.selection_clear(0, kEnd);
    if (GetParam().selected >= 0) {
        list_.selection_set(GetParam().selected);
    }
    QTest::keyClick(list_.View(), GetParam().key);
    EXPECT_EQ(list_.curselection(), std::vector<int>{GetParam().expected});
}
// Default height 10 rows is the page step.
INSTANTIATE_TEST_SUITE_P(
    Table, ListKeys,
    ::testing::Values(KeyCase{5, Qt::Key_Down, 6}, KeyCase{5, Qt::Key_Up, 4},
                      KeyCase{0, Qt::Key_Up, 0}, KeyCase{-1, Qt::Key_Down, 1},
                      KeyCase{5, Qt::Key_PageDown, 15}, KeyCase{45, Qt::Key_PageDown, 49},
                      KeyCase{49, Qt::Key_PageDown, 49}, KeyCase{5, Qt::Key_PageUp, 0},
                      KeyCase{20, Qt::Key_Home, 0}, KeyCase{20, Qt::Key_End, 49}));

TEST_F(ListTest, ReturnAndDoubleClickRunTheCommand) {
    Fill({{"a", 1}, {"b", 2}});
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
    QTest::keyClick(list_.View(), Qt::Key_Return);
    EXPECT_EQ(commands_, 1);
    const QRect second = list_.View()->visualRect(list_.Model()->index(1, 0));
    QTest::mouseDClick(list_.View()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(commands_, 2);
    EXPECT_EQ(list_.curselection(), std::vector<int>{1});
}

TEST_F(ListTest, ClickBelowTheLastRowSelectsTheNearestRow) {
    Fill({{"a", 1}, {"b", 2}, {"c", 3}});
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
    QWidget* viewport = list_.View()->viewport();
    // The point lies five pixels above the lower edge of a list 300 pixels high, well under its
    // three short rows.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, viewport->height() - 5));
    EXPECT_EQ(list_.curselection(), std::vector<int>{2});
}

TEST_F(ListTest, HeaderClickSorts) {
    Fill({{"b", 2}, {"a", 1}});
    list_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
    QHeaderView* header = list_.View()->horizontalHeader();
    // The middle of the section is clicked, because a press near its border would start resizing
    // the column instead.
    const int x = header->sectionViewportPosition(0) + header->sectionSize(0) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(Names(), QStringList({"a", "b"}));
    EXPECT_EQ(list_.HeaderTitle(0), "[+] Name");
}

// Columns are at least as wide as their header and the first rows need; numbers
// stand right-aligned; a cell that is still cut shows its whole text as a tool tip.
TEST(ListColumns, FitHeadersAndFirstRowsAndShowCutTextInATip) {
    constexpr ListColumn kWide[] = {
        {"Exporter IP Address", 80}, {"IPv4 Traffic (bytes)", 80}, {"Message", 20}};
    MultiListbox list(nullptr, kWide);
    list.resize(700, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QString address = "2001:db8:1234:5678:9abc:def0:1234:5678";
    // 300 characters are wider than the column may grow, so this cell is bound to be cut.
    const QString message(300, u'm');
    list.insert(kEnd, Row{address, std::int64_t{123456789012345}, message});
    QApplication::processEvents();  // the appended row reaches the view
    const QTableView* view = list.View();
    const QFontMetrics cells(view->font());
    const QFontMetrics headers(view->horizontalHeader()->font());
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(view->columnWidth(c), headers.horizontalAdvance(list.HeaderTitle(c))) << c;
    }
    EXPECT_GT(view->columnWidth(0), cells.horizontalAdvance(address));
    EXPECT_GT(view->columnWidth(1), cells.horizontalAdvance("123456789012345"));
    const QModelIndex number = view->model()->index(0, 1);
    // The role also carries vertical alignment flags, so the mask keeps just the horizontal part.
    EXPECT_EQ(number.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
    EXPECT_EQ(
        view->model()->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
        Qt::AlignLeft);

    // The message is bounded, so it is cut: its tip holds the whole text; the
    // address is not cut and has none.
    const auto tip_at = [&](int column) {
        return list.ToolTipAt(view->visualRect(view->model()->index(0, column)).center());
    };
    EXPECT_LT(view->columnWidth(2), cells.horizontalAdvance(message));
    EXPECT_EQ(tip_at(2), message);
    EXPECT_EQ(tip_at(0), QString());
}

}  // namespace
}  // namespace orvaneui
