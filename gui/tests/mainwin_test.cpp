/*
 * Checks the main window from outside: its pages, lists and menus against a golden text, which
 * widget sits on which tab, how clicks and keys run a list's command, and that a window without a
 * session sends nothing. Tests that need no server build the window from Offline() and read the
 * results back from the widgets. The others start a SimServer and name its certificate as trust
 * anchor before the window is built, because the window may connect as soon as it has a session.
 * Trust anchor and current credentials live outside the window, so they outlast the test that sets
 * them.
 */
#include <orvaneui/mainwin.h>

#include <orvane/testkit.h>

#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvaneui {
namespace {

using orvane::testkit::SimServer;

// The empty first member is a session without user, password, host or port. Tests that need an
// almost empty session overwrite values.session and keep the rest.
MainWindowValues Offline() {
    return {{}, ServerInfo::NotConnected(), {}, {}};
}

// Walks the tab tree depth first: a page that is itself a tab widget is entered one level deeper,
// any other page has its lists printed. Two spaces stand for each level, so at depth 1 the tab
// text starts after two spaces, a list after four and its columns after six.
void DumpPages(const QTabWidget* notebook, int depth, QStringList& out) {
    for (int i = 0; i < notebook->count(); ++i) {
        const QString indent(depth * 2, u' ');
        // A tab text needs a doubled ampersand to show one, since a single one marks a shortcut
        // key. The dump undoes this and reads as the tab looks.
        out << indent + notebook->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
        QWidget* page = notebook->widget(i);
        if (auto* inner = qobject_cast<QTabWidget*>(page)) {
            DumpPages(inner, depth + 1, out);
            // findChildren searches all descendants, so without this the lists of the inner pages
            // would be printed again under the outer tab.
            continue;
        }
        for (const MultiListbox* list : page->findChildren<MultiListbox*>()) {
            const QString command = list->property("command").toString();
            out << indent + "  " + list->objectName() + " -> " +
                       (command.isEmpty() ? QStringLiteral("(none)") : command);
            QStringList columns;
            const auto* model = list->View()->model();
            for (int c = 0; c < model->columnCount(); ++c) {
                // This width comes from the list's column description, not from the view, whose
                // columns are widened to fit their content.
                columns << model->headerData(c, Qt::Horizontal).toString() + " " +
                               QString::number(list->columns()[c].width);
            }
            out << indent + "    " + columns.join(" | ");
        }
    }
}

// Pages, lists with their command and columns, and menus, read back from the widgets.
QString DumpWindow(const OrvaneUI& window) {
    QStringList out;
    DumpPages(window.Pages(), 0, out);
    out << QString();
    for (const QAction* menu : window.menuBar()->actions()) {
        for (const QAction* entry : menu->menu()->actions()) {
            out << "menu " + menu->text() + ": " +
                       (entry->isSeparator() ? QStringLiteral("---") : entry->text());
        }
    }
    return out.join(u'\n') + u'\n';
}

// With ORVANE_UPDATE_GOLDEN set to any value, even an empty one, the golden text is first
// rewritten from the current window, so the comparison afterwards passes for any layout. Look at
// the changed text before keeping it.
TEST(MainWindow, PagesListsAndMenusAsDesigned) {
    OrvaneUI window(Offline());
    const QString golden =
        QString::fromUtf8(std::getenv("ORVANE_SOURCE_DIR")) + "/gui/tests/golden/main_window.txt";
    const QString dump = DumpWindow(window);
    if (std::getenv("ORVANE_UPDATE_GOLDEN") != nullptr) {
        // This QFile lives only inside the block: its destructor flushes and closes it before the
        // same path is opened again for reading.
        QFile file(golden);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(dump.toUtf8());
    }
    QFile file(golden);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << golden.toStdString();
    EXPECT_EQ(dump.toStdString(), QString::fromUtf8(file.readAll()).toStdString());
}

// The tab positions are part of what is checked. A page inserted before one of these shifts the
// indexes here and in the golden text.
TEST(MainWindow, ChartContainersAndFlowMatrixSitOnTheirPages) {
    OrvaneUI window(Offline());
    QTabWidget* top = window.Pages();
    auto* status = qobject_cast<QTabWidget*>(top->widget(0));
    auto* last24h = qobject_cast<QTabWidget*>(status->widget(2));
    ASSERT_NE(last24h, nullptr);
    EXPECT_EQ(last24h->widget(0), window.TimeChartContainer(TimeChartPage::Flows));
    EXPECT_EQ(last24h->widget(4), window.TimeChartContainer(TimeChartPage::NetworkActivity));
    auto* charts = qobject_cast<QTabWidget*>(top->widget(10));
    ASSERT_NE(charts, nullptr);
    EXPECT_EQ(charts->widget(0), window.PieChartContainer(PieChartPage::Apps));
    EXPECT_EQ(charts->widget(13), window.PieChartContainer(PieChartPage::RiskType));
    EXPECT_EQ(top->widget(11), &window.FlowMatrix());
    // The row built in FlowMatrixShowsOnlyTheLatestRows has these 19 values too and must grow with
    // the columns.
    EXPECT_EQ(window.FlowMatrix().columns().size(), 19u);
}

TEST(MainWindow, FullCacheCheckStartsClearedAndFollowsTheEntry) {
    OrvaneUI window(Offline());
    ASSERT_NE(window.FullCacheAction(), nullptr);
    EXPECT_FALSE(window.FullCacheAction()->isChecked());
    EXPECT_FALSE(window.FullCache());
    window.FullCacheAction()->trigger();
    EXPECT_TRUE(window.FullCache());
}

TEST(MainWindow, DoubleClickAndReturnRunTheListCommand) {
    OrvaneUI window(Offline());
    window.ShowMaximised();
    QSignalSpy commands(&window, &OrvaneUI::ListCommandRun);
    MultiListbox& flows = window.List(ListId::flows_list_tcp4);
    flows.insert(kEnd, Row{std::int64_t{1}, QString("x")});
    // The list's page must be current and the window on screen before the click, because
    // visualRect gives a usable cell position only for a view that is laid out.
    window.Pages()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect cell = flows.View()->visualRect(flows.Model()->index(0, 1));
    QTest::mouseDClick(flows.View()->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(commands.count(), 1);
    EXPECT_EQ(commands.at(0).at(0).toString(), "FlowTCP4DoubleClick");

    // A list without a command reacts to neither.
    MultiListbox& notifications = window.List(ListId::list_notifications);
    notifications.insert(kEnd, Row{std::int64_t{1}});
    QTest::keyClick(notifications.View(), Qt::Key_Return);
    // Still the one command of the double click above.
    EXPECT_EQ(commands.count(), 1);
}

// Inserted rows reach the grid with aggiorna. After two rows have been shown, removeall, one
// insert and another aggiorna must leave one row, not three.
TEST(MainWindow, FlowMatrixShowsOnlyTheLatestRows) {
    OrvaneUI window(Offline());
    GridAdapter& grid = window.FlowMatrix();
    // The number n also fills the first column, so the text of cell (0, 0) tells which row is
    // shown.
    auto row = [](std::int64_t n) {
        return Row{n,
                   QString("z"),
                   QString("s"),
                   QString("d"),
                   QString("z2"),
                   QString("s2"),
                   QString("d2"),
                   QString("dir"),
                   QString("TCP"),
                   std::int64_t{443},
                   n,
                   n,
                   n,
                   QString("HTTPS"),
                   QString("unmatched"),
                   QString("01/02/2026 10:00:00"),
                   QString("01/02/2026 11:00:00"),
                   std::int64_t{0},
                   QString("Web")};
    };
    grid.insert(kEnd, row(1));
    grid.insert(kEnd, row(2));
    ASSERT_TRUE(grid.aggiorna());
    grid.removeall();
    grid.insert(kEnd, row(3));
    ASSERT_TRUE(grid.aggiorna());
    EXPECT_EQ(grid.Grid()->TotalRowCount(), 1);
    EXPECT_EQ(grid.Grid()->VisibleText(0, 0), "3");
}

// Neither offline mode nor a session left by a snapshot load ("unconnected", no
// password) sends anything: not at start, not on F5.
class NoSession : public ::testing::TestWithParam<const char*> {};
TEST_P(NoSession, SendsNothing) {
    SimServer sim = SimServer::Start();
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    MainWindowValues values = Offline();
    // Host, port and trust anchor belong to a running server, so a window that did try to connect
    // would leave a trace in the log. Only the user name and the empty password mark the session
    // as none.
    values.session = {GetParam(), {}, "127.0.0.1", sim.port()};
    OrvaneUI window(values);
    window.Start();
    window.aggiorna();
    window.RefreshData();
    EXPECT_TRUE(sim.ReadLog().empty());
    if (QString(GetParam()).isEmpty()) {
        EXPECT_EQ(window.StatusText(), "Not connected");
    }
    for (std::size_t i = 0; i < kListCount; ++i) {
        EXPECT_EQ(window.List(static_cast<ListId>(i)).size(), 0);
    }
    EXPECT_EQ(window.Configuration().version, "not connected");
}
INSTANTIATE_TEST_SUITE_P(Users, NoSession, ::testing::Values("", "unconnected"));

// "Show realtime traffic" without a session says so instead of streaming from ":0".
TEST_P(NoSession, RealtimeTrafficSaysThereIsNoSession) {
    MainWindowValues values = Offline();
    values.session = {GetParam(), {}, {}, 0};
    OrvaneUI window(values);
    QStringList shown;
    QTimer close_dialogs;
    // The message dialog is modal and holds RealtimeWindow until it is closed. The timer fires in
    // the dialog's own event loop, notes its class and title and closes it; without the timer the
    // test would hang.
    QObject::connect(&close_dialogs, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown << modal->metaObject()->className() + QStringLiteral(": ") + modal->windowTitle();
            modal->close();
        }
    });
    close_dialogs.start(10);
    window.RealtimeWindow();
    EXPECT_EQ(shown,
              QStringList{QStringLiteral("orvaneui::MessageDialog: ") + kRealtimeNeedsSession});
    EXPECT_FALSE(window.RealtimeOpen());
}

TEST(MainWindow, SessionReadsConfigurationAndShowsItsStatus) {
    SimServer sim = SimServer::Start();
    orvanenet::SetProfile(orvanenet::Profile::Desktop);
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    const SessionCredentials session{"tester", "secret", "127.0.0.1", sim.port()};
    const auto info = RequestServerInfo(session);
    ASSERT_TRUE(info.has_value());
    OrvaneUI window({session, *info, {}, {}});
    EXPECT_TRUE(window.StatusText().startsWith(
        QString("User: tester Orvane server: 127.0.0.1:%1 (").arg(sim.port())))
        << window.StatusText().toStdString();
    EXPECT_FALSE(window.Configuration().version.isEmpty());
    EXPECT_NE(window.Configuration().version, "not connected");
    EXPECT_EQ(window.Info(InfoField::SoftwareVersion), window.Configuration().version);
    EXPECT_EQ(window.Info(InfoField::ServerPort), QString::number(sim.port()));
    EXPECT_EQ(GetCurrentCredentials().user, "tester");

    // Before Start the status begins with "User:"; Start replaces it with the logged-in text.
    window.Start();
    EXPECT_TRUE(window.StatusText().startsWith("Logged in as user: tester to Orvane server: "))
        << window.StatusText().toStdString();
    EXPECT_EQ(window.Info(InfoField::Threads), info->threading);
    // Clears the shared credentials so that later tests do not begin with this user.
    SetCurrentCredentials({}, {}, {}, 0);
}

}  // namespace
}  // namespace orvaneui
