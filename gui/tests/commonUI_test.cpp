/*
 * Checks the shared text helpers, dialogs and pie chart by what they return or show. Pure
 * functions are tested with tables of cases, each naming input and expected result. A modal dialog
 * blocks its caller, so those tests first start a ModalScript that acts on the dialog once it is
 * open, then make the blocking call and ask whether the script was done. The tests that change the
 * process-wide credentials or palette clear or restore them at the end.
 */
#include <orvaneui/DataDetail.h>
#include <orvaneui/Graph.h>
#include <orvaneui/commonUI.h>

#include "modal_script.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <set>

namespace orvaneui {
namespace {

struct FlagsCase {
    std::int64_t flags;
    const char* text;
};
class TcpFlags : public ::testing::TestWithParam<FlagsCase> {};
TEST_P(TcpFlags, Letters) {
    EXPECT_EQ(strTCPFlags(GetParam().flags), GetParam().text);
}
// The letters FSRPAUEC stand for bits 0 to 7 from left to right, with a dash for a bit not set. So
// 18 is 16 + 2, A and S. Exactly 0 and exactly 41 (32 + 8 + 1: U, P and F) have names instead. 297
// is 256 + 41: no longer equal to 41, so its low bits are spelt out; 256 is not 0, so it gives
// dashes and not NULL.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpFlags,
    ::testing::Values(FlagsCase{0, "NULL"}, FlagsCase{41, "XMAS"}, FlagsCase{18, "-S--A---"},
                      FlagsCase{255, "FSRPAUEC"}, FlagsCase{1, "F-------"},
                      FlagsCase{128, "-------C"},
                      // Higher bits take part only in the two exact comparisons.
                      FlagsCase{297, "F--P-U--"}, FlagsCase{256, "--------"}));

struct ShareCase {
    std::int64_t value;
    std::int64_t total;
    const char* text;
};
class FlowFormat : public ::testing::TestWithParam<ShareCase> {};
TEST_P(FlowFormat, Text) {
    EXPECT_EQ(flow_format(GetParam().value, GetParam().total), GetParam().text);
}
// The share is rounded to two decimals (2 of 3 gives 66.67) and is not capped at 100. A total of 0
// or a negative value gives 0.00, while the count itself is still printed as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, FlowFormat,
    ::testing::Values(ShareCase{1234, 10000, "(12.34%) 1,234 Flows"},
                      ShareCase{0, 10, "(0.00%) 0 Flows"}, ShareCase{5, 0, "(0.00%) 5 Flows"},
                      ShareCase{100, 100, "(100.00%) 100 Flows"},
                      ShareCase{2, 3, "(66.67%) 2 Flows"}, ShareCase{-5, 10, "(0.00%) -5 Flows"},
                      ShareCase{3000000, 1000000, "(300.00%) 3,000,000 Flows"}));

TEST(DateFromString, NeverAndTruncationToTheMinute) {
    // "Never" stands for the start of 1970, which makes it earlier than any later date it is
    // compared with.
    EXPECT_EQ(dateFromString(u"Never"), QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    // Day comes before month, so this is 5 March. The seconds are dropped, not rounded: 14:07:59
    // stays in minute 7.
    EXPECT_EQ(dateFromString(u"05/03/2021 14:07:59"),
              QDateTime(QDate(2021, 3, 5), QTime(14, 7, 0)));
    EXPECT_EQ(dateFromString(u"31/12/1999 23:59:00"),
              QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0)));
}

class DateFromStringRejects : public ::testing::TestWithParam<const char*> {};
TEST_P(DateFromStringRejects, OtherForms) {
    EXPECT_FALSE(dateFromString(QString::fromUtf8(GetParam())).has_value()) << GetParam();
}
// The whole text has to fit: exact case for "Never", two digits for day and month, four for the
// year, slashes and no trailing space. The date and time must also exist, which excludes 31
// February and hour 24.
INSTANTIATE_TEST_SUITE_P(Table, DateFromStringRejects,
                         ::testing::Values("", "never", "5/3/2021 14:07:59", "05-03-2021 14:07:59",
                                           "31/02/2021 10:00:00", "05/03/2021 24:00:00",
                                           "05/03/2021 14:07:59 ", "05/03/21 14:07:59",
                                           "2021-03-05 14:07:59"));

struct CentreCase {
    QSize window;
    QSize screen;
    QPoint at;
};
class Centre : public ::testing::TestWithParam<CentreCase> {};
TEST_P(Centre, Position) {
    EXPECT_EQ(CenteredPosition(GetParam().window, GetParam().screen), GetParam().at);
}
// Half of screen minus window on each axis: (1280 - 400) / 2 = 440 and (1024 - 240) / 2 = 392. The
// difference is halved as a whole: 1280 - 401 = 879 gives 439, whereas halving both sizes first
// would give 440. In the last case -1 / 2 must give 0; rounding down would give -1.
INSTANTIATE_TEST_SUITE_P(
    Table, Centre,
    ::testing::Values(CentreCase{{400, 240}, {1280, 1024}, {440, 392}},
                      CentreCase{{401, 241}, {1280, 1024}, {439, 391}},  // halves truncated
                      // Larger than the screen: negative, truncated toward zero.
                      CentreCase{{2000, 1200}, {1280, 1024}, {-360, -88}},
                      CentreCase{{1281, 1025}, {1280, 1024}, {0, 0}}));

TEST(Credentials, ProcessWideRecord) {
    SetCurrentCredentials("u", "pw", "srv", 7443);
    const SessionCredentials read = GetCurrentCredentials();
    EXPECT_EQ(read.user, "u");
    EXPECT_EQ(read.password, "pw");
    EXPECT_EQ(read.server, "srv");
    EXPECT_EQ(read.port, 7443);
    // The record belongs to the process, so it is emptied for the tests that run after this one.
    SetCurrentCredentials({}, {}, {}, 0);
}

TEST(SelectableLabel, CopiesWholeTextWithLineFeedAndStaysReadOnly) {
    QWidget parent;
    SelectableLabel label(&parent, "10.0.0.1", LookFont(FontRole::Text));
    EXPECT_TRUE(label.isReadOnly());
    // A partial selection is set first, to show that CopyAll takes the whole text regardless of
    // it.
    label.setSelection(0, 2);
    label.CopyAll();
    EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.1\n");
    SelectableLabel empty(&parent, "", LookFont(FontRole::Text));
    // The label's width follows its text.
    EXPECT_LT(empty.width(), label.width());
}

TEST(DialogWindow, TitledWithTheMessageAndClosedByReturn) {
    ModalScript script;
    script.Then<MessageDialog>([](MessageDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Error Loading Templates");
        EXPECT_EQ(dialog->size(), QSize(400, 240));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    script.Start();
    // Returns only after the scripted Return key has closed the dialog, so the script has to be
    // started before this call.
    DialogWindow("Error Loading Templates");
    // Without this check the test would also pass if no dialog had opened, as the expectations
    // inside the script would never run.
    EXPECT_TRUE(script.Done());
}

TEST(AboutDialogWindow, FixedWindowWithProductGroup) {
    ModalScript script;
    script.Then<AboutDialog>([](AboutDialog* about) {
        EXPECT_EQ(about->windowTitle(), "About OrvaneUI");
        EXPECT_EQ(about->size(), QSize(570, 520));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        EXPECT_EQ(about->minimumSize(), about->maximumSize());
        // Stops here when there is no group box, because the next line uses the pointer.
        ASSERT_NE(about->findChild<QGroupBox*>(), nullptr);
        EXPECT_EQ(about->findChild<QGroupBox*>()->title(), "Orvane Product Information");
        QTest::keyClick(about, Qt::Key_Return);
    });
    script.Start();
    AboutDialogWindow(QString());  // no image there: the window still opens
    EXPECT_TRUE(script.Done());
}

// The fixed look gives disabled controls a look of their own: a disabled button,
// label and menu entry draw differently from enabled ones.
TEST(ApplyLook, DisabledControlsLookDisabled) {
    const QPalette before = QApplication::palette();
    ApplyLook();
    // Draws the widget into an image without showing it. Both states are drawn at the size hint,
    // so a difference comes from the look and not from a leftover size.
    const auto drawn = [](QWidget& widget, bool enabled) {
        widget.setEnabled(enabled);
        widget.resize(widget.sizeHint());
        return widget.grab().toImage();
    };
    QPushButton button(QStringLiteral("Refresh <F5>"));
    QLabel label(QStringLiteral("Logged as user: "));
    QMenu menu;
    menu.addAction(QStringLiteral("Reset all data on Orvane server"));
    for (QWidget* widget : std::initializer_list<QWidget*>{&button, &label, &menu}) {
        EXPECT_NE(drawn(*widget, true), drawn(*widget, false)) << widget->metaObject()->className();
    }
    // Images would differ even if a disabled caption vanished into the background, so its colour
    // is checked separately.
    EXPECT_NE(QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText),
              kWindowBackground);
    QApplication::setPalette(before);
}

// Small slices go unlabelled (the legend names them), no two slices share a
// colour, and a pie without slices says "No data".
TEST(PieChartLook, LabelsColoursAndNoData) {
    // Declared before the pie so that it is destroyed after it; a parent destroyed first would try
    // to delete its child, which lives on the stack.
    QWidget frame;
    PieSeries pairs{{600, "WEB"}, {200, "Mail"}, {60, "VPN"}};
    for (int i = 0; i < 16; ++i) {
        pairs.emplace_back(8 + i, "Small " + QString::number(i));  // about 1 to 3 %
    }
    PieChart pie(&frame, pairs, "Apps", true, false, 2, 0);
    const auto drawn = pie.Drawn();
    ASSERT_EQ(drawn.size(), pairs.size());
    std::set<QRgb> colours;
    double total = 0;
    for (const auto& [amount, name] : pairs) {
        total += static_cast<double>(amount);
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // The amounts come from the pie's own slices and not from `pairs`, so amount and label
        // belong to the same slice whatever order the pie uses.
        const double share = static_cast<double>(pie.Slices().amounts[i]) * 100.0 / total;
        EXPECT_EQ(drawn[i].label_shown, share >= kLabelledShare) << drawn[i].label.toStdString();
        colours.insert(drawn[i].colour.rgb());
    }
    // A set keeps equal colours once, so the sizes match only when no colour repeats.
    EXPECT_EQ(colours.size(), drawn.size());
    EXPECT_FALSE(pie.ShowsNoData());

    // Slices with an amount of zero count as no slices at all.
    pie.setData({{0, "WEB"}, {0, "Mail"}}, "Apps");
    pie.update();
    EXPECT_TRUE(pie.Drawn().empty());
    EXPECT_TRUE(pie.ShowsNoData());
    pie.setData({{5, "WEB"}}, "Apps");
    pie.update();
    EXPECT_FALSE(pie.ShowsNoData());
}

// A drawing prepared ahead replaces what the pie shows only when it was made
// from the series the pie is then to show; otherwise it is dropped.
TEST(PieChartLook, APreparedDrawingIsShownOnlyForItsOwnSeries) {
    QWidget frame;
    PieChart pie(&frame, {{10, "WEB"}}, "Before", true);
    const PieSeries next{{30, "Mail"}, {10, "VPN"}};
    const auto labels = [&pie] {
        std::vector<QString> shown;
        for (const auto& slice : pie.Drawn()) {
            shown.push_back(slice.label);
        }
        return shown;
    };
    const std::vector<QString> before = labels();

    pie.Prepare(next, "After");
    while (!pie.PrepareStep()) {
    }
    EXPECT_EQ(pie.Title(), "Before");  // nothing shown yet
    EXPECT_EQ(labels(), before);
    // Only one amount differs, 11 for 10, with the same names: the comparison has to cover the
    // amounts too.
    EXPECT_FALSE(pie.ShowPrepared({{30, "Mail"}, {11, "VPN"}}));
    EXPECT_EQ(labels(), before);
    EXPECT_FALSE(pie.ShowPrepared(next));  // dropped by the mismatch

    pie.Prepare(next, "After");
    // No PrepareStep was called this time, so a drawing that has merely been begun must be
    // accepted as well.
    ASSERT_TRUE(pie.ShowPrepared(next));
    EXPECT_EQ(pie.Title(), "After");
    EXPECT_EQ(pie.Slices().names, (std::vector<QString>{"Mail", "VPN"}));
    EXPECT_EQ(labels(), pie.Slices().legend);
    EXPECT_FALSE(pie.ShowPrepared(next));  // shown once
}

// Asks for 60 colours in a row; a scheme that started over within that range would leave fewer
// than 60 in the set.
TEST(PieChartLook, SliceColoursStayDistinctBeyondTheTable) {
    std::set<QRgb> colours;
    for (std::size_t i = 0; i < 60; ++i) {
        colours.insert(SliceColour(i).rgb());
    }
    EXPECT_EQ(colours.size(), 60u);
}

}  // namespace
}  // namespace orvaneui
