// The desktop client's File menu entry "Show realtime traffic": one real-time
// window at a time, and whichever way a window closes, the entry opens the
// next one.
#include <orvaneui/mainwin.h>
#include <realtimeorvane/realtimeorvane.h>

#include <orvane/testkit.h>
#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace orvaneui {
namespace {

namespace kit = orvane::testkit;
using realtimeorvane::App;

QAction* MenuEntry(const OrvaneUI& window, const QString& text) {
    for (const QAction* menu : window.menuBar()->actions()) {
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == text) {
                return entry;
            }
        }
    }
    return nullptr;
}

std::vector<App*> OpenRealtimeWindows() {
    std::vector<App*> open;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* app = qobject_cast<App*>(window); app != nullptr && app->isVisible()) {
            open.push_back(app);
        }
    }
    return open;
}

std::size_t Events(const kit::SimServer& sim, std::string_view bytes) {
    std::size_t n = 0;
    for (const auto& [kind, logged] : sim.ReadLog()) {
        n += kind == "stream" && logged == bytes;
    }
    return n;
}

// Chooses the entry, and once the window it opens receives flows, chooses
// the entry again (which must open nothing) and closes the window with
// `close`. Returns once the entry has returned; the number of real-time
// windows seen open at once.
std::size_t OpenReceiveAndClose(QAction& entry, const std::function<void(App&)>& close) {
    std::size_t most_open = 0;
    bool closed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto open = OpenRealtimeWindows();
        most_open = std::max(most_open, open.size());
        if (closed || open.size() != 1 || !open.front()->Flows().Text().contains(" FLOW ")) {
            return;
        }
        entry.trigger();  // returns at once while a window is open
        most_open = std::max(most_open, OpenRealtimeWindows().size());
        closed = true;
        close(*open.front());
    });
    watch.start(20);
    // A window that never receives, or an entry that does not return once its
    // window has closed, fails the test instead of hanging it.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        ADD_FAILURE() << (OpenRealtimeWindows().empty() ? "the entry did not return"
                                                        : "the window received no flows");
        for (App* app : OpenRealtimeWindows()) {
            app->close();
        }
        QCoreApplication::exit();  // leaves the window's event loop too
    });
    deadline.start(20000);
    entry.trigger();  // the window's own event loop runs until it closes
    return most_open;
}

TEST(RealtimeMenuTest, AWindowClosedByItsTitleBarLetsTheEntryOpenANewOne) {
    kit::SimServer::Options options;
    options.extra_args = {"--stream-interval", "20"};
    auto sim = kit::SimServer::Start(options);
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    OrvaneUI window(
        {{"tester", "secret", "127.0.0.1", sim.port()}, ServerInfo::NotConnected(), {}, {}});
    QAction* entry = MenuEntry(window, "Show realtime traffic");
    ASSERT_NE(entry, nullptr);

    // The title bar's close button sends the window a close event.
    EXPECT_EQ(OpenReceiveAndClose(*entry, [](App& app) { app.close(); }), 1u);
    EXPECT_FALSE(window.RealtimeOpen());
    EXPECT_TRUE(OpenRealtimeWindows().empty());

    EXPECT_EQ(OpenReceiveAndClose(*entry, [](App& app) { app.Control().Button("Close")->click(); }),
              1u);
    EXPECT_FALSE(window.RealtimeOpen());

    // Two stream sessions, each closed with "/EOT\n".
    std::size_t streams = 0;
    for (const auto& [kind, logged] : sim.ReadLog()) {
        streams += kind == "request" && logged == "GET /realtimeall\n";
    }
    EXPECT_EQ(streams, 2u);
    for (int waited = 0; Events(sim, "/EOT\n") < 2 && waited < 5000; waited += 50) {
        QTest::qWait(50);
    }
    EXPECT_EQ(Events(sim, "/EOT\n"), 2u);
    orvanenet::SetTrustAnchorFile({});
}

}  // namespace
}  // namespace orvaneui
