/*
 * Runs the window's refresh against simulated servers and checks the requests sent, the datasets
 * kept and what lists, charts and status text then show. Refresh tests drive whole refreshes,
 * including servers that vanish, break off or answer with nothing. Rebuild tests put hand-made
 * datasets into the window, or straight into BuildViewRows, and read the resulting rows. The
 * remaining tests check pies, history drawings and time texts without a server. RefreshData
 * returns only when it is done but keeps events running meanwhile, so timers and signal handlers
 * of a test act in the middle of it. The trust anchor has to match the server before a window with
 * a session is built.
 */
#include <orvaneui/Graph.h>
#include <orvaneui/host_window.h>
#include <orvaneui/mainwin.h>
#include <orvaneui/refresh.h>

#include <orvane/testkit.h>

#include <orvanenet/array_stream.h>
#include <orvanenet/records.h>
#include <orvanenet/requests.h>
#include <orvanenet/session.h>

#include "modal_script.h"
#include "views.h"

#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QChartView>
#include <QDialog>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <utility>

namespace orvaneui {
namespace {

using orvane::testkit::SimServer;
namespace ds = orvanenet::datasets;

// The session members are user, password, host and port, in this order. The server information
// starts as not connected, so what the window later shows of the server comes from its own
// requests.
MainWindowValues WithSession(const SimServer& sim) {
    return {{"tester", "secret", QString::fromStdString(sim.host()), sim.port()},
            ServerInfo::NotConnected(),
            {},
            {}};
}

// The request lines from the first information request on (the window reads the
// configuration once when it is built).
std::vector<std::string> RequestLines(const SimServer& sim) {
    std::vector<std::string> lines;
    for (const auto& [kind, bytes] : sim.ReadLog()) {
        // The growing list doubles as the flag: requests are dropped until the first information
        // request has been taken, and kept from there on.
        if (kind == "request" && (!lines.empty() || bytes == "GET /info\n")) {
            lines.push_back(bytes);
        }
    }
    return lines;
}

QString Text(const Cell& cell) {
    return CellText(cell);
}

// The result is unwrapped without a check, so the field has to exist and be a number.
std::int64_t Number(const orvanenet::Record& record, std::string_view field) {
    return record.Number(field).value();
}
QString Shown(const orvanenet::Record& record, std::string_view field) {
    return QString::fromStdString(record.Shown(field).value());
}

// Refreshes, closing each modal window that opens meanwhile; their titles in order.
QStringList RefreshClosingDialogs(OrvaneUI& window) {
    QStringList titles;
    QTimer close_dialogs;
    // An error window is modal and holds the refresh until somebody closes it. The timer fires in
    // that window's event loop, takes the title and closes it, so RefreshData can go on and
    // return. The titles therefore also count the error windows.
    QObject::connect(&close_dialogs, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            titles << dialog->windowTitle();
            dialog->close();
        }
    });
    close_dialogs.start(10);
    window.RefreshData();
    close_dialogs.stop();
    return titles;
}

// Each test gets a server of its own, with an empty log. sim_ is started while the fixture object
// is constructed, before SetUp, which can therefore already ask it for its certificate.
class Refresh : public ::testing::Test {
  protected:
    // Rebuild inherits this, so the profile is set once for that suite as well.
    static void SetUpTestSuite() { orvanenet::SetProfile(orvanenet::Profile::Desktop); }
    void SetUp() override { orvanenet::SetTrustAnchorFile(sim_.ca_file()); }

    SimServer sim_ = SimServer::Start();
};

// Follows one complete refresh from the requests to the widgets. Row counts are compared with the
// replies decoded anew by the test, sample rows cell by cell, and a second refresh at the end
// shows that lists are replaced rather than extended and that charts are reused.
TEST_F(Refresh, FetchesEveryStepInOrderAndFillsTheLists) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    const Datasets& data = window.Data();

    // The information request, the 57 steps in order, then the configuration.
    const auto lines = RequestLines(sim_);
    ASSERT_EQ(lines.size(), 59u);
    EXPECT_EQ(lines.front(), "GET /info\n");
    // Index 0 is the information request, so the step at position k of FetchSteps stands at index
    // k + 1, and the last of the 57 steps at index 57.
    EXPECT_EQ(lines[13], "GET /state-all\n");
    EXPECT_EQ(lines[52], "GET /ipcache4-internal\n");
    EXPECT_EQ(lines[57], "GET /ipcache6-top100-relations\n");
    EXPECT_EQ(lines.back(), "GET /serverconf\n");
    // step.dataset is a pointer to a member of Datasets, so this loop checks the reply of each
    // step without naming the fields.
    for (const FetchStep& step : FetchSteps()) {
        EXPECT_TRUE(data.*(step.dataset)) << step.text;
    }
    EXPECT_TRUE(window.StatusText().startsWith("Logged in as user: tester to Orvane server: "));
    EXPECT_FALSE(window.Busy());

    // Every flow lands in exactly one family list and in the all-flows list.
    const auto flows = orvanenet::ReadRecordList(data.data_all_flows, ds::kFlows);
    // With an empty reply the comparisons of sizes below would hold without proving anything.
    ASSERT_GT(flows.size(), 0u);
    EXPECT_EQ(window.List(ListId::flows_list_all).size(), static_cast<int>(flows.size()));
    int families = 0;
    for (ListId id : {ListId::flows_list_tcp4, ListId::flows_list_udp4, ListId::flows_list_tcp6,
                      ListId::flows_list_udp6, ListId::flows_list_oth}) {
        families += window.List(id).size();
    }
    EXPECT_EQ(families, static_cast<int>(flows.size()));
    const KeptFlows& kept = window.KeptFlowRecords();
    // Kept records run parallel to the rows: record i is the flow behind row i as long as the list
    // is in insertion order. That is why record 0 can be compared with row 0 below.
    EXPECT_EQ(kept.data_flows_tcp4.size(),
              static_cast<std::size_t>(window.List(ListId::flows_list_tcp4).size()));
    if (!kept.data_flows_tcp4.empty()) {
        const auto record = kept.data_flows_tcp4.At(0).value();
        const Row row = window.List(ListId::flows_list_tcp4).get(0);
        EXPECT_EQ(Text(row[0]), QString::number(Number(record, "FlowID")));
        EXPECT_EQ(Text(row[4]), Shown(record, "srcAddr"));
        EXPECT_EQ(Text(row[8]), QString::number(Number(record, "connBytes")));
        EXPECT_EQ(Shown(record, "ipProtocol"), "TCP");
    }
    // The all-flows list has its own column layout: the exporter's address stands in column 3
    // here, while the family list read above has the source address in column 4.
    const Row first = window.List(ListId::flows_list_all).get(0);
    const auto record = flows.At(0).value();
    EXPECT_EQ(Text(first[0]), QString::number(Number(record, "FlowID")));
    EXPECT_EQ(Text(first[3]), Shown(record, "exporterAddress"));

    // Hosts: one row per host in every summary; the protocol list takes both families.
    const auto hosts4 = orvanenet::ReadRecordList(data.data_ipcache4, ds::kHostCache4);
    const auto hosts6 = orvanenet::ReadRecordList(data.data_ipcache6, ds::kHostCache6);
    ASSERT_GT(hosts4.size(), 0u);
    for (ListId id : {ListId::hostv4_list, ListId::countriesv4_list, ListId::hostv4traf_list,
                      ListId::tcpflagshostv4_list}) {
        EXPECT_EQ(window.List(id).size(), static_cast<int>(hosts4.size()));
    }
    EXPECT_EQ(window.List(ListId::prototraf_list).size(),
              static_cast<int>(hosts4.size() + hosts6.size()));
    // Both families' rows are made side by side; the IPv4 rows still come first.
    ASSERT_GT(hosts6.size(), 0u);
    EXPECT_EQ(Text(window.List(ListId::prototraf_list).get(0)[0]),
              Shown(hosts4.At(0).value(), "ipv4address"));
    // The IPv4 hosts take the rows 0 to hosts4.size() - 1, so this index is the first IPv6 row.
    EXPECT_EQ(Text(window.List(ListId::prototraf_list).get(static_cast<int>(hosts4.size()))[0]),
              Shown(hosts6.At(0).value(), "ipv6address"));
    const Row host = window.List(ListId::hostv4_list).get(0);
    const auto host_record = hosts4.At(0).value();
    EXPECT_EQ(Text(host[0]), Shown(host_record, "ipv4address"));
    EXPECT_EQ(Text(host[4]), QString::number(Number(host_record, "src_bytes")));
    int threats = 0;
    int smtp = 0;
    for (const auto* hosts : {&hosts4, &hosts6}) {
        for (std::size_t i = 0; i < hosts->size(); ++i) {
            const auto h = hosts->At(i).value();
            // Each comparison adds 1 or 0. Both families are counted together, because the threat
            // list and the mail server list hold IPv4 and IPv6 hosts alike.
            threats += Number(h, "threatIndex") > 0;
            smtp += Number(h, "smtp_bytes") > 0;
        }
    }
    EXPECT_EQ(window.List(ListId::discovered_threat_index).size(), threats);
    EXPECT_EQ(window.List(ListId::discovered_smtp_servers).size(), smtp);

    // Relationships: the total adds 21 counters.
    const auto relations = orvanenet::ReadRecordList(data.relations4, ds::kTopHosts4);
    ASSERT_GT(relations.size(), 0u);
    EXPECT_EQ(window.List(ListId::relations4_list).size(), static_cast<int>(relations.size()));
    std::int64_t total = 0;
    const auto relation = relations.At(0).value();
    for (const char* kind : {"unclassified",
                             "web",
                             "mail",
                             "vpn",
                             "management",
                             "data_storage",
                             "authentication",
                             "network_operation",
                             "systems_operation",
                             "p2p",
                             "voice_video",
                             "printing",
                             "network_tunnel",
                             "database",
                             "social",
                             "gaming",
                             "unwanted",
                             "trading",
                             "automation",
                             "backup",
                             "bigdata"}) {
        total += Number(relation, std::string("count_relationship_") + kind);
    }
    EXPECT_EQ(Text(window.List(ListId::relations4_list).get(0)[2]), QString::number(total));

    // Services without hits are left out.
    const auto services = orvanenet::ReadProtocolGroups(data.protocol_data_bytes);
    int tcp_services = 0;
    for (std::size_t i = 0; i < services.tcp.size(); ++i) {
        tcp_services += Number(services.tcp.At(i).value(), "hits") != 0;
    }
    EXPECT_EQ(window.List(ListId::tcpproto_list).size(), tcp_services);

    // Exporters, networks, rules, templates, notifications and the matrix.
    const auto exporters4 = orvanenet::ReadRecordList(data.data_exporters4, ds::kExporters);
    const auto exporters6 = orvanenet::ReadRecordList(data.data_exporters6, ds::kExporters);
    EXPECT_EQ(window.List(ListId::exporters4_list).size(), static_cast<int>(exporters4.size()));
    EXPECT_EQ(window.List(ListId::active_exporters_list).size(),
              static_cast<int>(exporters4.size() + exporters6.size()));
    EXPECT_EQ(window.List(ListId::trafbyexp_list).size(),
              static_cast<int>(exporters4.size() + exporters6.size()));
    // For these lists the number of rows must equal the number of records in the reply. The table
    // pairs each list with its reply and with the layout that decodes it; the scanners and the DNS
    // list share one layout. Replies are held by pointer, so none is copied into the table.
    for (const auto& [id, reply, layout] :
         {std::tuple{ListId::intnets_list, &data.data_intnets, ds::kInternalNetworks},
          std::tuple{ListId::customnets_list, &data.data_customnets, ds::kCustomNetworks},
          std::tuple{ListId::rules_list, &data.data_rules, ds::kTrafficRules},
          std::tuple{ListId::templates_list, &data.data_templates, ds::kTemplates},
          std::tuple{ListId::list_notifications, &data.data_notifications, ds::kNotifications},
          std::tuple{ListId::scanners_list, &data.data_scanners, ds::kHostList},
          std::tuple{ListId::dns_discrepancy, &data.data_unknowndns, ds::kHostList},
          std::tuple{ListId::flows_lastflowsp2p, &data.data_lastflowsp2p, ds::kFlows}}) {
        EXPECT_EQ(window.List(id).size(),
                  static_cast<int>(orvanenet::ReadRecordList(*reply, layout).size()))
            << static_cast<int>(id);
    }
    EXPECT_EQ(window.FlowMatrix().PendingRows(),
              orvanenet::ReadRecordList(data.data_flowmatrix, ds::kFlowMatrix).size());

    // Statistics, host counters and the refresh times.
    EXPECT_TRUE(window.Statistics(0)[0].endsWith(" Flows"));
    EXPECT_TRUE(window.Info(InfoField::IPv4CacheHosts).contains(u'/'));
    EXPECT_FALSE(window.Info(InfoField::LastRefreshStarted).isEmpty());
    EXPECT_EQ(window.LastRefreshRecord().server, QString::fromStdString(sim_.host()));

    // Charts exist once fed; a second refresh feeds the same objects anew.
    auto* pie = window.PieChartContainer(PieChartPage::Apps)->findChild<PieChart*>();
    auto* plot = window.TimeChartContainer(TimeChartPage::Flows)->findChild<PlotData*>();
    ASSERT_NE(pie, nullptr);
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->Title(), "Traffic Flows distribution over last 24h");
    // The pies are drawn while the host caches arrive and shown at the end.
    EXPECT_FALSE(pie->isHidden());
    // Taken as a copy before the second refresh, since the same chart object is fed again and a
    // reference would compare the new legend with itself.
    const PieSlices slices = pie->Slices();
    const int rows_before = window.List(ListId::hostv4_list).size();
    window.RefreshData();
    EXPECT_EQ(window.List(ListId::hostv4_list).size(), rows_before);
    // A single chart with an unchanged address shows that the second refresh feeds the existing
    // object. Creating another one would leave two charts in the container.
    EXPECT_EQ(window.PieChartContainer(PieChartPage::Apps)->findChildren<PieChart*>().size(), 1);
    EXPECT_EQ(window.PieChartContainer(PieChartPage::Apps)->findChild<PieChart*>(), pie);
    EXPECT_FALSE(pie->isHidden());
    EXPECT_EQ(pie->Slices().legend, slices.legend);
}

// The flag swaps the two host cache steps for the full ones and adds none, so the number of
// requests stays 59.
TEST_F(Refresh, FullCacheFlagFetchesAllHosts) {
    OrvaneUI window(WithSession(sim_));
    window.FullCacheAction()->setChecked(true);
    window.RefreshData();
    const auto lines = RequestLines(sim_);
    ASSERT_EQ(lines.size(), 59u);
    EXPECT_EQ(lines[52], "GET /ipcache4\n");
    EXPECT_EQ(lines[53], "GET /ipcache6\n");
}

// While a refresh runs on the worker, the window takes its events, and nothing
// that would ask the server starts: not another refresh, a download, an action,
// a drill-down or a detail window's look-up. The controls that would start one
// are disabled, and enabled again afterwards.
TEST_F(Refresh, NothingElseStartsWhileARefreshRuns) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();  // rows to drill into
    ASSERT_GT(window.List(ListId::hostv4_list).size(), 0);
    // The log already holds the first refresh. Only entries from this position on are examined at
    // the end.
    const std::size_t mark = sim_.ReadLog().size();
    bool tried = false;
    bool busy_seen = false;
    int enabled_controls = 0;
    // Counts the enabled controls that would ask the server. Separators, the Exit and Orvane
    // entries and checkable entries are left out, as they may stay usable. The count is added to
    // the shared variable, which has to be zero before each use.
    const auto server_controls = [&window, &enabled_controls] {
        for (QAction* menu : window.menuBar()->actions()) {
            for (QAction* entry : menu->menu()->actions()) {
                if (!entry->isSeparator() && entry->text() != "Exit" && entry->text() != "Orvane" &&
                    !entry->isCheckable()) {
                    enabled_controls += entry->isEnabled() ? 1 : 0;
                }
            }
        }
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->text() == "Refresh <F5>") {
                enabled_controls += button->isEnabled() ? 1 : 0;
            }
        }
    };
    QTimer attempt;
    QObject::connect(&attempt, &QTimer::timeout, [&] {
        // The tick does nothing until the refresh has really begun, and after the one attempt it
        // does nothing more.
        if (tried || !window.Busy()) {
            return;
        }
        // Set before the calls below, so that a further tick arriving while one of them runs
        // returns at once instead of trying everything again.
        tried = true;
        busy_seen = true;
        server_controls();
        window.aggiorna();
        window.RefreshData();
        window.DownloadFullCache();
        window.EnableNBA();
        window.ReloadLists();
        window.ResetData();
        // With a row selected, the list's command has a host to look up, so it is the running
        // refresh that stops it and not an empty selection.
        window.List(ListId::hostv4_list).selection_set(0);
        window.List(ListId::hostv4_list).RunCommand();
        EXPECT_EQ(HostDetailInfo::Create("198.51.100.77", orvanenet::Reply(), 4), nullptr);
    });
    attempt.start(1);
    window.RefreshData();
    attempt.stop();
    // Had the timer never met a running refresh, the count of enabled controls would be zero
    // without meaning anything.
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(enabled_controls, 0);
    std::vector<std::string> lines;
    const auto log = sim_.ReadLog();
    for (std::size_t i = mark; i < log.size(); ++i) {
        if (log[i].first == "request") {
            lines.push_back(log[i].second);
        }
    }
    // One refresh: one information request, the steps, the configuration.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /info\n"), 1);
    EXPECT_EQ(lines.size(), FetchSteps().size() + 2);
    EXPECT_FALSE(window.Busy());
    // The first count was made during the refresh. Starting again from zero, the same function
    // must now find more than ten enabled controls, which also shows that it recognises them.
    enabled_controls = 0;
    server_controls();
    EXPECT_GT(enabled_controls, 10);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// What a completed refresh left, for a later refresh that fails partway to keep.
struct RefreshedState {
    Datasets data;
    int hosts = 0;
    int flows = 0;

    static RefreshedState Of(OrvaneUI& window) {
        window.RefreshData();
        return {window.Data(), window.List(ListId::hostv4_list).size(),
                window.List(ListId::flows_list_all).size()};
    }
    void ExpectListSizesIn(const OrvaneUI& window) const {
        EXPECT_EQ(window.List(ListId::hostv4_list).size(), hosts);
        EXPECT_EQ(window.List(ListId::flows_list_all).size(), flows);
    }
};

// The server goes away in the middle of a refresh: the step that finds it gone
// shows its error window (once for the whole refresh), every dataset from then
// on keeps what the last refresh brought, and the final status says so.
TEST_F(Refresh, ServerGoneMidwayKeepsTheDataAndSaysSo) {
    OrvaneUI window(WithSession(sim_));
    const RefreshedState before = RefreshedState::Of(window);
    ASSERT_GT(before.hosts, 0);
    ASSERT_GT(before.flows, 0);

    // The handler runs inside the refresh, at the moment the step announces itself, so the server
    // is gone when that step needs it. The check of pid keeps the server from being stopped twice.
    const auto kill = QObject::connect(&window, &OrvaneUI::StatusChanged, [&](const QString& text) {
        if (text == "Loading latest Flows" && sim_.pid() > 0) {
            sim_.Stop();
        }
    });
    const QStringList errors = RefreshClosingDialogs(window);
    QObject::disconnect(kill);

    // Later steps find the server gone as well, yet only the first failure opens a window.
    EXPECT_EQ(errors, QStringList{"Error Loading latest Flows"});
    EXPECT_TRUE(window.Data().data_all_flows.SameAs(before.data.data_all_flows));
    EXPECT_TRUE(window.Data().data_ipcache4.SameAs(before.data.data_ipcache4));
    EXPECT_TRUE(window.Data().relations6.SameAs(before.data.relations6));
    before.ExpectListSizesIn(window);
    EXPECT_TRUE(window.StatusText().startsWith("Logged in as user: tester"));
    // The first number counts the steps that brought nothing new. Twelve steps come before this
    // one, so of 57 steps 45 are reported as incomplete.
    EXPECT_TRUE(window.StatusText().endsWith(IncompleteRefreshText(
        static_cast<int>(FetchSteps().size()) - 12, static_cast<int>(FetchSteps().size()))))
        << window.StatusText().toStdString();
    EXPECT_FALSE(window.Busy());
    // The busy cursor must be taken back on the failing path too, or it would stay for the whole
    // application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The server killed while a reply is arriving: the reply that was cut off is
// a failure like the steps after it, not a reply that is not JSON, so its
// dataset is kept too. Replies are sent slowly, so that the kill lands in the
// middle of one (after its first MiB, when its progress first shows).
TEST_F(Refresh, ServerKilledMidReplyKeepsTheDataAndSaysSo) {
    // Each case names the server options and the step during which the server dies. Progress shows
    // only after the first MiB, so both replies must be larger than that: the first case gets
    // there with large=1500000, the second with 3000 flows.
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::string killed_step;
    } cases[] = {
        {"whole reply",
         {"--fault", "slow", "--fault", "large=1500000"},
         "Loading Internal Networks"},
        {"streamed reply", {"--fault", "slow", "--flows", "3000"}, "Loading latest Flows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimServer sim = SimServer::Start();
        OrvaneUI window(WithSession(sim));
        const RefreshedState before = RefreshedState::Of(window);
        ASSERT_GT(before.flows, 0);

        // The same port, now served slowly.
        const std::string port = std::to_string(sim.port());
        sim.Stop();
        SimServer::Options options;
        options.extra_args = c.faults;
        options.extra_args.insert(options.extra_args.end(), {"--port", port});
        SimServer slow = SimServer::Start(options);
        QString killed_at;
        const auto kill =
            QObject::connect(&window, &OrvaneUI::StatusChanged, [&](const QString& text) {
                // Only the first progress text triggers the kill. The text is kept to prove
                // afterwards that the kill hit the intended step; if no progress ever shows, it
                // stays empty and the test fails there. SIGKILL leaves the server no chance to
                // finish its reply.
                if (killed_at.isEmpty() && text.contains(" - Received: ")) {
                    killed_at = text;
                    ::kill(slow.pid(), SIGKILL);
                }
            });
        const QStringList errors = RefreshClosingDialogs(window);
        QObject::disconnect(kill);

        ASSERT_TRUE(killed_at.startsWith(QString::fromStdString(c.killed_step) + " - Received: "))
            << killed_at.toStdString();
        EXPECT_EQ(errors, QStringList{QString::fromStdString("Error " + c.killed_step)});
        const auto steps = FetchSteps();
        // Finds the step by its text. The distance from here to the end includes the cut-off step
        // itself and is the count the status text must name: 45 of 57 for the flows step.
        const auto killed = std::ranges::find(steps, c.killed_step, &FetchStep::text);
        ASSERT_NE(killed, steps.end());
        // The cut-off step and every one after it keep what they had.
        for (auto step = killed; step != steps.end(); ++step) {
            EXPECT_TRUE((window.Data().*(step->dataset)).SameAs(before.data.*(step->dataset)))
                << step->text;
        }
        before.ExpectListSizesIn(window);
        EXPECT_TRUE(window.StatusText().endsWith(IncompleteRefreshText(
            static_cast<int>(steps.end() - killed), static_cast<int>(steps.size()))))
            << window.StatusText().toStdString();
        EXPECT_FALSE(window.Busy());
    }
}

TEST_F(Refresh, FullCacheDownloadRebuildsTheHostLists) {
    OrvaneUI window(WithSession(sim_));
    const std::size_t before = sim_.ReadLog().size();
    window.DownloadFullCache();
    std::vector<std::string> lines;
    const auto log = sim_.ReadLog();
    for (std::size_t i = before; i < log.size(); ++i) {
        if (log[i].first == "request") {
            lines.push_back(log[i].second);
        }
    }
    // The download asks for the two full caches even with the menu check cleared, and sends
    // neither an information request nor a configuration request.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /ipcache4\n", "GET /ipcache6\n"}));
    const auto hosts = orvanenet::ReadRecordList(window.Data().data_ipcache4, ds::kHostCache4);
    ASSERT_GT(hosts.size(), 0u);
    EXPECT_EQ(window.List(ListId::hostv4_list).size(), static_cast<int>(hosts.size()));
    // Downloading the full cache once does not switch the setting on for later refreshes.
    EXPECT_FALSE(window.FullCache());
}

// The rebuild makes its rows off the window thread and hands them over in
// slices: the window's event loop keeps running while it works, and the lists
// are complete when it returns.
TEST_F(Refresh, RebuildKeepsTheEventLoopRunning) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    const auto hosts = orvanenet::ReadRecordList(window.Data().data_ipcache4, ds::kHostCache4);
    ASSERT_GT(hosts.size(), 0u);

    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
    // A timer with interval 0 fires on each pass of the event loop, so turns measures how often
    // the loop ran during the calls below. If they blocked the window thread throughout, it would
    // stay 0.
    turn.start(0);
    window.UpdateViews();
    // Reads and resets the counter in one step, so that the passes during RefreshGraphs are
    // counted on their own.
    const int during_views = std::exchange(turns, 0);
    window.RefreshGraphs();
    turn.stop();
    EXPECT_GT(during_views, 0);
    EXPECT_GT(turns, 0);
    EXPECT_EQ(window.List(ListId::hostv4_list).size(), static_cast<int>(hosts.size()));
    EXPECT_EQ(window.List(ListId::hostv4_list).curselection(), std::vector<int>{0});
    EXPECT_FALSE(window.Busy());
}

TEST_F(Refresh, OfflineRefreshSendsNothing) {
    OrvaneUI window({{}, ServerInfo::NotConnected(), {}, {}});
    window.aggiorna();
    window.DownloadFullCache();
    EXPECT_TRUE(sim_.ReadLog().empty());
}

TEST_F(Refresh, NoServerInformationStopsTheRefresh) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    const int rows = window.List(ListId::hostv4_list).size();
    SessionCredentials gone = window.Session();
    // Nothing listens on this port, so the information request, the first of a refresh, already
    // fails.
    gone.port = orvane::testkit::FreeLoopbackPort();
    OrvaneUI offline({gone, ServerInfo::NotConnected(), {}, {}});
    // Fills the second window without any request, so that it has rows to lose. The failed refresh
    // must leave them as they are.
    offline.SetDatasets(window.Data());
    offline.UpdateViews();
    offline.RefreshData();
    EXPECT_EQ(offline.StatusText(), "Failure Refreshing data");
    EXPECT_EQ(offline.List(ListId::hostv4_list).size(), rows);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(offline.Busy());
}

// The large lists are filled while their replies arrive; a rebuild from the
// kept datasets (decoding them whole) must give the very same rows.
// The refresh makes the large lists while their replies arrive and the other
// lists while its last steps download; a rebuild makes them all at once.
TEST_F(Refresh, RowsMadeWhileRepliesArriveEqualARebuildFromTheDatasets) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    ASSERT_GT(window.List(ListId::hostv6_list).size(), 0);
    ASSERT_GT(window.List(ListId::flows_list_all).size(), 0);
    // Takes the rows of each list in the order of MainWindowLists. The loop after the rebuild
    // walks the same order, so the plain counter i finds the matching entry.
    std::vector<std::vector<Row>> streamed;
    for (const ListSpec& list : MainWindowLists()) {
        streamed.push_back(window.List(list.id).get(0, kEnd));
    }
    const auto first_flow = window.KeptFlowRecords().data_flows_tcp4.At(0).value();
    // The key is copied into a string of its own because the rebuild makes the kept records anew.
    const std::string key(first_flow.Key());
    window.UpdateViews();
    std::size_t i = 0;
    for (const ListSpec& list : MainWindowLists()) {
        EXPECT_TRUE(window.List(list.id).get(0, kEnd) == streamed[i++]) << list.name;
    }
    EXPECT_EQ(window.KeptFlowRecords().data_flows_tcp4.At(0).value().Key(), key);
}

TEST_F(Refresh, HostCacheThatIsNoJsonAfterItsFirstBatchesLeavesItsListsEmpty) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    ASSERT_GT(window.List(ListId::hostv4_list).size(), 0);
    const orvanenet::Reply hosts = window.Data().data_ipcache4;

    orvane::testkit::TempDir dir;
    const std::string broken = dir.File("broken.json");
    {
        // Several batches of real records, then a reply that breaks off.
        const std::string whole = simdjson::minify(hosts.Root());
        // Cuts off the outer brackets, leaving the elements separated by commas, so that they can
        // be repeated inside one larger array.
        const std::string elements = whole.substr(1, whole.size() - 2);
        std::string text = "[" + elements;
        // At least 4 MiB are needed so that several batches are decoded and turned into rows
        // before the decoder meets the broken end.
        while (text.size() < (std::size_t{4} << 20)) {
            text += ", " + elements;
        }
        // The temporary stream is destroyed at the end of this statement and so writes the text
        // out before the server starts. The closing ", {" opens an object that never ends.
        std::ofstream(broken, std::ios::binary) << text << ", {";
    }
    SimServer::Options options;
    // The option has the form request line, equals sign, path of the reply's text. The other
    // requests are answered as usual.
    options.extra_args = {"--reply", "GET /ipcache4-internal=" + broken};
    SimServer other = SimServer::Start(options);
    orvanenet::SetTrustAnchorFile(other.ca_file());
    OrvaneUI second(WithSession(other));
    second.RefreshData();
    // Rows had already been made from the good batches, but the reply as a whole is no JSON. The
    // dataset is therefore left empty and those rows are thrown away, so that lists and datasets
    // agree.
    EXPECT_FALSE(second.Data().data_ipcache4);
    EXPECT_EQ(second.List(ListId::hostv4_list).size(), 0);
    EXPECT_EQ(second.List(ListId::countriesv4_list).size(), 0);
    EXPECT_GT(second.List(ListId::hostv6_list).size(), 0);
}

// Counterpart to the tests with a lost server: a reply that arrives but is empty replaces the old
// data and clears its lists, while a reply that never arrives in full leaves them alone.
TEST_F(Refresh, ServerAnsweringOnlyTheInformationEmptiesEveryList) {
    OrvaneUI window(WithSession(sim_));
    window.RefreshData();
    ASSERT_GT(window.List(ListId::hostv4_list).size(), 0);

    // A second server answers the information request and nothing else.
    orvane::testkit::TempDir dir;
    const std::string empty = dir.File("empty");
    std::ofstream(empty).flush();
    SimServer::Options options;
    // The first server's log supplies the exact requests of a refresh, so the test need not repeat
    // the steps. The line break at the end of each is cut off before the equals sign and the path
    // are added.
    for (const std::string& line : RequestLines(sim_)) {
        if (line != "GET /info\n") {
            options.extra_args.push_back("--reply");
            options.extra_args.push_back(line.substr(0, line.size() - 1) + "=" + empty);
        }
    }
    SimServer mute = SimServer::Start(options);
    orvanenet::SetTrustAnchorFile(mute.ca_file());
    SetCurrentCredentials("tester", "secret", QString::fromStdString(mute.host()), mute.port());
    OrvaneUI second(WithSession(mute));
    // The window starts with full lists; otherwise finding them empty afterwards would not show
    // that the refresh cleared them.
    second.SetDatasets(window.Data());
    second.UpdateViews();
    ASSERT_GT(second.List(ListId::hostv4_list).size(), 0);
    second.RefreshData();
    for (const ListSpec& list : MainWindowLists()) {
        EXPECT_EQ(second.List(list.id).size(), 0) << list.name;
    }
    EXPECT_EQ(second.FlowMatrix().Grid()->Table().rows.size(), 0u);
    // With no data at all the shares are not uniform: total flows read 0.00%, total bytes still
    // 100.00%, and the packets of the last block 0.00%.
    EXPECT_EQ(second.Statistics(0)[0], "(0.00%) 0 Flows");
    EXPECT_EQ(second.Statistics(0)[1], "( 100.00%) 0 bytes");
    EXPECT_EQ(second.Statistics(5)[2], "( 0.00%) 0 pkts");
    EXPECT_EQ(second.Info(InfoField::SoftwareVersion), "not connected");
}

// ---- rebuild from hand-made datasets ----
// A reply made from one record of a real reply with some fields changed.
class Rebuild : public Refresh {
  protected:
    // One real refresh supplies base_, from which the tests take complete records and change a few
    // fields. The base SetUp has to run first, because it names the trust anchor that this refresh
    // needs.
    void SetUp() override {
        Refresh::SetUp();
        window_ = std::make_unique<OrvaneUI>(WithSession(sim_));
        window_->RefreshData();
        base_ = window_->Data();
    }

    // A reply is an array of objects with one key each, such as {"Flow0": {...}}. This takes the
    // first element and returns the object under the key. A key that is not there gives an empty
    // object, not an error, so a misspelt one shows up only in later expectations.
    static QJsonObject RecordOf(const orvanenet::Reply& reply, const QString& key) {
        const auto text = QByteArray::fromStdString(orvanenet::ShownText(reply.Root()));
        return QJsonDocument::fromJson(text).array().at(0).toObject().value(key).toObject();
    }

    // A list reply of the records (prefix + i), with a closing element when asked.
    static orvanenet::Reply ListOf(const QString& prefix, const std::vector<QJsonObject>& records,
                                   bool closing) {
        QJsonArray array;
        for (std::size_t i = 0; i < records.size(); ++i) {
            array.append(QJsonObject{{prefix + QString::number(i), records[i]}});
        }
        // What the closing element does depends on the dataset. An exporter or top list made
        // without it loses its last record, which is then taken as the closing one, while the flow
        // matrix and the custom networks use their last record too.
        if (closing) {
            array.append(QJsonObject{{"end", true}});
        }
        return orvanenet::Reply::FromJson(
            QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
    }

    // The record is taken by value, so the original stays as it was. A name that exists is
    // overwritten, a new one is added.
    static QJsonObject With(QJsonObject record,
                            std::initializer_list<std::pair<QString, QJsonValue>> fields) {
        for (const auto& [name, value] : fields) {
            record[name] = value;
        }
        return record;
    }

    std::unique_ptr<OrvaneUI> window_;
    Datasets base_;
};

// The same bad record has two effects. In the all-flows reply it ends the block: icmp and the
// first tcp6 give rows, the second tcp6 does not. In the last-flows lists just the bad record is
// left out and the ones after it still count.
TEST_F(Rebuild, FlowsGoToTheirFamilyListAndBadRecordsEndOrSkip) {
    const QJsonObject flow = RecordOf(base_.data_all_flows, "Flow0");
    // The flags are a text here, which is no fault for a flow that is not TCP: the record still
    // gives its rows, with an empty flags cell in the all-flows list.
    const QJsonObject icmp =
        With(flow, {{"ipVersion", 4}, {"ipProtocol", "ICMP"}, {"tcp_flags", "x"}});
    // The value 2 is the SYN bit, so the flags cell reads "-S------".
    const QJsonObject tcp6 =
        With(flow, {{"ipVersion", 6}, {"ipProtocol", "TCP"}, {"tcp_flags", 2}});
    // Without its byte count a flow cannot be turned into a row, which makes this the bad record.
    QJsonObject broken = flow;
    broken.remove("connBytes");
    Datasets data;
    data.data_all_flows = ListOf("Flow", {icmp, tcp6, broken, tcp6}, true);
    data.data_lastflowsbogons = ListOf("Flow", {icmp, broken, tcp6}, true);
    data.data_lastflowsdns =
        ListOf("Flow", {With(tcp6, {{"exporterAddress", "192.0.2.77"}})}, true);
    window_->SetDatasets(data);
    window_->UpdateViews();

    const OrvaneUI& w = *window_;
    ASSERT_EQ(w.List(ListId::flows_list_oth).size(), 1);
    EXPECT_EQ(Text(w.List(ListId::flows_list_oth).get(0)[4]), "ICMP/IPv4");
    ASSERT_EQ(w.List(ListId::flows_list_tcp6).size(), 1);  // the bad record ended the block
    EXPECT_EQ(Text(w.List(ListId::flows_list_tcp6).get(0)[10]), "-S------");
    ASSERT_EQ(w.List(ListId::flows_list_all).size(), 2);
    EXPECT_EQ(Text(w.List(ListId::flows_list_all).get(0)[5]), "ICMP/IPv4");
    EXPECT_EQ(Text(w.List(ListId::flows_list_all).get(0)[13]), "");
    EXPECT_EQ(w.KeptFlowRecords().data_flows_othr.size(), 1u);
    EXPECT_EQ(w.List(ListId::flows_lastflowsbogons).size(), 2);  // skipped, went on
    EXPECT_EQ(Text(w.List(ListId::flows_list_dns).get(0)[3]), "192.0.2.77");
    // This family had no flow in the new data, so rows left from the refresh in SetUp must be
    // gone.
    EXPECT_EQ(w.List(ListId::flows_list_udp4).size(), 0);
}

// A host cache's rows are made by several threads while the reply arrives,
// each taking a run of a batch's records; the all-flows rows by several
// threads, each taking a run of the records. Cut into small batches, with a bad
// record inside each: the same rows as the rebuild from the datasets (a bad
// host is skipped), and the all-flows block ends at its bad flow with its rows
// and kept flows in record order.
TEST_F(Rebuild, RowsMadeByThreadsMatchTheRecordsInOrder) {
    const QJsonObject flow = RecordOf(base_.data_all_flows, "Flow0");
    const QJsonObject host = RecordOf(base_.data_ipcache4, "IPCache4_entry_0");
    QJsonObject broken_flow = flow;
    broken_flow.remove("connBytes");
    QJsonObject broken_host = host;
    broken_host.remove("threatIndex");
    std::vector<QJsonObject> flows, hosts;
    for (int i = 0; i < 300; ++i) {
        // The two remainders spread the flows over all four TCP and UDP lists: 0 is TCP over IPv6,
        // 1 UDP over IPv4, 2 TCP over IPv4 and 3 UDP over IPv6. FlowID equals the position, so
        // order can be checked later.
        flows.push_back(i == 211 ? broken_flow
                                 : With(flow, {{"FlowID", i},
                                               {"ipVersion", i % 3 == 0 ? 6 : 4},
                                               {"ipProtocol", i % 2 == 0 ? "TCP" : "UDP"},
                                               {"connBytes", i}}));
        hosts.push_back(
            i == 97 ? broken_host
                    : With(host, {{"ipv4address", QString("10.0.%1.%2").arg(i / 256).arg(i % 256)},
                                  {"threatIndex", i % 4},
                                  {"smtp_bytes", i % 5}}));
    }
    Datasets data;
    data.data_all_flows = ListOf("Flow", flows, true);
    data.data_ipcache4 = ListOf("IPCache4_entry_", hosts, true);
    auto prepared_hosts = PreparedRows::For(&Datasets::data_ipcache4);
    ASSERT_NE(prepared_hosts, nullptr);
    orvanenet::ArrayStreamDecoder decoder(
        [&](const orvanenet::ElementBatch& batch) { prepared_hosts->Add(batch); }, 8192,
        orvanenet::ArrayStreamDecoder::SinkThread::Own);
    const std::string text = orvanenet::ShownText(data.data_ipcache4.Root());
    // Pieces of 1000 characters end in the middle of records, as network reads do, so the decoder
    // has to join them. substr shortens the last piece by itself.
    for (std::size_t i = 0; i < text.size(); i += 1000) {
        decoder.Feed(std::string_view(text).substr(i, 1000));
    }
    ASSERT_EQ(decoder.Finish(), orvanenet::ArrayStreamDecoder::Outcome::Array);
    prepared_hosts->Finish(data.data_ipcache4);
    std::vector<std::unique_ptr<PreparedRows>> prepared;
    // Moved only now, with the decoder finished: its callback refers to this variable and would
    // otherwise meet a null pointer.
    prepared.push_back(std::move(prepared_hosts));

    const ViewRows streamed = BuildViewRows(data, std::move(prepared));
    // Without prepared rows, all lists are made from the datasets. This is the reference for the
    // streamed rows.
    const ViewRows rebuilt = BuildViewRows(data, {});
    // 300 hosts less the bad one at 97.
    ASSERT_EQ(rebuilt.lists[static_cast<std::size_t>(ListId::hostv4_list)].size(), 299u);
    for (std::size_t id = 0; id < kListCount; ++id) {
        // Only the cells are compared, through the projection, so other members of an entry do not
        // matter.
        EXPECT_TRUE(std::ranges::equal(streamed.lists[id], rebuilt.lists[id], {},
                                       &MultiListModel::Entry::cells,
                                       &MultiListModel::Entry::cells))
            << "list " << id;
    }

    const ListRows& all = rebuilt.lists[static_cast<std::size_t>(ListId::flows_list_all)];
    // The flows 0 to 210 stand before the bad one at 211. Rows made from later records by another
    // thread must be dropped.
    ASSERT_EQ(all.size(), 211u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(Text(all[i].cells.At(0)), QString::number(i));
    }
    std::size_t kept = 0;
    for (const auto member : {&KeptFlows::data_flows_tcp4, &KeptFlows::data_flows_udp4,
                              &KeptFlows::data_flows_tcp6, &KeptFlows::data_flows_udp6}) {
        const KeptRecords& records = rebuilt.kept.*member;
        ASSERT_GT(records.size(), 0u);
        // FlowIDs must rise strictly inside each family. Runs joined in the wrong order or a
        // record kept twice would break this.
        for (std::size_t row = 1; row < records.size(); ++row) {
            EXPECT_LT(Number(records.At(row - 1).value(), "FlowID"),
                      Number(records.At(row).value(), "FlowID"));
        }
        kept += records.size();
    }
    // Every flow here is TCP or UDP, so the four families together must hold exactly the 211 flows
    // of the all-flows list.
    EXPECT_EQ(kept, 211u);
}

TEST_F(Rebuild, HostsFillThreatAndServiceLists) {
    const QJsonObject host4 = RecordOf(base_.data_ipcache4, "IPCache4_entry_0");
    const QJsonObject host6 = RecordOf(base_.data_ipcache6, "IPCache6_entry_0");
    QJsonObject calm = With(host4, {{"threatIndex", 0}, {"smtp_bytes", 0}});
    // Has a threat index above 0 and so is the one host for the threat list. Three risky flows
    // with no seen flow test the division by zero below.
    QJsonObject risky = With(host4, {{"ipv4address", "198.51.100.9"},
                                     {"threatIndex", 7},
                                     {"riskFlows", 3},
                                     {"seenFlows", 0},
                                     {"wasScanSrc", 2},
                                     {"wasScanDst", 5},
                                     {"smtp_bytes", 0}});
    // The only host with mail bytes, and an IPv6 one, so it also shows that the mail list takes
    // that family and names the IP version in its second column.
    QJsonObject mail6 = With(host6, {{"ipv6address", "2001:db8::25"},
                                     {"threatIndex", 0},
                                     {"smtp_bytes", 1000},
                                     {"smtp_hits", 4}});
    QJsonObject incomplete = host4;
    incomplete.remove("wasUnallowedNTPDst");
    Datasets data;
    data.data_ipcache4 = ListOf("IPCache4_entry_", {calm, risky, incomplete}, true);
    data.data_ipcache6 = ListOf("IPCache6_entry_", {mail6}, true);
    window_->SetDatasets(data);
    window_->UpdateViews();

    const OrvaneUI& w = *window_;
    EXPECT_EQ(w.List(ListId::hostv4_list).size(), 2);  // the incomplete host gives no row
    ASSERT_EQ(w.List(ListId::discovered_threat_index).size(), 1);
    const Row threat = w.List(ListId::discovered_threat_index).get(0);
    EXPECT_EQ(Text(threat[0]), "198.51.100.9");
    // Three risky flows against zero seen flows show as 300 percent, the result a divisor of 1
    // gives.
    EXPECT_DOUBLE_EQ(NumberValue(threat[4]).value(), 300.0);
    EXPECT_EQ(Text(threat[5]), "7");
    ASSERT_EQ(w.List(ListId::discovered_smtp_servers).size(), 1);
    const Row mail = w.List(ListId::discovered_smtp_servers).get(0);
    EXPECT_EQ(Text(mail[0]), "2001:db8::25");
    EXPECT_EQ(Text(mail[1]), "6");
    EXPECT_EQ(Text(mail[2]), "4");
}

// Covers an exporter without one counter, an IPv6 exporter list without a closing element, and
// flow matrix entries with and without a rule.
TEST_F(Rebuild, ExportersNetworksAndMatrixEdges) {
    const QJsonObject exporter = RecordOf(base_.data_exporters4, "exporter0");
    QJsonObject no_sflow = exporter;
    // A missing counter of this kind does not cost the exporter its row: the cell in the active
    // exporters list shows 0 instead.
    no_sflow.remove("sf5packets");
    const QJsonObject entry = RecordOf(base_.data_flowmatrix, "FlowMatrixEntry0");
    Datasets data;
    data.data_exporters4 = ListOf("exporter", {no_sflow}, true);
    data.data_exporters6 = ListOf("exporter", {exporter}, false);  // the only record closes
    const QJsonObject dated =
        With(entry, {{"FirstSeen", "05/03/2021 10:17:42"}, {"LastSeen", "05/03/2021 10:18:00"}});
    data.data_flowmatrix = ListOf(
        "FlowMatrixEntry", {With(dated, {{"RULE", ""}}), With(dated, {{"RULE", "R1"}})}, false);
    window_->SetDatasets(data);
    window_->UpdateViews();

    const OrvaneUI& w = *window_;
    EXPECT_EQ(w.List(ListId::exporters4_list).size(), 1);
    EXPECT_EQ(w.List(ListId::exporters6_list).size(), 0);
    // The one IPv6 exporter was taken as the closing element, so this joint list holds the IPv4
    // exporter alone.
    ASSERT_EQ(w.List(ListId::active_exporters_list).size(), 1);
    EXPECT_EQ(Text(w.List(ListId::active_exporters_list).get(0)[7]), "0");
    const auto& table = w.FlowMatrix().Grid()->Table();
    ASSERT_EQ(table.rows.size(), 2u);
    // An empty rule name is shown as "unmatched"; a given name stands unchanged.
    EXPECT_EQ(CellText(table.rows[0][14]), "unmatched");
    EXPECT_EQ(CellText(table.rows[1][14]), "R1");
    EXPECT_EQ(CellText(table.rows[1][2]),
              entry["srcSubnet"].toString() + "/" + QString::number(entry["srcNetmask"].toInt()));
}

TEST_F(Rebuild, StatisticsTextsAndPieSeries) {
    // Flow statistics: every total 0 but a few.
    QJsonObject stats = RecordOf(base_.flowstat, "FlowStats");
    // keys() returns a list of its own, so the object can be changed during the loop. Texts such
    // as dates stay, and only numbers become 0.
    for (const QString& key : stats.keys()) {
        if (stats[key].isDouble()) {
            stats[key] = 0;
        }
    }
    stats["totalFlows"] = 1010;
    stats["duplicatedFlows"] = 10;
    stats["totalRiskyFlows"] = 250;
    stats["totalBytes"] = 4096;
    stats["totalRiskyBytes"] = 1024;
    stats["totalBytesWeb"] = 3000;
    stats["totalScanFlows"] = 3;
    Datasets data;
    data.flowstat = orvanenet::Reply::FromJson(
        QJsonDocument(QJsonArray{QJsonObject{{"FlowStats", stats}}}).toJson().toStdString());

    // Twelve custom networks: the pie keeps the ten largest.
    const QJsonObject network = RecordOf(base_.data_customnets, "CustomNetwork0");
    std::vector<QJsonObject> networks;
    // The byte counts run from 101 to 112, so the ten largest belong to net12 down to net3, and
    // net1 and net2 fall away.
    for (int i = 1; i <= 12; ++i) {
        networks.push_back(
            With(network, {{"name", "net" + QString::number(i)}, {"bytes", 100 + i}}));
    }
    data.data_customnets = ListOf("CustomNetwork", networks, false);
    // Top sources: one element is only the closing one; twelve give the first ten.
    const QJsonObject top = RecordOf(base_.data_topsrcbytes4, "ipcache4_entry_0");
    data.data_topdstbytes4 = ListOf("ipcache4_entry_", {top}, false);
    std::vector<QJsonObject> tops;
    for (int i = 0; i < 12; ++i) {
        tops.push_back(With(top, {{"ipv4address", "192.0.2." + QString::number(i)},
                                  {"FQDN", i == 0 ? "" : "h" + QString::number(i)},
                                  {"src_bytes", 1000 + i}}));
    }
    data.data_topsrcbytes4 = ListOf("ipcache4_entry_", tops, true);
    const QJsonObject top6 = RecordOf(base_.data_topsrcbytes6, "ipcache6_entry_0");
    // A host whose name equals its address is shown once, not as "address - address".
    data.data_topsrcbytes6 =
        ListOf("ipcache6_entry_",
               {With(top6, {{"ipv6address", "2001:db8::1"}, {"FQDN", "2001:db8::1"}})}, true);
    data.orvaneinfo = base_.orvaneinfo;
    window_->SetDatasets(data);
    window_->UpdateViews();
    window_->RefreshGraphs();

    const OrvaneUI& w = *window_;
    EXPECT_EQ(w.Statistics(0),
              (QStringList{"(100.00%) 1,010 Flows", "( 100.00%) 4.0 KBytes", "( 100.00%) 0 pkts"}));
    // The 1,010 flows less 10 duplicates.
    EXPECT_EQ(w.Statistics(4)[0], "(100.00%) 1,000 Flows");
    // The flow share is taken of the 1,000 flows without duplicates: 250 of 1,000 is 25.00%,
    // whereas 250 of 1,010 would be 24.75%. The bytes are 1024 of 4096, and zero packets of zero
    // give 0.00%.
    EXPECT_EQ(w.Statistics(5),
              (QStringList{"(25.00%) 250 Flows", "( 25.00%) 1.0 KBytes", "( 0.00%) 0 pkts"}));
    // A page without a chart and a chart without slices both give empty slices, so an expectation
    // of no names accepts either.
    const auto pie = [&w](PieChartPage page) {
        const auto* chart = w.PieChartContainer(page)->findChild<PieChart*>();
        return chart ? chart->Slices() : PieSlices{};
    };
    // The web bytes are the only application counter that is not 0, so they fill the pie: 3000 /
    // 1024 gives 2.9 KBytes.
    EXPECT_EQ(pie(PieChartPage::Apps).legend, std::vector<QString>{"WEB (2.9 KBytes ) 100.0%"});
    EXPECT_EQ(pie(PieChartPage::RiskType).legend, std::vector<QString>{"Scan Flows (3 ) 100.0%"});
    const PieSlices custom = pie(PieChartPage::CustomNetworks);
    ASSERT_EQ(custom.names.size(), 10u);
    EXPECT_TRUE(custom.names.front().startsWith("net12("));
    EXPECT_TRUE(custom.names.back().startsWith("net3("));
    const PieSlices sources = pie(PieChartPage::TopIPv4Src);
    ASSERT_EQ(sources.names.size(), 10u);
    EXPECT_EQ(sources.names.front(), "192.0.2.9 - h9");
    EXPECT_EQ(sources.names.back(), "192.0.2.0");
    EXPECT_TRUE(pie(PieChartPage::TopIPv4Dst).names.empty());
    EXPECT_EQ(pie(PieChartPage::TopIPv6Src).names, std::vector<QString>{"2001:db8::1"});
    EXPECT_TRUE(w.PieChartContainer(PieChartPage::Apps)
                    ->findChild<PieChart*>()
                    ->Title()
                    .startsWith("Traffic split by application overview from: "));
}

// ---- statistics, pies and history ----
TEST(Pie, KeepsSlicesAboveTheMinimumShare) {
    // D has 1 of 100, less than the minimum share of 2 percent, and is left out. The shares shown
    // are then taken of the remaining 99: 50 / 99 is 50.5%, 30 / 99 is 30.3% and 19 / 99 is 19.2%.
    const PieSlices slices = ComputePieSlices({{19, "C"}, {1, "D"}, {50, "A"}, {30, "B"}}, true, 2);
    EXPECT_EQ(slices.legend, (std::vector<QString>{"A (50 bytes ) 50.5%", "B (30 bytes ) 30.3%",
                                                   "C (19 bytes ) 19.2%"}));
    // A total of zero gives no slices at all, which also avoids dividing by it.
    EXPECT_TRUE(ComputePieSlices({{0, "A"}, {0, "B"}}, false, 2).amounts.empty());
    // Equal amounts come out with b before a, the reverse of the order given.
    const PieSlices ties = ComputePieSlices({{5, "a"}, {5, "b"}}, false, 2);
    EXPECT_EQ(ties.legend, (std::vector<QString>{"b (5 ) 50.0%", "a (5 ) 50.0%"}));
}

// Builds a history reply: a snapshot_data element, one item per sample and the closing element.
// Only the Layer 2 counters take the given value; the other 17 traffic counters are 1 in each
// unit, which makes the totals easy to predict.
orvanenet::Reply History(std::initializer_list<std::pair<const char*, int>> samples) {
    QJsonArray array{QJsonObject{{"snapshot_data", QJsonObject{{"dateTime", "now"}}}}};
    int k = 0;
    for (const auto& [timestamp, l2] : samples) {
        QJsonObject item{{"timestamp", timestamp},
                         {"fps", 1},
                         {"ipv4_count", 2},
                         {"ipv6_count", 3},
                         {"rel_count", 4}};
        for (const char* c :
             {"authentication", "automation", "data_storage", "database", "gaming", "l2", "mail",
              "management", "network_operation", "network_tunnel", "printing", "social",
              "systems_operation", "trading", "unwanted", "voice_video", "vpn", "web"}) {
            for (const char* unit : {"flows_", "bytes_", "packets_"}) {
                item[QString(unit) + c] = std::string_view(c) == "l2" ? l2 : 1;
            }
        }
        // These counters carry the unit at the end of the name, not at the front, and stay 0, so
        // they add nothing to a total.
        for (const char* t : {"badip", "bogon", "cleartext", "flood", "irc", "p2p", "risky", "scan",
                              "tor", "unallowedsnmp", "unallowedtun", "unallowedvpn",
                              "unallowedbgp", "unallowedntp", "unalloweddns", "unclassified"}) {
            for (const char* unit : {"bytes", "flows", "packets"}) {
                item[QString(t) + unit] = 0;
            }
        }
        array.append(QJsonObject{{"item_" + QString::number(k++), item}});
    }
    array.append(QJsonObject{{"end", true}});
    return orvanenet::Reply::FromJson(
        QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString());
}

// Three samples go in and two come out, as "Never" is no time. The first total is 2048 for Layer 2
// plus 17 for the other kinds, 2065, and 2048 bytes become 2 in the kbytes series. A reply without
// the expected elements gives no series.
TEST(HistoryChart, NeverSamplesAreLeftOutAndTimesDropSeconds) {
    const auto series = ParseHistory(
        History({{"05/03/2021 10:17:42", 2048}, {"Never", 5}, {"05/03/2021 10:47:00", 0}}));
    ASSERT_TRUE(series);
    ASSERT_EQ(series->times.size(), 2u);
    EXPECT_EQ(series->times[0].toString("dd/MM/yyyy HH:mm:ss"), "05/03/2021 10:17:00");
    EXPECT_EQ(series->values.at("flows_l2"), (std::vector<double>{2048, 0}));
    EXPECT_EQ(series->values.at("total flows"), (std::vector<double>{2048 + 17, 17}));
    EXPECT_EQ(series->values.at("kbytes_l2"), (std::vector<double>{2, 0}));
    EXPECT_FALSE(ParseHistory(orvanenet::Reply::FromJson("[{\"x\":1},{}]")));
}

TEST(HistoryChart, HoverOverALineNamesIt) {
    QFrame frame;
    frame.resize(1200, 700);
    // The frame owns the plot as its Qt parent, so the plot is not deleted here.
    auto* plot = new PlotData(
        &frame, History({{"05/03/2021 10:00:00", 900}, {"05/03/2021 11:00:00", 900}}), "flows");
    frame.show();
    QApplication::processEvents();
    // The Layer 2 line runs well above the others; hover halfway along it.
    QString message;
    const QRect area = plot->View()->rect();
    // The height at which the line is drawn depends on the layout, so the test moves down pixel by
    // pixel at half the width until the message names Layer 2.
    for (int y = 0; y < area.height() && message.isEmpty(); ++y) {
        const QString text = plot->HoverMessageAt(QPointF(area.width() / 2.0, y));
        if (text.contains("Layer 2")) {
            message = text;
        }
    }
    // Only the hour is compared. Half the width of the view need not be half past, because the
    // axis labels take room as well.
    EXPECT_TRUE(message.startsWith("Traffic Type: Layer 2 Time: 05/03/2021 10:"))
        << message.toStdString();
    EXPECT_TRUE(message.contains(" Value: 9")) << message.toStdString();
    EXPECT_EQ(HoverText("Web", QDateTime(QDate(2021, 3, 5), QTime(10, 17)), 2.5),
              "Traffic Type: Web Time: 05/03/2021 10:17 Value: 2.5");
}

// Time labels are times of day, short enough for a narrow screen; the dates
// stand once in the axis title.
// A refresh begins the 24-hour drawings as soon as the history is in; the
// drawing is shown only by BuildStep, and only for the series it was made of.
TEST(HistoryChart, APreparedDrawingIsShownOnlyForItsOwnSamples) {
    const auto title = [](const PlotData& plot) {
        const auto* view = qobject_cast<const QChartView*>(plot.View());
        QString text;
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Horizontal)) {
            if (const auto* labels = qobject_cast<QCategoryAxis*>(axis)) {
                text = labels->titleText();
            }
        }
        return text;
    };
    const HistorySeries march5 =
        *ParseHistory(History({{"05/03/2021 10:00:00", 1}, {"05/03/2021 15:00:00", 2}}));
    const HistorySeries march7 =
        *ParseHistory(History({{"07/03/2021 10:00:00", 1}, {"07/03/2021 15:00:00", 2}}));
    // The drawing is prepared from the samples of 5 March in both runs. In the second run the data
    // change before it is shown, so the prepared drawing no longer fits and must not appear.
    for (const bool same : {true, false}) {
        QFrame frame;
        auto* plot = new PlotData(&frame, march5, "flows");
        while (!plot->PrepareStep()) {
        }
        EXPECT_EQ(plot->View(), nullptr);  // nothing shown yet
        plot->setData(same ? march5 : march7);
        // The loop body is skipped for the call that returns true, so counting starts at 1 to
        // include it. A fitting prepared drawing needs that single call; a new one has to be built
        // over several.
        int steps = 1;
        while (!plot->BuildStep()) {
            ++steps;
        }
        EXPECT_EQ(steps == 1, same);  // the prepared drawing is only shown
        EXPECT_EQ(title(*plot), same ? "Timeframe (05/03/2021)" : "Timeframe (07/03/2021)");
    }
}

TEST(HistoryChart, TimeLabelsAreTimesOfDayWithTheDatesInTheTitle) {
    struct Case {
        std::initializer_list<std::pair<const char*, int>> samples;
        const char* title;
    };
    // Samples of a single day put just the date into the title. The second case spans 25 hours and
    // two days, so the title names both ends with their times.
    const Case cases[] = {
        {{{"05/03/2021 10:00:00", 1}, {"05/03/2021 15:00:00", 2}}, "Timeframe (05/03/2021)"},
        {{{"05/03/2021 22:00:00", 1}, {"06/03/2021 23:00:00", 2}},
         "Timeframe (05/03/2021 22:00 to 06/03/2021 23:00)"},
    };
    for (const Case& c : cases) {
        QFrame frame;
        auto* plot = new PlotData(&frame, History(c.samples), "flows");
        const auto* view = qobject_cast<const QChartView*>(plot->View());
        // Built from a reply, the plot has its view at once. Built from a parsed series, as in the
        // test above, it shows nothing until BuildStep has finished.
        ASSERT_NE(view, nullptr);
        QCategoryAxis* labels = nullptr;
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Horizontal)) {
            labels = labels != nullptr ? labels : qobject_cast<QCategoryAxis*>(axis);
        }
        ASSERT_NE(labels, nullptr);
        EXPECT_EQ(labels->titleText(), c.title);
        ASSERT_FALSE(labels->categoriesLabels().isEmpty());
        for (const QString& label : labels->categoriesLabels()) {
            // A label is a plain time such as 22:00, or carries a short day and month before it,
            // such as 6/3 00:00.
            EXPECT_TRUE(QTime::fromString(label, "HH:mm").isValid() ||
                        label.contains(QRegularExpression("^\\d{1,2}/\\d{1,2} \\d\\d:\\d\\d$")))
                << label.toStdString();
        }
    }
}

TEST(RefreshTimes, FractionOnlyWhenThereAreMicroseconds) {
    using namespace std::chrono;
    // The text depends on the local time zone, so no fixed time is expected. The 19 characters are
    // the length of a date and time without a fraction, and the text serves as the base for the
    // next check.
    const auto whole = Clock::from_time_t(1614939462);  // some local second
    const QString base = RefreshTimeText(whole);
    EXPECT_EQ(base.size(), 19);
    // A fraction always has six digits: 1500 microseconds are .001500.
    EXPECT_EQ(RefreshTimeText(whole + microseconds(1500)), base + ".001500");
    EXPECT_EQ(CompletedTimeText(whole).mid(4, 1), "-");
    // An elapsed time drops trailing zeros but keeps at least one decimal: 2500 ms give 2.5, 3 s
    // give 3.0, and a single microsecond over 12 s gives 12.000001.
    EXPECT_EQ(ElapsedText(milliseconds(2500)), "2.5");
    EXPECT_EQ(ElapsedText(seconds(3)), "3.0");
    EXPECT_EQ(ElapsedText(microseconds(12000001)), "12.000001");
}

}  // namespace
}  // namespace orvaneui
