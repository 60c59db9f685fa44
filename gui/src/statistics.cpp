// The "Traffic Statistics" texts, the "Infrastructure" counters and the feeding
// of the pie and 24-hour charts.
#include "orvaneui/mainwin.h"
#include "orvaneui/server_work.h"
#include "views.h"

#include <orvanenet/format.h>
#include <orvanenet/records.h>

#include <QDateTime>
#include <QLayout>
#include <QTabWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

namespace orvaneui {

namespace {

namespace ds = orvanenet::datasets;

// These names are also row keys in ShowStatistics, where being in this table decides how a field
// name is put together. A security field has its unit last, as in totalScanFlows; a category field
// has it in the middle, as in totalFlowsWeb.
constexpr std::string_view kSecurity[] = {"Risky", "Scan",         "Flood",        "Bogon",
                                          "BadIP", "Unclassified", "P2P",          "TOR",
                                          "IRC",   "UnallowedVPN", "UnallowedTUN", "UnallowedSNMP"};
// A name added here becomes three more fields that the record must hold, since Totals accepts a
// record only when each of its fields can be read.
constexpr std::string_view kCategories[] = {
    "Web",      "VPN",        "Mail",       "Management", "DataStorage", "Authentication", "NetOps",
    "SysOps",   "VoiceVideo", "Printing",   "NetTunnel",  "Database",    "Social",         "Gaming",
    "Unwanted", "Trading",    "Automation", "Backup",     "Bigdata"};

// Lists the fields Totals reads: 10 fixed ones, 12 security kinds times 3 units and 19 categories
// times 3 units, 103 in all. A field left out here reads as 0 later, even when the server sends
// it.
std::vector<std::string> TotalNames() {
    std::vector<std::string> names{
        "totalFlows",  "duplicatedFlows", "totalFlowsIPv4", "totalFlowsIPv6", "totalBytes",
        "totalBytes4", "totalBytes6",     "totalPackets",   "totalPackets4",  "totalPackets6"};
    for (std::string_view kind : kSecurity) {
        for (std::string_view unit : {"Flows", "Bytes", "Packets"}) {
            names.push_back("total" + std::string(kind) + std::string(unit));
        }
    }
    for (std::string_view category : kCategories) {
        for (std::string_view unit : {"totalFlows", "totalBytes", "totalPackets"}) {
            names.push_back(std::string(unit) + std::string(category));
        }
    }
    return names;
}

// The flow statistics totals; every one 0 when the record is missing or lacks one.
class Totals {
  public:
    explicit Totals(const orvanenet::Reply& flowstat) {
        const auto record = orvanenet::ReadSingleRecord(flowstat, ds::kFlowStats);
        if (!record) {
            return;
        }
        // Filled aside and moved into the member only after the last field was read. One missing
        // field therefore leaves the whole object at 0, so totals from a partial record are never
        // mixed with zeros.
        std::unordered_map<std::string, std::int64_t> values;
        for (std::string& name : TotalNames()) {
            const auto value = record->Number(name);
            if (!value) {
                return;
            }
            values.emplace(std::move(name), *value);
        }
        values_ = std::move(values);
    }

    // A lookup that inserts nothing, so it works on a const object. A misspelt name is not
    // reported: it gives 0 like a missing record.
    std::int64_t operator[](const std::string& name) const {
        const auto found = values_.find(name);
        return found == values_.end() ? 0 : found->second;
    }

  private:
    std::unordered_map<std::string, std::int64_t> values_;
};

// Percentage of `total`, 0 when either number is zero or negative, which also rules out a division
// by zero. The value becomes a double before the multiplication, so large byte counts cannot
// overflow. For example 250 of 1000 gives 25.0; a value above the total gives more than 100.
double Share(std::int64_t value, std::int64_t total) {
    return value > 0 && total > 0 ? static_cast<double>(value) * 100.0 / static_cast<double>(total)
                                  : 0.0;
}

// "( 12.34%) " — the share after a sign position, blank unless negative.
QString ShareText(double share) {
    // The sign has its own position, so the number itself is formatted from the absolute value;
    // otherwise a negative share would show two minus signs.
    return u'(' + QString(share < 0 ? u'-' : u' ') + QString::number(std::abs(share), 'f', 2) +
           QStringLiteral("%) ");
}

QString BytesForm(std::int64_t value, double share) {
    return ShareText(share) + ToQString(orvanenet::size_format(value));
}

QString PacketsForm(std::int64_t value, double share) {
    return ShareText(share) + ToQString(orvanenet::comma_format(value)) + QStringLiteral(" pkts");
}

// The end of the range is the local clock at the moment of the call, not a time from the server. A
// drawing prepared ahead thus carries the time its preparation began, while RefreshGraphs takes a
// new one for the pies it draws itself.
QString TitleTime(const ServerInfo& info) {
    return info.data_from + QStringLiteral(" to: ") +
           QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// Pairs from a record list; nullopt when a record lacks a field.
std::optional<PieSeries> NetworkSeries(const orvanenet::Reply& reply, orvanenet::ListLayout layout,
                                       bool with_description) {
    // Turns the records into (bytes, label) pairs in the order of the reply. A record that cannot
    // be read, or lacks a needed field, gives up the whole series instead of leaving a slice out,
    // because the remaining slices would then show wrong shares.
    const auto records = orvanenet::ReadRecordList(reply, layout);
    PieSeries series;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (!record) {
            return std::nullopt;
        }
        const auto bytes = record->Number("bytes");
        const auto name = record->Shown("name");
        const auto subnet = record->Shown("subnet");
        const auto netmask = record->Shown("netmask");
        if (!bytes || !name || !subnet || !netmask) {
            return std::nullopt;
        }
        // The label reads name(subnet/netmask), followed by " - " and the description when that is
        // asked for.
        QString label =
            ToQString(*name) + u'(' + ToQString(*subnet) + u'/' + ToQString(*netmask) + u')';
        if (with_description) {
            const auto description = record->Shown("description");
            if (!description) {
                return std::nullopt;
            }
            label += QStringLiteral(" - ") + ToQString(*description);
        }
        series.emplace_back(*bytes, std::move(label));
    }
    return series;
}

// Pairs for one top-hosts pie. Unlike NetworkSeries it tests for an empty reply itself, so
// MakePieFeeds can use its result without a further check. `byte_field` chooses the direction:
// src_bytes for sources, dst_bytes for destinations.
std::optional<PieSeries> TopHostSeries(const orvanenet::Reply& reply, bool v6,
                                       std::string_view byte_field) {
    if (!reply) {
        return std::nullopt;
    }
    const auto records = orvanenet::ReadRecordList(reply, v6 ? ds::kTopHosts6 : ds::kTopHosts4);
    PieSeries series;
    // The cut to ten comes before the sort, so the order of the reply decides which hosts are in
    // the pie, and the sort only arranges those. Records after the tenth are not read and cannot
    // spoil the series.
    for (std::size_t i = 0; i < records.size() && series.size() < 10; ++i) {
        const auto record = records.At(i);
        if (!record) {
            return std::nullopt;
        }
        const auto bytes = record->Number(byte_field);
        const auto address = record->Shown(v6 ? "ipv6address" : "ipv4address");
        const auto fqdn = record->Shown("FQDN");
        if (!bytes || !address || !fqdn) {
            return std::nullopt;
        }
        QString label = ToQString(*address);
        // An empty FQDN adds nothing to the label. For IPv6 neither does one that merely repeats
        // the address; for IPv4 a repeated address is still appended.
        if (!fqdn->empty() && !(v6 && *fqdn == *address)) {
            label += QStringLiteral(" - ") + ToQString(*fqdn);
        }
        series.emplace_back(*bytes, std::move(label));
    }
    SortLargestFirst(series);
    return series;
}

}  // namespace

// Fills the statistics table row by row from one Totals object, then the infrastructure texts from
// a second record and the memory values. The three sources are independent: a missing flow record
// shows zeros, while a missing info record or missing memory values leave their texts as they are.
void ShowStatistics(OrvaneUI& window, const ViewState& state) {
    const Totals totals(window.Data().flowstat);
    const std::int64_t flows = totals["totalFlows"];
    const std::int64_t bytes = totals["totalBytes"];
    const std::int64_t packets = totals["totalPackets"];
    // Flows left after duplicates are taken off. With 1000 flows and 100 duplicates this is 900,
    // and a category with 90 flows then shows 10%, not 9%.
    const std::int64_t processed = flows - totals["duplicatedFlows"];
    const auto rows = StatisticsRows();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::string key(rows[row].key);
        QStringList texts;
        if (key == "Seen") {
            // Seen is the whole that the other rows are measured against, so its byte and packet
            // shares are given as 100 and not calculated.
            texts << flow_format(flows, flows) << BytesForm(bytes, 100.0)
                  << PacketsForm(packets, 100.0);
        } else if (key == "IPv4" || key == "IPv6") {
            // The record spells the family in two ways: flows use the full key (totalFlowsIPv4),
            // bytes and packets just the digit (totalBytes4, totalPackets4).
            const std::string family = key == "IPv4" ? "4" : "6";
            const std::int64_t b = totals["totalBytes" + family];
            const std::int64_t p = totals["totalPackets" + family];
            texts << flow_format(totals["totalFlows" + key], flows) << BytesForm(b, Share(b, bytes))
                  << PacketsForm(p, Share(p, packets));
        } else if (key == "Deduplicated") {
            // This row and Processed hand over a single text, for flows alone; the other rows hand
            // over three.
            texts << flow_format(totals["duplicatedFlows"], flows);
        } else if (key == "Processed") {
            texts << flow_format(processed, processed);
        } else {
            const bool security = std::ranges::find(kSecurity, key) != std::end(kSecurity);
            // Builds the field name for the row in the order its group uses. Key "Scan" with
            // "Bytes" gives totalScanBytes, key "Web" with "Bytes" gives totalBytesWeb. A row key
            // found in neither table takes the second form and reads as 0.
            const auto name = [&](std::string_view unit) {
                return security ? "total" + key + std::string(unit)
                                : "total" + std::string(unit) + key;
            };
            const std::int64_t b = totals[name("Bytes")];
            const std::int64_t p = totals[name("Packets")];
            // Two different wholes are in use here: flows are a share of the processed flows,
            // while bytes and packets are shares of everything seen.
            texts << flow_format(totals[name("Flows")], processed) << BytesForm(b, Share(b, bytes))
                  << PacketsForm(p, Share(p, packets));
        }
        window.SetStatistics(row, texts);
    }

    const auto info = orvanenet::ReadSingleRecord(window.Data().orvaneinfo, ds::kServerInfo);
    if (info) {
        // A field the record lacks becomes an empty text, so a missing limit still shows the
        // current count, as in "120/".
        const auto shown = [&](std::string_view field) {
            const auto value = info->Shown(field);
            return value ? ToQString(*value) : QString();
        };
        window.SetInfo(InfoField::IPv4CacheHosts,
                       shown("hostIPv4CacheCurrent") + u'/' + shown("hostIPv4CacheLimit"));
        window.SetInfo(InfoField::IPv6CacheHosts,
                       shown("hostIPv6CacheCurrent") + u'/' + shown("hostIPv6CacheLimit"));
        window.SetInfo(InfoField::RelationsCount, shown("relationCount"));
    }
    // Without values from a refresh the memory texts are not touched, so earlier ones stay on
    // show.
    if (state.memory) {
        window.SetInfo(InfoField::RelationsMemusage,
                       ToQString(orvanenet::size_format(state.memory->relations)));
        window.SetInfo(InfoField::IPv4CacheMemory,
                       ToQString(orvanenet::size_format(state.memory->ip4cache)));
        window.SetInfo(InfoField::IPv6CacheMemory,
                       ToQString(orvanenet::size_format(state.memory->ip6cache)));
    }
}

// Makes the feed of each pie page from the datasets and the series already collected from the
// lists. It works on its arguments alone and copies the series into the result, so it can run on a
// worker and the result stays valid after `state` changes. The titles are string literals that end
// in "from: ", ready for TitleTime to be appended.
PieFeeds MakePieFeeds(const Datasets& data, const ListSeries& state) {
    const Totals totals(data.flowstat);
    // Looks up each field and pairs it with its label, in the order given. Missing totals come out
    // as 0 and not as nullopt, so the Apps and RiskType pies are fed on each call; with no flow
    // record they get zeros throughout and the chart says "No data".
    const auto pairs = [&totals](std::initializer_list<std::pair<const char*, const char*>> list) {
        PieSeries series;
        for (const auto& [field, label] : list) {
            series.emplace_back(totals[field], QString::fromLatin1(label));
        }
        return series;
    };
    // "Unknown" and "P2P" are security kinds, so their field names have the unit last, unlike the
    // category fields around them.
    const PieSeries apps = pairs({{"totalUnclassifiedBytes", "Unknown"},
                                  {"totalBytesWeb", "WEB"},
                                  {"totalBytesMail", "Mail"},
                                  {"totalBytesVPN", "VPN"},
                                  {"totalBytesManagement", "Mgmt"},
                                  {"totalBytesDataStorage", "Storage"},
                                  {"totalBytesAuthentication", "Auth"},
                                  {"totalBytesNetOps", "NetOps"},
                                  {"totalBytesSysOps", "SysOps"},
                                  {"totalP2PBytes", "P2P"},
                                  {"totalBytesVoiceVideo", "Media"},
                                  {"totalBytesPrinting", "Print"},
                                  {"totalBytesNetTunnel", "Network Tunnel"},
                                  {"totalBytesDatabase", "DB"},
                                  {"totalBytesSocial", "Social"},
                                  {"totalBytesUnwanted", "Unwanted"},
                                  {"totalBytesGaming", "Gaming"},
                                  {"totalBytesTrading", "Trading"},
                                  {"totalBytesAutomation", "Automation"}});
    // Counted in flows, which is why the RiskType feed below has its bytes flag off.
    const PieSeries risks = pairs({{"totalScanFlows", "Scan Flows"},
                                   {"totalFloodFlows", "Flood Flows"},
                                   {"totalBogonFlows", "Bogon Flows"},
                                   {"totalBadIPFlows", "Bad IP Reputation Flows"},
                                   {"totalUnclassifiedFlows", "Unclassified Flows"},
                                   {"totalP2PFlows", "P2P Flows"},
                                   {"totalTORFlows", "TOR Flows"},
                                   {"totalIRCFlows", "IRC Flows"},
                                   {"totalUnallowedVPNFlows", "Unallowed VPN Flows"},
                                   {"totalUnallowedTUNFlows", "Unallowed Tunnel Flows"},
                                   {"totalUnallowedSNMPFlows", "Unallowed SNMP Flows"}});
    // Made even when the dataset is empty; the presence check in the table below then discards the
    // result.
    std::optional<PieSeries> custom =
        NetworkSeries(data.data_customnets, ds::kCustomNetworks, true);
    if (custom) {
        // Sorted before the cut, so the ten largest networks remain. The minimum matters for short
        // lists: with 4 networks the size stays 4, whereas a plain resize to 10 would add six
        // empty slices.
        SortLargestFirst(*custom);
        custom->resize(std::min<std::size_t>(custom->size(), 10));
    }
    // A pie whose dataset is empty keeps what it shows.
    const auto optional_if = [](bool present, std::optional<PieSeries> series) {
        // The series is passed by value and already built when the test is made; the test only
        // decides whether it is handed on.
        return present ? series : std::nullopt;
    };
    // Replies for one address family are enough. The two direction pies depend on the same replies
    // as the exporter pie.
    const bool exporters = data.data_exporters4 || data.data_exporters6;

    using P = PieChartPage;
    // The order of this list is also the order in which the preparation and RefreshGraphs go
    // through the pies. The flag after each title says whether the amounts are bytes.
    return {
        {{P::Apps, "Traffic split by application overview from: ", true}, apps},
        {{P::Exporters, "Traffic by Exporter from: ", true},
         optional_if(exporters, state.exporters)},
        {{P::Protocols, "Traffic by Protocol from: ", true},
         optional_if(static_cast<bool>(data.protocol_data_bytes), state.other_protocols)},
        {{P::TcpServices, "Traffic by TCP Service from: ", true},
         optional_if(static_cast<bool>(data.protocol_data_bytes), state.tcp_services)},
        {{P::UdpServices, "Traffic by UDP Service from: ", true},
         optional_if(static_cast<bool>(data.protocol_data_bytes), state.udp_services)},
        {{P::DirectionPackets, "Traffic by Direction (packets) from: ", false},
         optional_if(exporters, state.direction_packets)},
        {{P::DirectionBytes, "Traffic by Direction (bytes) from: ", true},
         optional_if(exporters, state.direction_bytes)},
        {{P::InternalNetworks, "Traffic by Internal Networks (bytes) from: ", true},
         optional_if(static_cast<bool>(data.data_intnets),
                     NetworkSeries(data.data_intnets, ds::kInternalNetworks, false))},
        {{P::CustomNetworks, "Relative Traffic of Custom Networks (bytes) from: ", true},
         optional_if(static_cast<bool>(data.data_customnets), custom)},
        {{P::TopIPv4Src, "Top IPv4 Sources (bytes) from: ", true},
         TopHostSeries(data.data_topsrcbytes4, false, "src_bytes")},
        {{P::TopIPv4Dst, "Top IPv4 Destinations (bytes) from: ", true},
         TopHostSeries(data.data_topdstbytes4, false, "dst_bytes")},
        {{P::TopIPv6Src, "Top IPv6 Sources (bytes) from: ", true},
         TopHostSeries(data.data_topsrcbytes6, true, "src_bytes")},
        {{P::TopIPv6Dst, "Top IPv6 Destinations (bytes) from: ", true},
         TopHostSeries(data.data_topdstbytes6, true, "dst_bytes")},
        {{P::RiskType, "Risky Flows split by Risk Type from: ", false}, risks},
    };
}

namespace {

// What the charts show, made off the window thread.
struct ChartFeeds {
    PieFeeds pies;
    // nullopt when ParseHistory gives no history; RefreshGraphs then leaves the 24-hour charts as
    // they are.
    std::optional<HistorySeries> history;
};

// Called on the worker by RefreshGraphs with references to the live datasets and view state, so
// neither may change until it returns.
ChartFeeds MakeChartFeeds(const Datasets& data, const ListSeries& state) {
    return {MakePieFeeds(data, state), ParseHistory(data.data_last24h)};
}

QString PieTitle(const PieFeed& feed, const QString& when) {
    return QString::fromLatin1(feed.title) + when;
}

// Both places that make a pie come through here, the hidden one made ahead with no series and no
// title and the one RefreshGraphs fills at once, so a page's pie has the same settings either way.
PieChart* NewPie(QWidget* container, const PieFeed& feed, PieSeries series, const QString& title) {
    const bool custom_networks = feed.page == PieChartPage::CustomNetworks;
    return new PieChart(container, std::move(series), title, feed.bytes, true,
                        custom_networks ? 0 : 1);
}

// Pairs each 24-hour page with the kind its chart is created with. The charts are prepared and
// built in this order.
constexpr std::pair<TimeChartPage, const char*> kPlots[] = {
    {TimeChartPage::Flows, "flows"},
    {TimeChartPage::MBytes, "mbytes"},
    {TimeChartPage::Packets, "packets"},
    {TimeChartPage::MajorThreats, "security"},
    {TimeChartPage::NetworkActivity, "hostrel_combined"},
};

// Gives a 24-hour chart the history, making the chart on its first use.
void FeedPlot(QPointer<PlotData>& plot, QWidget* container, const HistorySeries& history,
              const char* kind) {
    // The QPointer turns null when the chart is deleted along with its container, so the next
    // feeding makes a new one. An existing chart keeps the kind it was created with; only the
    // history is replaced.
    if (plot) {
        plot->setData(history);
    } else {
        plot = new PlotData(container, history, QString::fromLatin1(kind));
    }
}

// Runs `piece` on turns of the window thread's event loop (every turn, or
// every `interval` milliseconds until the piece shortens it) until it returns
// true. The timer lives in `slot`: replacing or resetting it ends the work.
void RunPieces(std::unique_ptr<QTimer>& slot, int interval,
               std::function<bool(QTimer& timer)> piece) {
    // Assigning to the slot deletes an earlier timer together with its piece, so two runs never
    // share a slot. For the same reason a piece must not reset its own slot: that would destroy
    // the function while it is running.
    slot = std::make_unique<QTimer>();
    QTimer& timer = *slot;
    timer.setInterval(interval);
    // The piece and the state it carries from turn to turn live inside this connection, which ends
    // when the timer is deleted. The captured reference to the timer therefore cannot outlive it.
    QObject::connect(&timer, &QTimer::timeout, [&timer, piece = std::move(piece)] {
        if (piece(timer)) {
            // Stopping keeps the timer and whatever the piece captured in the slot until that is
            // reset or replaced.
            timer.stop();
        }
    });
    timer.start();
}

}  // namespace

// Gives the charts the current history at once, then draws them ahead in small pieces between
// other events, so that RefreshGraphs finds most of the work done. Without a usable history
// nothing is changed, and a preparation already under way goes on.
void OrvaneUI::PrepareHistoryCharts() {
    ViewState& state = ViewStateMade();
    const std::optional<HistorySeries> history = ParseHistory(datasets_.data_last24h);
    if (!history) {
        return;
    }
    for (const auto& [page, kind] : kPlots) {
        FeedPlot(state.plots[static_cast<std::size_t>(page)], TimeChartContainer(page), *history,
                 kind);
    }
    // Holding `state` by reference is sound because the timer is itself a member of `state` and
    // goes when it goes.
    RunPieces(state.chart_preparation, 0, [&state, next = std::size_t{0}](QTimer&) mutable {
        // Only a piece that leaves work over ends the turn. When a chart is finished, or was
        // deleted in the meantime, the loop moves on at once, so one turn may hold the last piece
        // of one chart and the first of the next.
        while (next < std::size(kPlots)) {
            const QPointer<PlotData>& plot =
                state.plots[static_cast<std::size_t>(kPlots[next].first)];
            if (plot && !plot->PrepareStep()) {
                return false;  // one piece per turn
            }
            ++next;
        }
        return true;
    });
}

// Works in two phases on one timer: it polls for the feeds every kPieFeedsPollMs milliseconds,
// then draws on every turn. `next` is the pie being worked on and `started` tells whether its
// drawing has begun; both persist between turns inside the piece. The title time is fixed when
// this method is called.
void OrvaneUI::PreparePieCharts(const EarlyRows& early) {
    ViewState& state = ViewStateMade();
    // The feeds are made on a thread with no window-thread object to tell:
    // looked at now and then until they are in, then a pie per turn.
    RunPieces(state.pie_preparation, kPieFeedsPollMs,
              [this, &state, feeds = early.Pies(), when = TitleTime(info_), next = std::size_t{0},
               started = false](QTimer& timer) mutable {
                  // A wait of zero seconds only asks for the state, so the window thread never
                  // blocks here.
                  if (feeds.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                      return false;
                  }
                  // The feeds are in, so the waiting interval is dropped and each further turn of
                  // the event loop does some work.
                  timer.setInterval(0);
                  // A shared future can be read on every turn; the reference stays valid because
                  // `feeds` is kept in the piece.
                  const PieFeeds& pies = feeds.get();
                  // A turn makes a missing pie or carries a drawing on by a piece,
                  // each some milliseconds.
                  for (; next < pies.size(); ++next) {
                      const auto& [feed, series] = pies[next];
                      // No series means there is nothing to draw, so the page gets no hidden pie
                      // either and the loop goes on within the same turn.
                      if (!series) {
                          continue;
                      }
                      QPointer<PieChart>& pie = state.pies[static_cast<std::size_t>(feed.page)];
                      if (!pie) {
                          // A first refresh: the pie stays hidden until RefreshGraphs
                          // shows it.
                          pie = NewPie(PieChartContainer(feed.page), feed, {}, QString());
                          pie->hide();
                          // Making the pie uses up the turn. `next` stays where it is, so the
                          // following turn finds the pie and begins its drawing. A new pie whose
                          // drawing has three pieces takes four turns, an existing one three.
                          return false;
                      }
                      // Prepare must run once per pie, since a second call would start the drawing
                      // over. The first piece follows in the same turn.
                      if (!started) {
                          pie->Prepare(*series, PieTitle(feed, when));
                          started = true;
                      }
                      if (pie->PrepareStep()) {
                          ++next;
                          started = false;
                      }
                      // Also reached after the last pie is done; the next turn then finds the list
                      // at its end and stops the timer.
                      return false;
                  }
                  return true;
              });
}

// Brings all charts up to date with the datasets: ends the preparations, makes the feeds on the
// worker, drops hidden pies that have no data, then draws in turns so the window stays responsive.
// Prepared drawings are used where they match the new series.
void OrvaneUI::RefreshGraphs() {
    // Nothing may replace the datasets while the worker reads them.
    const auto operation = ServerOperation::UnlessBusy();
    ViewState& state = ViewStateMade();
    // What the preparations drew is carried on or shown below.
    state.chart_preparation.reset();
    state.pie_preparation.reset();
    // The worker reads `datasets_` and `state` by reference, but the feeds come back by value and
    // belong to this function from here on.
    const ChartFeeds feeds =
        RunOnWorker([&data = datasets_, &state] { return MakeChartFeeds(data, state); });

    // A pie made hidden for a drawing the datasets no longer give is dropped.
    for (const auto& [feed, series] : feeds.pies) {
        QPointer<PieChart>& pie = state.pies[static_cast<std::size_t>(feed.page)];
        // isHidden is about the pie's own hide(), not about whether its tab is in front, so pies
        // already shown on other tabs are kept.
        if (!series && pie && pie->isHidden()) {
            pie->destroy();
            // Cleared at once, so the next feeding makes a new pie for this page.
            pie = nullptr;
        }
    }

    // A pie a turn (a few milliseconds each); history charts in pieces.
    std::vector<TurnStep> steps;
    // Taken once, so the pies drawn in this refresh carry the same end time.
    const QString when = TitleTime(info_);
    for (const auto& [feed, series] : feeds.pies) {
        if (!series) {
            continue;
        }
        // The step refers to `feeds`, `when` and elements of `feeds.pies`, all local to this
        // function, so the steps must have run before it returns. The bindings refer to the
        // vector's elements and therefore outlive the loop round that made them.
        steps.emplace_back(
            [this, &state, &feed, &series, &when] {
                const QString title = PieTitle(feed, when);
                QPointer<PieChart>& pie = state.pies[static_cast<std::size_t>(feed.page)];
                if (pie) {
                    // ShowPrepared succeeds only for a drawing made from this very series, and
                    // then shows the title given at preparation. Otherwise the drawing is dropped
                    // and the pie is filled the ordinary way.
                    if (!pie->ShowPrepared(*series)) {
                        pie->setData(*series, title);
                        pie->update();
                    }
                    // Needed for a pie made ahead, which was hidden until now; for one already
                    // shown it changes nothing.
                    pie->show();
                } else {
                    pie = NewPie(PieChartContainer(feed.page), feed, *series, title);
                }
                return true;
            },
            true);
    }

    if (feeds.history) {
        for (const auto& [page, kind] : kPlots) {
            // A chart is built a line at a time, the turns sharing the thread.
            steps.emplace_back([this, &state, &feeds, page, kind, started = false]() mutable {
                QPointer<PlotData>& plot = state.plots[static_cast<std::size_t>(page)];
                // The chart is fed on the step's first turn and not when the step is queued, so
                // the cost of making it falls within the turns. That turn also does the first
                // piece of building.
                if (!started) {
                    started = true;
                    FeedPlot(plot, TimeChartContainer(page), *feeds.history, kind);
                }
                // Events run between the turns and may delete the chart; the null test then ends
                // the step. Otherwise it is repeated until BuildStep reports that the chart is
                // complete.
                return plot.isNull() || plot->BuildStep();
            });
        }
    }
    RunInTurns(std::move(steps));
    // Repainted after the last step, when the charts hold their new content.
    pages_->update();
    QWidget::update();
}

}  // namespace orvaneui
