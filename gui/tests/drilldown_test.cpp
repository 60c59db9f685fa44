// The main window's drill-down commands and Action-menu server actions against
// the simulated server.
#include "detail_script.h"
#include "modal_script.h"

#include <orvaneui/exporter_window.h>
#include <orvaneui/host_window.h>
#include <orvaneui/mainwin.h>

#include <orvane/testkit.h>

#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

namespace orvaneui {
namespace {

using orvane::testkit::SimServer;

// Looks the caption up as an object name, first among labels and then among push buttons. The
// match is exact, so the trailing space in "IP Address: " counts. A missing field comes back as
// "(none)", which fails the caller's comparison with a readable value instead of dereferencing
// null.
QString ValueOf(const QWidget* window, const QString& caption) {
    if (const auto* label = window->findChild<SelectableLabel*>(caption)) {
        return label->text();
    }
    if (const auto* button = window->findChild<QPushButton*>(caption)) {
        return button->text();
    }
    return "(none)";
}

// One refreshed main window for the whole suite: the simulator's network is
// seeded, so its lists are the same every run.
class DrillDown : public ::testing::Test {
  protected:
    // The simulator has to run first, because its CA file and port are read below. The trust
    // anchor is in place before RefreshData sends its requests. Derived fixtures inherit this
    // function, so googletest runs it again for each of their suites.
    static void SetUpTestSuite() {
        sim_ = std::make_unique<SimServer>(SimServer::Start());
        orvanenet::SetProfile(orvanenet::Profile::Desktop);
        orvanenet::SetTrustAnchorFile(sim_->ca_file());
        window_ = std::make_unique<OrvaneUI>(MainWindowValues{
            {"tester", "secret", "127.0.0.1", sim_->port()}, ServerInfo::NotConnected(), {}, {}});
        // Fills the lists once for the suite. Tests share them, so a test that inserts a row has
        // to take it out again, and selections carry over from one test to the next.
        window_->RefreshData();
    }
    // Another window built meanwhile (an offline one) replaces the current login.
    void SetUp() override { SetCurrentCredentials("tester", "secret", "127.0.0.1", sim_->port()); }

    // The window goes before the server it talks to. Clearing the process-wide credentials keeps
    // later suites from inheriting the port of a simulator that has stopped.
    static void TearDownTestSuite() {
        window_.reset();
        sim_.reset();
        SetCurrentCredentials({}, {}, {}, 0);
    }

    // Request lines logged since `mark` events.
    static std::vector<std::string> RequestsSince(std::size_t mark) {
        // The mark is the size of the log taken earlier, so it is also the index of the first new
        // event. With a mark of 12 and 15 events now, entries 12, 13 and 14 are examined; those
        // that are not requests are counted by the mark but left out of the result.
        std::vector<std::string> lines;
        const auto log = sim_->ReadLog();
        for (std::size_t i = mark; i < log.size(); ++i) {
            if (log[i].first == "request") {
                lines.push_back(log[i].second);
            }
        }
        return lines;
    }

    // Static because googletest builds a new fixture object for each test, while the window and
    // its server have to last for the suite.
    static std::unique_ptr<SimServer> sim_;
    static std::unique_ptr<OrvaneUI> window_;
};
std::unique_ptr<SimServer> DrillDown::sim_;
std::unique_ptr<OrvaneUI> DrillDown::window_;

// One list and what its drill-down must open. The title and caption are compared with the opened
// window, and the key with the cell in key_column.
struct OpenCase {
    const char* name;
    ListId list;
    int key_column;  // the row's cell that holds the key
    const char* title;
    const char* caption;  // where the window shows the key
};

class DrillDownOpens : public DrillDown, public ::testing::WithParamInterface<OpenCase> {};

// Selects the second row, runs the list's command, and lets a scripted step read the window that
// opens. The key shown there must be the one in the selected row, which catches a command that
// opens the right kind of window for the wrong record.
TEST_P(DrillDownOpens, TheWindowOfTheSelectedRow) {
    const OpenCase& c = GetParam();
    MultiListbox& list = window_->List(c.list);
    // Row 1 is used below, so the list needs at least two rows; going on with fewer would index
    // past the end.
    ASSERT_GT(list.size(), 1) << c.name;
    // The window is shared between the cases, so a selection left by an earlier one is cleared
    // first.
    list.selection_clear(0, kEnd);
    list.selection_set(1);
    const QString key = CellText(list.get(1)[c.key_column]);

    QString title, shown;
    DetailScript script;
    script
        .Then([&](DetailWindow* open) {
            // Title and key are copied into strings here, so the checks after RunCommand do not
            // depend on the window still being open.
            title = open->windowTitle();
            // A template window shows its key in a heading and not in a captioned field. The cast
            // gives null for the other windows, which are read by caption instead.
            const auto* template_window = qobject_cast<TemplateInfo*>(open);
            shown = template_window ? template_window->Heading()->text() : ValueOf(open, c.caption);
        })
        .Start();
    list.RunCommand();
    // There is no wait before this check: the window must have been opened and handled by the time
    // RunCommand returns.
    EXPECT_EQ(script.StepsDone(), 1u);
    EXPECT_EQ(title, c.title);
    // The template heading only has to contain the key, while the other windows must show the key
    // and nothing else.
    if (c.list == ListId::templates_list) {
        EXPECT_TRUE(shown.contains(key)) << shown.toStdString();
    } else {
        EXPECT_EQ(shown, key);
    }
}

// The key is in column 0 except for the two exporter lists and the templates, where it is in
// column 1. The template case leaves its caption empty because the test reads the heading there.
const OpenCase kOpenCases[] = {
    {"TcpV4Flow", ListId::flows_list_tcp4, 0, "Flow Detailed Information", "Flow ID:"},
    {"UdpV6Flow", ListId::flows_list_udp6, 0, "Flow Detailed Information", "Flow ID:"},
    {"AnyFlow", ListId::flows_list_all, 0, "Flow Detailed Information", "Flow ID:"},
    {"TopFlow", ListId::flows_top100bytes, 0, "Flow Detailed Information", "Flow ID:"},
    {"HostV4", ListId::hostv4_list, 0, "IP Address Information", "IP Address: "},
    {"HostV6", ListId::hostv6_list, 0, "IP Address Information", "IP Address: "},
    {"Relation6", ListId::relations6_list, 0, "IP Address Information", "IP Address: "},
    {"ByProtocol", ListId::prototraf_list, 0, "IP Address Information", "IP Address: "},
    {"Scanner", ListId::scanners_list, 0, "IP Address Information", "IP Address: "},
    {"ActiveExporter", ListId::active_exporters_list, 0, "Netflow Source Information",
     "Exporter: "},
    {"ExporterV4", ListId::exporters4_list, 1, "Netflow Source Information", "Exporter: "},
    {"ExporterV6", ListId::exporters6_list, 1, "Netflow Source Information", "Exporter: "},
    {"TcpByExporter", ListId::tcpv4byexp_list, 0, "Netflow Source Information", "Exporter: "},
    {"Template", ListId::templates_list, 1, "Template Information", ""},
};

// The case name becomes part of the test name, as in
// Lists/DrillDownOpens.TheWindowOfTheSelectedRow/TcpV4Flow. googletest therefore needs the names
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, DrillDownOpens, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The flow windows share one title, so the title cannot show which record set a flow was taken
// from. The version and protocol fields can: a look-up in another family's or protocol's records
// would show something other than 6 and UDP.
TEST_F(DrillDown, UdpV6FlowComesFromTheIPv6UdpRecords) {
    MultiListbox& list = window_->List(ListId::flows_list_udp6);
    ASSERT_GT(list.size(), 0);
    list.selection_set(0);
    QString version, protocol;
    DetailScript script;
    script
        .Then([&](DetailWindow* open) {
            version = ValueOf(open, "IP Version:");
            protocol = ValueOf(open, "IP Protocol:");
        })
        .Start();
    list.RunCommand();
    EXPECT_EQ(version, "6");
    EXPECT_EQ(protocol, "UDP");
}

// A bad cell to plant in key_column of the list, and the complete text the command must print
// about it.
struct RefusedCase {
    const char* name;
    ListId list;
    int key_column;
    const char* cell;
    const char* printed;
};
class DrillDownRefuses : public DrillDown, public ::testing::WithParamInterface<RefusedCase> {};

// Puts a made-up row at the top of a real list, runs the command on it, and expects one message on
// standard output and no window.
TEST_P(DrillDownRefuses, CellsOfTheWrongKindOpenNothing) {
    const RefusedCase& c = GetParam();
    MultiListbox& list = window_->List(c.list);
    // Sized to the list's columns so that key_column is a valid index; the other cells stay empty.
    Row row(list.columns().size());
    row[c.key_column] = QString(c.cell);
    list.insert(0, row);
    list.selection_clear(0, kEnd);
    list.selection_set(0);
    // The script has no steps, so a detail window that opens during the command is one it did not
    // expect.
    DetailScript script;
    script.Start();
    // The capture covers RunCommand alone, so output from preparing the row cannot get into the
    // exact comparison below.
    testing::internal::CaptureStdout();
    list.RunCommand();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Takes the made-up row out of the shared list, so the next test finds the list as it was
    // loaded.
    list.erase(0);
    EXPECT_EQ(printed, c.printed);
    EXPECT_TRUE(script.Unexpected().isEmpty());
}

const RefusedCase kRefusedCases[] = {
    {"V4InV6List", ListId::tcpv6byexp_list, 0, "192.0.2.1",
     "192.0.2.1  is not a valid IPv6 address\n"},
    {"V6InV4List", ListId::exporters4_list, 1, "2001:db8::1",
     "2001:db8::1  is not a valid IPv4 address\n"},
    {"NoExporterAddress", ListId::trafbyexp_list, 0, "Total",
     "Total  is not a valid IPv4 or IPv6 address\n"},
    {"NoHostAddress", ListId::dns_discrepancy, 0, "10.1.1",
     "10.1.1  is not a valid IPv4 or IPv6 address\n"},
};

INSTANTIATE_TEST_SUITE_P(Lists, DrillDownRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers two reasons for opening nothing: a filled list without a selection, and a selected row in
// a window without the data behind it. One script without steps watches both.
TEST_F(DrillDown, NoSelectionOrNoDataOpensNothing) {
    DetailScript script;
    script.Start();
    MultiListbox& hosts = window_->List(ListId::hostv4_list);
    hosts.selection_clear(0, kEnd);
    hosts.RunCommand();

    // A window that holds no datasets (offline) opens nothing for any row.
    OrvaneUI offline(MainWindowValues{{}, ServerInfo::NotConnected(), {}, {}});
    for (ListId id : {ListId::hostv4_list, ListId::flows_list_all, ListId::exporters4_list,
                      ListId::templates_list, ListId::dns_discrepancy}) {
        MultiListbox& list = offline.List(id);
        // Every cell gets the same text, so whichever column a list reads its key from is filled.
        // The refusal then comes from the missing data and not from an empty cell.
        Row row(list.columns().size(), QString("10.0.0.1"));
        list.insert(kEnd, row);
        list.selection_set(0);
        list.RunCommand();
    }
    // Runs the event loop for a moment, so that a window whose opening was only queued still
    // appears before the check.
    QTest::qWait(50);
    EXPECT_TRUE(script.Unexpected().isEmpty()) << script.Unexpected().join(", ").toStdString();
}

TEST_F(DrillDown, HostMissingFromTheCacheComesFromTheServer) {
    // Taken before Create, so that the requests made on loading the main window are not counted.
    const std::size_t mark = sim_->ReadLog().size();
    const auto window = HostDetailInfo::Create("192.0.2.77", window_->Data().data_ipcache4, 4);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ValueOf(window.get(), "IP Address: "), "192.0.2.77");
    EXPECT_EQ(RequestsSince(mark), std::vector<std::string>{"GET /ipinfo 192.0.2.77\n"});
}

// Opens the relations of a listed host, compares the sizes of its tabs, and then double-clicks two
// cells of the first row. An address cell must open that host's window and a number cell must open
// nothing.
TEST_F(DrillDown, RelationWindowListsAndAddressCells) {
    const QString address = CellText(window_->List(ListId::hostv4_list).get(0)[0]);
    const std::size_t mark = sim_->ReadLog().size();
    auto relations = RelationDetailInfo::Create(address, window_->Data().data_ipcache4, 4);
    ASSERT_NE(relations, nullptr);
    EXPECT_EQ(relations->windowTitle(), "IP Relationships Information for " + address);
    EXPECT_EQ(RequestsSince(mark),
              std::vector<std::string>{"GET /relations " + address.toStdString() + "\n"});
    MultiListbox* general = relations->List(0);
    ASSERT_GT(general->size(), 0);
    // Tab 0 is the reference. Each further tab must have as many rows as it does.
    for (int tab = 1; tab < RelationDetailInfo::kTabs; ++tab) {
        EXPECT_EQ(relations->List(tab)->size(), general->size());
    }
    const QString target = CellText(general->get(0)[0]);

    // The double-clicks below are aimed at cell positions, so the view has to be shown and laid
    // out first.
    relations->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(relations.get()));
    QString opened;
    DetailScript script;
    // The relations window is itself an open detail window. Ignoring it leaves the single step for
    // the window that the double-click opens.
    script.Ignore(relations.get())
        .Then([&](DetailWindow* open) { opened = ValueOf(open, "IP Address: "); })
        .Start();
    QTableView* view = general->View();
    // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // view itself. Row 0 is the row from which target was read.
    const auto double_click = [&](int column) {
        const QRect cell = view->visualRect(general->Model()->index(0, column));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    };
    double_click(0);
    // The click passes through the event system, so the step is given up to ten seconds to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.StepsDone() == 1; }, 10000));
    EXPECT_EQ(opened, target);
    double_click(7);  // "IPv4 Bytes": a number, not an address
    // The only step is used up by now, so a window opened by the second double-click would be
    // reported as unexpected. The wait gives it time to appear.
    QTest::qWait(100);
    EXPECT_TRUE(script.Unexpected().isEmpty()) << script.Unexpected().join(", ").toStdString();
}

// Accepts either the visible text or the object name. A button that displays a value can thus be
// found by its caption, and a plain command button by its label. Returns the first match, or null,
// which Click reports.
QPushButton* ButtonOf(QWidget* window, const QString& text) {
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text || button->objectName() == text) {
            return button;
        }
    }
    return nullptr;
}

// Null is recorded as a test failure and nothing is clicked, so a missing button inside a script
// step fails the test without crashing it.
void Click(QPushButton* button) {
    if (button == nullptr) {
        ADD_FAILURE() << "no such button";
        return;
    }
    button->click();
}

// From a flow of an exporter of each family: its exporter window, the template
// with NBAR fields there, and that template's NBAR mappings.
class FlowToNbar : public DrillDown, public ::testing::WithParamInterface<int> {};

// First works out from the raw datasets which flow to start with, then follows the windows from it
// by clicking. The start has to be a flow whose exporter has a template with NBAR fields, or the
// chain could not reach its last window.
TEST_P(FlowToNbar, LeadsThroughExporterAndTemplate) {
    const int family = GetParam();
    const Datasets& data = window_->Data();
    // Addresses of exporters with at least one NBAR template. An address appears once per such
    // template, which does no harm as the list is only searched.
    QStringList nbar_exporters;
    const auto templates =
        orvanenet::ReadRecordList(data.data_templates, orvanenet::datasets::kTemplates);
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const auto record = templates.At(i).value();
        if (record.Shown("HasNBARFields").value() == "True") {
            nbar_exporters << QString::fromStdString(record.Shown("exporterAddress").value());
        }
    }
    const auto flows = orvanenet::ReadRecordList(data.data_all_flows, orvanenet::datasets::kFlows);
    QString flow_id;
    // Stops at the first suitable flow, because a filled flow_id ends the loop.
    for (std::size_t i = 0; i < flows.size() && flow_id.isEmpty(); ++i) {
        const auto flow = flows.At(i).value();
        const QString exporter = QString::fromStdString(flow.Shown("exporterAddress").value());
        if (nbar_exporters.contains(exporter) && AddressFamily(exporter) == family) {
            flow_id = QString::fromStdString(flow.Shown("FlowID").value());
        }
    }
    // The seeded network has to supply such a flow for both families; without one there is no row
    // to start from.
    ASSERT_FALSE(flow_id.isEmpty()) << "no flow of an IPv" << family << " NBAR exporter";
    MultiListbox& list = window_->List(ListId::flows_list_all);
    // The record's position in the dataset is not used as a row number; the row is found by the
    // flow ID in its first cell.
    for (int row = 0; row < list.size(); ++row) {
        if (CellText(list.get(row)[0]) == flow_id) {
            list.selection_clear(0, kEnd);
            list.selection_set(row);
        }
    }

    // Each step records its window's title and then opens the next window from inside its own
    // callback. The single RunCommand below thus sets off the whole chain of four.
    QStringList titles;
    int mappings = 0;
    DetailScript script;
    script
        .Then([&](DetailWindow* flow) {
            titles << flow->windowTitle();
            Click(ButtonOf(flow, "Flow Exporter:"));
        })
        .Then([&](DetailWindow* exporter) {
            titles << exporter->windowTitle();
            // The cast relies on the order of the steps: the second window in the chain is the
            // exporter's.
            MultiListbox* rows = static_cast<ExporterInfo*>(exporter)->Templates();
            for (int row = 0; row < rows->size(); ++row) {
                // Cell 4 of a template row is compared with "True" to find one with NBAR fields.
                // The return after the first match makes sure that only one template window opens.
                if (CellText(rows->get(row)[4]) == "True") {
                    rows->selection_clear(0, kEnd);
                    rows->selection_set(row);
                    rows->RunCommand();
                    return;
                }
            }
        })
        .Then([&](DetailWindow* template_window) {
            titles << template_window->windowTitle();
            Click(ButtonOf(template_window, "Show NBAR Mappings"));
        })
        .Then([&](DetailWindow* nbar) {
            titles << nbar->windowTitle();
            // The window must hold at least one mapping, so opening an empty one is not enough to
            // pass.
            mappings = static_cast<NBARInfo*>(nbar)->Mappings()->size();
        })
        .Start();
    list.RunCommand();
    // Joining the titles makes a break easy to place: if no template row matched, the text would
    // end after "Netflow Source Information".
    EXPECT_EQ(titles.join(" > ").toStdString(),
              "Flow Detailed Information > Netflow Source Information > Template Information > "
              "NBAR Mapping Information");
    EXPECT_GT(mappings, 0);
    EXPECT_TRUE(script.Unexpected().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Families, FlowToNbar, ::testing::Values(4, 6));

// ---- server actions ----

struct SwitchCase {
    const char* name;
    // A pointer to member, so the table can name the action and one test body can call it on the
    // shared window.
    void (OrvaneUI::*run)();
    const char* request;
    const char* running;
    const char* done;
    // Whether an override cursor must be set at the moment the running text appears.
    bool busy;
};
class Switches : public DrillDown, public ::testing::WithParamInterface<SwitchCase> {};

// Runs one action and checks its single request, the status text during and after it, and the
// pointer during and after it.
TEST_P(Switches, SendTheirRequestWithTheirTexts) {
    const SwitchCase& c = GetParam();
    const std::size_t mark = sim_->ReadLog().size();
    // What the status line and the pointer showed while the request ran.
    bool saw_running = false;
    bool busy_while_running = false;
    // The lambda has no receiver object, so it runs directly inside the signal. It sees the
    // pointer exactly as it is when the running text is set, which means a busy pointer has to be
    // set before that text.
    const auto watch =
        QObject::connect(window_.get(), &OrvaneUI::StatusChanged, [&](const QString& text) {
            if (text == c.running) {
                saw_running = true;
                busy_while_running = QApplication::overrideCursor() != nullptr;
            }
        });
    (window_.get()->*c.run)();
    // The window outlives this test and the lambda refers to local variables, so the connection
    // must be cut before they go away.
    QObject::disconnect(watch);
    // Compares the complete list, so a second request, such as a refresh after the action, would
    // fail here.
    EXPECT_EQ(RequestsSince(mark), std::vector<std::string>{c.request});
    EXPECT_EQ(window_->StatusText(), c.done);
    EXPECT_TRUE(saw_running);
    EXPECT_EQ(busy_while_running, c.busy);
    // Whether or not the action showed a busy pointer, none may be left afterwards.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The enabling actions and both flow matrix actions show a busy pointer; the disabling ones do
// not. The performance logging requests say "perfmon" although the methods and texts say
// "Perflog".
INSTANTIATE_TEST_SUITE_P(
    Actions, Switches,
    ::testing::Values(
        SwitchCase{"EnableNBA", &OrvaneUI::EnableNBA, "GET /enablenba\n", "Enabling NBA",
                   "NBA Enabled", true},
        SwitchCase{"DisableNBA", &OrvaneUI::DisableNBA, "GET /disablenba\n", "Disabling NBA",
                   "NBA Disabled", false},
        SwitchCase{"Freeze", &OrvaneUI::FreezeFlowMatrix, "GET /freezeflowmatrix\n",
                   "Freezing Flow Matrix", "Flow Matrix Frozen", true},
        SwitchCase{"Unfreeze", &OrvaneUI::UnFreezeFlowMatrix, "GET /unfreezeflowmatrix\n",
                   "Unfreezing Flow Matrix", "Flow Matrix Unfrozen", true},
        SwitchCase{"EnableIPCache", &OrvaneUI::EnableIPCache, "GET /enableipcache\n",
                   "Enabling IP Cache", "IP Cache Enabled", true},
        SwitchCase{"DisableIPCache", &OrvaneUI::DisableIPCache, "GET /disableipcache\n",
                   "Disabling IP Cache", "IP Cache Disabled", false},
        SwitchCase{"EnablePerflog", &OrvaneUI::EnablePerflog, "GET /enableperfmon\n",
                   "Enabling Performance logging", "Performance logging Enabled", true},
        SwitchCase{"DisablePerflog", &OrvaneUI::DisablePerflog, "GET /disableperfmon\n",
                   "Disabling Performance logging", "Performance logging Disabled", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An action that asks first, the answer to give, and what must follow from that answer.
struct QuestionCase {
    const char* name;
    void (OrvaneUI::*run)();
    const char* title;
    QMessageBox::StandardButton answer;
    const char* request;  // first request line, "" for none
    // True if "GET /info" must be the second request. For ResetYes the lines begin "GET
    // /resetdata", "GET /info", which gives true; for ReloadYes the second line must be absent or
    // different, which gives false.
    bool refreshes;
    QMessageBox::StandardButton on_return;  // the default button
};
class Questions : public DrillDown, public ::testing::WithParamInterface<QuestionCase> {};

// A scripted step reads the question and answers it while the action waits. The simulator's log
// then shows whether the answer was obeyed.
TEST_P(Questions, AskFirstAndActOnYes) {
    const QuestionCase& c = GetParam();
    const std::size_t mark = sim_->ReadLog().size();
    QString asked;
    // Remembered only to show that the step ran and found a default button. The box may be gone
    // after the action returns, so the pointer is compared with null and not followed.
    QAbstractButton* on_return = nullptr;
    ModalScript script;
    script
        .Then<QMessageBox>([&](QMessageBox* box) {
            asked = box->windowTitle();
            on_return = box->defaultButton();
            EXPECT_EQ(on_return, box->button(c.on_return));
            // Clicked last, because the answer closes the box that the lines above read from.
            box->button(c.answer)->click();
        })
        .Start();
    (window_.get()->*c.run)();
    EXPECT_EQ(asked, c.title);
    EXPECT_NE(on_return, nullptr);
    const auto lines = RequestsSince(mark);
    // Looks at the first character, since comparing two C strings with == would compare their
    // addresses. After a No, not a single request may have been sent.
    if (*c.request == '\0') {
        EXPECT_TRUE(lines.empty());
        return;
    }
    // Reading front() of an empty vector is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.request);
    // A reset refreshes everything; a list reload does not.
    EXPECT_EQ(lines.size() > 1 && lines[1] == "GET /info\n", c.refreshes);
}

// The Return key answers No to a reset but Yes to a reload; the last column holds that difference
// for both answers.
INSTANTIATE_TEST_SUITE_P(
    Actions, Questions,
    ::testing::Values(QuestionCase{"ResetNo", &OrvaneUI::ResetData, "Reset data", QMessageBox::No,
                                   "", false, QMessageBox::No},
                      QuestionCase{"ResetYes", &OrvaneUI::ResetData, "Reset data", QMessageBox::Yes,
                                   "GET /resetdata\n", true, QMessageBox::No},
                      QuestionCase{"ReloadNo", &OrvaneUI::ReloadLists, "Reload IP Lists",
                                   QMessageBox::No, "", false, QMessageBox::Yes},
                      QuestionCase{"ReloadYes", &OrvaneUI::ReloadLists, "Reload IP Lists",
                                   QMessageBox::Yes, "GET /reloadiplists\n", false,
                                   QMessageBox::Yes}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs all ten server actions on a window whose login lacks a password. The simulator is
// reachable, so an empty log shows that the actions held back and not that a connection failed.
TEST(ServerActions, WithoutASessionDoNothing) {
    SimServer sim = SimServer::Start();
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    // A user without a password (as a snapshot load leaves it) is no session.
    OrvaneUI window(MainWindowValues{
        {"unconnected", {}, "127.0.0.1", sim.port()}, ServerInfo::NotConnected(), {}, {}});
    bool asked = false;
    // A modal question would block the loop of actions below. The timer still fires inside the
    // question's own event loop, so it can note the question and close it instead of letting the
    // test hang.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    dismiss.start(10);
    // The eight switches and the two actions that ask first share one signature, which lets a
    // single list hold them.
    for (auto run : {&OrvaneUI::EnableNBA, &OrvaneUI::DisableNBA, &OrvaneUI::FreezeFlowMatrix,
                     &OrvaneUI::UnFreezeFlowMatrix, &OrvaneUI::EnableIPCache,
                     &OrvaneUI::DisableIPCache, &OrvaneUI::EnablePerflog, &OrvaneUI::DisablePerflog,
                     &OrvaneUI::ResetData, &OrvaneUI::ReloadLists}) {
        (window.*run)();
    }
    EXPECT_FALSE(asked);
    // The entire log is checked and not only its request lines, so building the window must not
    // have reached the server either.
    EXPECT_TRUE(sim.ReadLog().empty());
    // Clears the process-wide login, so that later tests do not start with this user and port.
    SetCurrentCredentials({}, {}, {}, 0);
}

}  // namespace
}  // namespace orvaneui
