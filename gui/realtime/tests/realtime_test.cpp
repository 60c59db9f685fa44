// The real-time window against the simulated server's text stream.
#include <realtimeorvane/realtimeorvane.h>

#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include "modal_script.h"
#include "program.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace realtimeorvane {
namespace {

namespace kit = orvane::testkit;
using namespace std::chrono_literals;

// ---- putting reads back into messages ----

struct AssemblyCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from case to case.
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;  // after the reads and a final flush
};

class MessageAssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

// Feeds the reads one by one to a fresh assembler. A read yields at most one message, and what is
// still held at the end has to come out of Flush.
TEST_P(MessageAssemblyTest, ShowsEveryMessageOnceWhole) {
    MessageAssembler assembler;
    std::vector<std::string> messages;
    for (const std::string& read : GetParam().reads) {
        if (auto message = assembler.Append(read)) {
            messages.push_back(*message);
        }
    }
    // Must yield nothing when no bytes are held; an empty string here would add an extra message
    // and fail the cases that end in a line feed.
    if (auto rest = assembler.Flush()) {
        messages.push_back(*rest);
    }
    EXPECT_EQ(messages, GetParam().messages);
}

// A message is complete when a read ends in a line feed, not when it merely contains one: "a\nb"
// is held back, and the following "\n" releases "a\nb\n" as a single message. In SplitInThree the
// first two reads give nothing and the third gives the joined line.
INSTANTIATE_TEST_SUITE_P(
    Reads, MessageAssemblyTest,
    ::testing::Values(AssemblyCase{"OneReadOneMessage", {"\ta\n", "\tb\n"}, {"\ta\n", "\tb\n"}},
                      AssemblyCase{"SplitInThree",
                                   {"\tfi", "rst li", "ne\n", "\tb\n"},
                                   {"\tfirst line\n", "\tb\n"}},
                      AssemblyCase{"TwoInOneReadStayTogether", {"a\nb", "\n"}, {"a\nb\n"}},
                      AssemblyCase{"CutOffAtTheEnd", {"\ta\n", "\tpart"}, {"\ta\n", "\tpart"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    std::string bytes;
    QString shown;
};

class MessageTextTest : public ::testing::TestWithParam<TextCase> {};

// Line feeds are stripped from both ends first, then tabs, each in a single pass. That order
// decides what is left when the two are mixed.
TEST_P(MessageTextTest, LineFeedsThenTabsLeaveBothEnds) {
    EXPECT_EQ(MessageText(GetParam().bytes), GetParam().shown);
}

// In "\n\t a\tb \t\n\n" the outer line feeds go, then the outer tabs, leaving " a\tb ". In
// "\t\n\t" no line feed is at an end at first, so only the tabs go and "\n" stays. The byte e9 is
// read as Latin-1, where it is é, and not as UTF-8, where it would be invalid.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageTextTest,
    ::testing::Values(TextCase{"\t12:00 FLOW a -> b\n", "12:00 FLOW a -> b"},
                      TextCase{"\t12:00 NOTIFICATION x\t\n", "12:00 NOTIFICATION x"},
                      // Tabs go only once the line feeds are gone; inner blanks stay.
                      TextCase{"\n\t a\tb \t\n\n", " a\tb "}, TextCase{"\t\n\t", "\n"},
                      TextCase{"caf\xe9\n", QString::fromUtf8("café")}, TextCase{"\n\n", ""}));

// ---- the pane's drain ----

TEST(FlowPaneTest, ABacklogIsShownInSlicesWithEveryMessageInOrder) {
    // Far more than one drain's budget can take, as after the window thread
    // was held up.
    constexpr int kBacklog = 50000;
    LogChannel channel;
    // Built with the default limits. Pane and queue both have to hold all 50000 lines, or the
    // final comparison with the whole text could not succeed.
    LivetapUI flows(channel, nullptr);
    QString expected;
    for (int i = 0; i < kBacklog; ++i) {
        const QString message = "message " + QString::number(i);
        channel.Log(Level::Info, message);
        expected += message + '\n';
    }
    // Below the level the channel passes on, so it must neither appear in the text nor raise the
    // message count above kBacklog.
    channel.Log(Level::Debug, "not shown");

    // Called directly, before the event loop has had a turn, so this is the first drain and its
    // share can be measured alone.
    flows.poll_log_queue();
    const auto first = flows.Stats().messages;
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, std::uint64_t{kBacklog});
    // What is shown so far has to be an unbroken beginning of the whole, with no message skipped
    // or out of order.
    EXPECT_TRUE(expected.startsWith(flows.Text()));

    // The rest follows without waiting for the next 100 ms tick.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return flows.Stats().messages == std::uint64_t{kBacklog}; }, 60000));
    EXPECT_EQ(flows.Text(), expected);
    // The end stays in view.
    const QScrollBar* bar = flows.Pane()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A pane keeps its newest lines only, and a queue that is full drops (and
// counts) what the window cannot take, saying so once in the pane.
struct BoundsCase {
    // The pane's limit counts lines, including the empty one after the last line feed, so 1000
    // leaves room for 999 messages.
    int pane_lines;
    std::size_t queue_limit;
    int sent;
};
class FlowPaneBounds : public ::testing::TestWithParam<BoundsCase> {};
// Sends everything before the event loop runs, so no drain makes room in between and the number
// dropped is exactly what exceeds the queue's limit.
TEST_P(FlowPaneBounds, KeepNewestLinesAndCountDropped) {
    const BoundsCase& c = GetParam();
    LogChannel channel;
    LivetapUI flows(channel, nullptr, c.pane_lines, c.queue_limit);
    for (int i = 0; i < c.sent; ++i) {
        channel.Log(Level::Info, "message " + QString::number(i));
    }
    // With a limit of 3000 and 5000 sent, 3000 are queued and 2000 dropped. With a limit of 100000
    // all 5000 are queued and none dropped.
    const int queued = std::min(c.sent, static_cast<int>(c.queue_limit));
    const std::uint64_t dropped = static_cast<std::uint64_t>(c.sent - queued);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return flows.Stats().messages == static_cast<std::uint64_t>(queued); }, 60000));
    EXPECT_EQ(flows.Stats().dropped, dropped);
    QStringList lines = flows.Text().split('\n', Qt::SkipEmptyParts);
    EXPECT_LE(lines.size(), c.pane_lines);
    // Takes the notice out wherever the drain put it and checks that it was there once, or not at
    // all when nothing was dropped. The lines left are messages only, as the numbering below
    // requires.
    EXPECT_EQ(lines.removeAll(DroppedNotice(dropped)), dropped > 0 ? 1 : 0);
    // What stays is the newest messages that found room, in order.
    ASSERT_FALSE(lines.isEmpty());
    // When the pane trims, 999 of 5000 messages are left, so the first is number 4001 and the last
    // 4999. When the queue drops, all 3000 queued ones are left and the first is number 0.
    const int first = queued - static_cast<int>(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], "message " + QString::number(first + i)) << i;
    }
    // Room again once drained: nothing more is dropped.
    channel.Log(Level::Info, "after");
    ASSERT_TRUE(QTest::qWaitFor([&] { return flows.Text().endsWith("after\n"); }, 5000));
    // The total is unchanged, so the earlier drops were not counted a second time by later drains.
    EXPECT_EQ(flows.Stats().dropped, dropped);
}
INSTANTIATE_TEST_SUITE_P(Limits, FlowPaneBounds,
                         ::testing::Values(BoundsCase{1000, 100000, 5000},    // pane trims
                                           BoundsCase{100000, 3000, 5000}));  // queue drops

// ---- the window ----

kit::SimServer StartSim(std::vector<std::string> args) {
    kit::SimServer::Options options;
    options.extra_args = std::move(args);
    return kit::SimServer::Start(options);
}

// The stream takes a digest and not the password itself, so a test for a refused login just passes
// another password. The simulator's own CA file lets the client verify its certificate.
orvanenet::realtime::StreamParams ParamsFor(const kit::SimServer& sim,
                                            std::string_view password = "secret") {
    return {.user = "tester",
            .password_digest = kit::Sha512Hex(password),
            .server = "127.0.0.1",
            .port = sim.port(),
            .ca_file = sim.ca_file()};
}

// Counts the stream entries that equal the given bytes exactly; each comparison adds 0 or 1. The
// log is read afresh on each call, so callers can poll it.
std::size_t Events(const kit::SimServer& sim, std::string_view bytes) {
    std::size_t n = 0;
    for (const auto& [kind, logged] : sim.ReadLog()) {
        n += kind == "stream" && logged == bytes;
    }
    return n;
}

// With ORVANE_SCREENSHOT_DIR set, the window as it stands goes to
// "realtime-<name>.png" there, for a person to look at.
void SaveScreenshot(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("ORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    QApplication::processEvents();  // the scroll bars follow the last drain
    EXPECT_TRUE(window.grab().save(dir + "/realtime-" + name + ".png")) << name.toStdString();
}

class RealtimeWindowTest : public ::testing::Test {
  protected:
    // The window refers to the fixture's channel and console. Tests hold the returned pointer in a
    // local variable, so the window is destroyed before the members it refers to.
    std::unique_ptr<App> Open(Variant variant, orvanenet::realtime::StreamParams params,
                              LogChannel* channel = nullptr) {
        auto app = std::make_unique<App>(variant, std::move(params), nullptr,
                                         WindowOptions{channel ? channel : &channel_, &console_});
        app->show();
        return app;
    }

    static QStringList Lines(const App& app) { return app.Flows().Text().split('\n'); }

    // The lines of the stream's messages, the connection notices left out.
    static QStringList MessageLines(const App& app) {
        QStringList lines;
        for (const QString& line : Lines(app)) {
            if (line.contains(" FLOW ") || line.contains(" NOTIFICATION ")) {
                lines << line;
            }
        }
        return lines;
    }

    // Runs the event loop while waiting, which the pane needs for its drains, and returns false
    // after ten seconds. The callers assert the result, as a timeout alone fails nothing.
    static bool WaitForText(const App& app, const QString& text) {
        return QTest::qWaitFor([&] { return app.Flows().Text().contains(text); }, 10000);
    }
    static bool WaitForMessages(const App& app, qsizetype count) {
        return QTest::qWaitFor([&] { return MessageLines(app).size() >= count; }, 10000);
    }

    // Insists that the button is enabled, so a click also checks the window's state. A failed
    // assertion leaves only this function, and the calling test goes on.
    static void Click(const App& app, const char* button) {
        QPushButton* target = app.Control().Button(button);
        ASSERT_NE(target, nullptr) << button;
        ASSERT_TRUE(target->isEnabled()) << button;
        target->click();
        // The last messages reach the pane with the next drain.
        QTest::qWait(150);
    }

    // The names come in the order of this list and not in the order on screen, and buttons a
    // variant lacks are skipped. Expected lists have to follow the same order.
    static std::vector<QString> EnabledButtons(const App& app) {
        std::vector<QString> enabled;
        for (const char* name : {"Start", "Stop", "Find", "Copy", "Close", "Quit"}) {
            if (QPushButton* button = app.Control().Button(name); button && button->isEnabled()) {
                enabled.emplace_back(name);
            }
        }
        return enabled;
    }

    std::string Printed() { return printed_.str(); }

    LogChannel channel_;
    // Declared before the console that writes to it, since members are constructed in this order
    // and destroyed in reverse.
    std::ostringstream printed_;
    Console console_{printed_};
};

class VariantTest : public RealtimeWindowTest, public ::testing::WithParamInterface<Variant> {};

// Both variants get the same six messages; they differ in the button that closes the window and in
// whether Stop adds a line with the total.
TEST_P(VariantTest, ReceivesThenStopShowsTheTotalOnlyInTheDesktopClient) {
    auto sim = StartSim({"--stream-count", "6"});
    auto app = Open(GetParam(), ParamsFor(sim));
    const QString target = "127.0.0.1:" + QString::number(sim.port());
    ASSERT_TRUE(WaitForMessages(*app, 6)) << app->Flows().Text().toStdString();
    SaveScreenshot(*app,
                   GetParam() == Variant::Embedded ? "orvaneui-receiving" : "glivetap-receiving");

    EXPECT_EQ(Lines(*app).mid(0, 2),
              (QStringList{"Connected to " + target, "Receiving from: " + target}));
    const std::vector<QString> receiving = GetParam() == Variant::Embedded
                                               ? std::vector<QString>{"Stop", "Close"}
                                               : std::vector<QString>{"Stop", "Quit"};
    EXPECT_EQ(EnabledButtons(*app), receiving);

    Click(*app, "Stop");
    const std::vector<QString> stopped =
        GetParam() == Variant::Embedded ? std::vector<QString>{"Start", "Find", "Copy", "Close"}
                                        : std::vector<QString>{"Start", "Find", "Copy", "Quit"};
    EXPECT_EQ(EnabledButtons(*app), stopped);

    // Each chunk is a tab, the message and a line feed.
    std::uint64_t chunk_bytes = 0;
    // Rebuilds the byte count from the text: a line of 40 characters arrived as 42 bytes, with its
    // tab and line feed. This holds as long as each character is one byte in the stream.
    for (const QString& line : MessageLines(*app)) {
        chunk_bytes += line.size() + 2;
    }
    const QString total = QString::number(chunk_bytes) + " bytes received";
    const QStringList lines = Lines(*app);
    if (GetParam() == Variant::Embedded) {
        ASSERT_GE(lines.size(), 3);
        // The text ends in a blank line, the total and a line feed. Splitting at line feeds makes
        // that an empty entry, the total, and a last empty entry for what follows the final line
        // feed.
        EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{"", total, ""}));
    } else {
        EXPECT_FALSE(app->Flows().Text().contains("bytes received"));
        EXPECT_TRUE(lines.back().isEmpty());
    }
    EXPECT_FALSE(app->Receiver().connected());
}

INSTANTIATE_TEST_SUITE_P(Programs, VariantTest,
                         ::testing::Values(Variant::Embedded, Variant::Standalone),
                         [](const auto& info) {
                             return info.param == Variant::Embedded ? "orvaneui" : "glivetap";
                         });

// The same seed and count give both simulators the same messages, so the window with whole chunks
// serves as the reference for the one with split chunks.
TEST_F(RealtimeWindowTest, ChunksSplitAcrossReadsAreShownOnceWhole) {
    // Twelve chunks hold eleven flows and one notification.
    auto whole = StartSim({"--stream-count", "12", "--seed", "7"});
    auto split = StartSim({"--stream-count", "12", "--seed", "7", "--fault", "split-chunks"});
    auto reference = Open(Variant::Standalone, ParamsFor(whole));
    // Each window hears its own channel only.
    LogChannel split_channel;
    auto reassembled = Open(Variant::Standalone, ParamsFor(split), &split_channel);
    ASSERT_TRUE(WaitForMessages(*reference, 12));
    ASSERT_TRUE(WaitForMessages(*reassembled, 12));
    // Waits past the twelfth message, so that a chunk shown twice would still arrive and make the
    // lists differ.
    QTest::qWait(300);

    const QStringList expected = MessageLines(*reference);
    EXPECT_EQ(expected.size(), 12);
    EXPECT_EQ(MessageLines(*reassembled), expected);
    EXPECT_EQ(expected.filter(" NOTIFICATION ").size(), 1);
    for (const QString& line : expected) {
        EXPECT_FALSE(line.startsWith('\t') || line.endsWith('\t')) << line.toStdString();
    }
}

TEST_F(RealtimeWindowTest, StopWithoutTrafficReturnsPromptlyAndStartConnectsAgain) {
    auto sim = StartSim({"--fault", "stall=60000"});
    auto app = Open(Variant::Embedded, ParamsFor(sim));
    ASSERT_TRUE(WaitForText(*app, "Receiving from: "));
    QTest::qWait(200);  // the receiver is blocked in its read

    QElapsedTimer clock;
    clock.start();
    // Clicked directly, because the Click helper would add its own wait to the time being
    // measured.
    app->Control().Button("Stop")->click();
    EXPECT_LT(clock.elapsed(), 1000);
    QTest::qWait(150);
    EXPECT_TRUE(app->Flows().Text().endsWith("\n0 bytes received\n"));

    Click(*app, "Start");
    // Starting again does not clear the pane, so the second connection shows as a second
    // occurrence of the text.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->Flows().Text().count("Receiving from: ") == 2; }, 10000));
    EXPECT_EQ(app->Flows().Text().count("Connected to "), 2);
    EXPECT_EQ(sim.WaitForLog("login", 2).size() >= 2, true);
}

TEST_F(RealtimeWindowTest, FindTagsEveryOccurrenceAndKeepsEarlierTags) {
    auto sim = StartSim({"--stream-count", "10"});
    auto app = Open(Variant::Standalone, ParamsFor(sim));
    ASSERT_TRUE(WaitForMessages(*app, 10));
    Click(*app, "Stop");
    // Adds a line with known matches after the stream has stopped, past the queue, so nothing
    // follows it and the position of each match is predictable.
    app->Flows().display({Level::Info, "abc, then abcabc"});
    QTest::qWait(150);

    // Finds the expected places in the plain text, stepping over each match so that none overlap,
    // as the pane's own search does. Offsets in the text equal positions in the document, as a
    // line break counts as one in both.
    auto occurrences = [&](const QString& text) {
        std::vector<LivetapUI::Range> ranges;
        const QString all = app->Flows().Text();
        for (qsizetype at = all.indexOf(text); at >= 0; at = all.indexOf(text, at + text.size())) {
            ranges.push_back({static_cast<int>(at), static_cast<int>(text.size())});
        }
        return ranges;
    };
    auto find = [&](const QString& typed, bool accept = true) {
        ModalScript script;
        script.Then<QInputDialog>([&](QInputDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Find");
            EXPECT_EQ(dialog->labelText(), "Enter string to find:");
            dialog->setTextValue(typed);
            accept ? dialog->accept() : dialog->reject();
        });
        // Started before the click, because the dialog is modal and the click does not return
        // until the script has closed it.
        script.Start();
        Click(*app, "Find");
        EXPECT_TRUE(script.Done());
    };

    find("abc");
    const auto abc = occurrences("abc");
    ASSERT_EQ(abc.size(), 3u);
    // "abcabc": two tags side by side read as one stretch.
    EXPECT_EQ(app->Flows().FoundRanges(),
              (std::vector<LivetapUI::Range>{abc[0], {abc[1].start, 6}}));

    find("NOTIFICATION");
    auto expected = occurrences("NOTIFICATION");
    ASSERT_EQ(expected.size(), 1u);
    // The stream's lines come before the added one, so the new match goes first and the earlier
    // tags follow, in document order.
    expected.insert(expected.end(), {abc[0], {abc[1].start, 6}});
    EXPECT_EQ(app->Flows().FoundRanges(), expected);

    SaveScreenshot(*app, "find");

    // Blanks that are accepted and a text that is rejected both count as a cancel: each prints one
    // line and leaves the tags as they were.
    find("   ");
    find("abc", false);
    EXPECT_EQ(app->Flows().FoundRanges(), expected);
    EXPECT_NE(
        Printed().find("Searchstring was: abc\nSearchstring was: NOTIFICATION\nCancel\nCancel\n"),
        std::string::npos)
        << Printed();
}

TEST_F(RealtimeWindowTest, CopyPutsTheSelectionOnTheClipboardOrEmptiesIt) {
    auto sim = StartSim({"--stream-count", "3"});
    auto app = Open(Variant::Embedded, ParamsFor(sim));
    ASSERT_TRUE(WaitForMessages(*app, 3));
    Click(*app, "Stop");
    QClipboard* clipboard = QGuiApplication::clipboard();
    QPlainTextEdit* pane = app->Flows().Pane();

    // Put there first, so that an empty clipboard afterwards shows that Copy cleared it.
    clipboard->setText("left over");
    Click(*app, "Copy");
    EXPECT_TRUE(clipboard->text().isEmpty());

    // The first two lines, by the Copy button and by Ctrl+C in the pane.
    QTextCursor cursor(pane->document());
    // By blocks: a long message wraps over several lines of the pane.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    // Ends the selection before the second line's own line break, so the copied text has one line
    // feed in the middle and none at the end, just like the joined lines it is compared with.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
    const QString two_lines = Lines(*app).mid(0, 2).join('\n');
    Click(*app, "Copy");
    EXPECT_EQ(clipboard->text(), two_lines);

    // Overwrites the result of the button, which would otherwise let the key's check pass even if
    // the key did nothing.
    clipboard->setText("left over");
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), two_lines);

    // A new cursor has no selection, so the key has to empty the clipboard just as the button
    // does.
    pane->setTextCursor(QTextCursor(pane->document()));
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST_F(RealtimeWindowTest, RefusedLoginIsShownAndTheWindowStaysOpen) {
    auto sim = StartSim({"--fault", "refuse-login"});
    auto app = Open(Variant::Embedded, ParamsFor(sim, "wrong"));
    const QString refused = "Authentication failure to 127.0.0.1:" + QString::number(sim.port());
    ASSERT_TRUE(WaitForText(*app, refused)) << app->Flows().Text().toStdString();
    QTest::qWait(200);
    EXPECT_TRUE(app->isVisible());
    // The receiving notice follows even after a refusal, so that notice alone does not tell that
    // the login succeeded.
    EXPECT_EQ(Lines(*app).mid(0, 2),
              (QStringList{refused, "Receiving from: 127.0.0.1:" + QString::number(sim.port())}));
    EXPECT_NE(Printed().find("Authentication failure\n"), std::string::npos);
    // Passes only if Stop is still enabled: a refused login does not switch the buttons back by
    // itself, and the user has to stop before starting again.
    Click(*app, "Stop");
    EXPECT_TRUE(app->Control().Button("Start")->isEnabled());
}

// The connection fails at the socket, before any certificate matters, which is why the CA file can
// stay empty.
TEST_F(RealtimeWindowTest, UnreachableServerIsShownAndTheWindowStaysOpen) {
    auto params = orvanenet::realtime::StreamParams{.user = "tester",
                                                    .password_digest = kit::Sha512Hex("secret"),
                                                    .server = "127.0.0.1",
                                                    .port = kit::FreeLoopbackPort(),
                                                    .ca_file = {}};
    const QString failed = "Socket connect failed to 127.0.0.1:" + QString::number(params.port);
    auto app = Open(Variant::Standalone, params);
    ASSERT_TRUE(WaitForText(*app, failed));
    EXPECT_TRUE(app->isVisible());
}

// Every way of closing disconnects; with traffic flowing the server hears "/EOT\n".
enum class CloseWay { Button, CtrlQ, Interrupt, TitleBar };

class CloseTest : public RealtimeWindowTest,
                  public ::testing::WithParamInterface<std::tuple<Variant, CloseWay>> {};

TEST_P(CloseTest, ClosingDisconnects) {
    const auto [variant, way] = GetParam();
    auto sim = StartSim({"--stream-interval", "20"});
    auto app = Open(variant, ParamsFor(sim));
    ASSERT_TRUE(WaitForMessages(*app, 3));
    // Set up before anything closes the window, since a spy records only the signals emitted after
    // it was created.
    QSignalSpy closed(app.get(), &App::closed);

    switch (way) {
        case CloseWay::Button:
            app->Control().Button(variant == Variant::Embedded ? "Close" : "Quit")->click();
            break;
        case CloseWay::CtrlQ:
            // A shortcut belonging to a window fires only while that window is active.
            app->activateWindow();
            QTest::keyClick(app.get(), Qt::Key_Q, Qt::ControlModifier);
            break;
        case CloseWay::Interrupt:
            // The handler runs before raise returns but only sets a flag. The window closes later,
            // from its timer, while the wait below runs the event loop.
            std::raise(SIGINT);
            break;
        case CloseWay::TitleBar:
            app->close();
            break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));
    EXPECT_FALSE(app->isVisible());
    EXPECT_FALSE(app->Receiver().connected());
    EXPECT_GE(sim.WaitForLog("stream", 3).size(), 3u);
    // Exactly one, so a close must not send the message twice. The window object still exists
    // here, so its destructor has had no part in it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Events(sim, "/EOT\n") == 1; }, 5000));
}

// Two variants times four ways of closing make eight tests.
INSTANTIATE_TEST_SUITE_P(
    Ways, CloseTest,
    ::testing::Combine(::testing::Values(Variant::Embedded, Variant::Standalone),
                       ::testing::Values(CloseWay::Button, CloseWay::CtrlQ, CloseWay::Interrupt,
                                         CloseWay::TitleBar)));

// ---- glivetap ----

TEST(GlivetapProgramTest, InterruptClosesTheWindowAndTheSessionWithStatusZero) {
    auto sim = StartSim({"--stream-interval", "20"});
    kit::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the program starts and reads it.
    std::ofstream(dir.File("livetap.ini"))
        << "[main]\nf_server = 127.0.0.1\nf_port = " << sim.port()
        << "\nf_user = tester\nf_password = " << kit::Sha512Hex("secret")
        << "\nf_cafile = " << sim.ca_file() << "\n\n";

    // A complete file: the options are not looked at.
    livetap::testing::Program glivetap(GLIVETAP_BIN, dir.path(), {"--FS", "192.0.2.1"});
    const auto acks = [&] { return Events(sim, "ACK\n"); };
    // Plain sleeping is enough here, as the window lives in another process and this test has no
    // event loop to serve. Three acknowledgements show that the stream is running before the
    // interrupt is sent.
    for (int waited = 0; acks() < 3 && waited < 10000; waited += 20) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(acks(), 3u) << glivetap.output();
    glivetap.Interrupt();
    // Status 0 shows that the signal was caught and the program left by its normal way; by default
    // SIGINT would have killed it.
    EXPECT_EQ(glivetap.Wait(), 0);

    const std::string& printed = glivetap.output();
    EXPECT_TRUE(printed.starts_with("Configration read from file\n")) << printed;
    EXPECT_NE(printed.find("Connecting in realtime to Orvane server 127.0.0.1 at port:  " +
                           std::to_string(sim.port()) + "\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("bytes received"), std::string::npos) << printed;
    const auto log = sim.ReadLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::pair<std::string, std::string>{"request", "GET /realtimeall\n"}),
              log.end());
    EXPECT_EQ(Events(sim, "/SETFLOWHUMANNORMAL\n"), 1u);
    // The simulator logs what it reads a moment after the program has gone.
    for (int waited = 0; Events(sim, "/EOT\n") == 0 && waited < 5000; waited += 20) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(Events(sim, "/EOT\n"), 1u);
}

}  // namespace
}  // namespace realtimeorvane
