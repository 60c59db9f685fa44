// The Action menu's server actions and the drill-down commands of the lists.
#include "orvaneui/drilldown.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/exporter_window.h"
#include "orvaneui/flow_window.h"
#include "orvaneui/host_window.h"
#include "orvaneui/mainwin.h"
#include "orvaneui/server_work.h"

#include <orvanenet/requests.h>

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <variant>

namespace orvaneui {

namespace {

// ---- server actions ----

using SwitchRequest = orvanenet::Reply (*)(const orvanenet::Credentials&,
                                           const orvanenet::Callbacks&);

// What sets one switch request apart from another; RunSwitch does the rest. `running` is both the
// status text during the request and the end of the error message.
struct SwitchAction {
    SwitchRequest request;
    std::string_view running;
    std::string_view done;
    // Whether the wait cursor shows during the request: set for the enabling actions and for both
    // Flow Matrix actions, not set for the other disabling ones.
    bool busy_pointer;
};

constexpr SwitchAction kEnableNBA{&orvanenet::EnableNBA, "Enabling NBA", "NBA Enabled", true};
constexpr SwitchAction kDisableNBA{&orvanenet::DisableNBA, "Disabling NBA", "NBA Disabled", false};
constexpr SwitchAction kFreeze{&orvanenet::FreezeFlowMatrix, "Freezing Flow Matrix",
                               "Flow Matrix Frozen", true};
constexpr SwitchAction kUnfreeze{&orvanenet::UnFreezeFlowMatrix, "Unfreezing Flow Matrix",
                                 "Flow Matrix Unfrozen", true};
constexpr SwitchAction kEnableCache{&orvanenet::EnableIPCache, "Enabling IP Cache",
                                    "IP Cache Enabled", true};
constexpr SwitchAction kDisableCache{&orvanenet::DisableIPCache, "Disabling IP Cache",
                                     "IP Cache Disabled", false};
constexpr SwitchAction kEnablePerflog{&orvanenet::EnablePerflog, "Enabling Performance logging",
                                      "Performance logging Enabled", true};
constexpr SwitchAction kDisablePerflog{&orvanenet::DisablePerflog, "Disabling Performance logging",
                                       "Performance logging Disabled", false};

// `fallback` is what Return answers.
bool AskYesNo(QWidget* parent, const QString& title, const QString& question,
              QMessageBox::StandardButton fallback) {
    // Only Yes gives true. Escape or closing the box counts as No, even where Return would answer
    // Yes.
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No,
                                 fallback) == QMessageBox::Yes;
}

// Runs one request of an action on the worker with the session and the
// progress callbacks; a transport error is reported in the message dialog.
void RunActionRequest(OrvaneUI& window, ServerOperation& operation, SwitchRequest request,
                      const QString& failure) {
    // Progress, callbacks and credentials are made here, before the worker starts, so the request
    // itself does not touch the window's session. They are locals captured by reference, which
    // works because Run returns only with the result of the request.
    const auto progress = window.WorkerProgress();
    const orvanenet::Callbacks callbacks = progress->Callbacks();
    const orvanenet::Credentials credentials = ToCredentials(window.Session());
    const bool failed = operation.Run([&] { return request(credentials, callbacks).BrokeOff(); });
    if (failed) {
        // With the failure text "Enabling NBA" the dialog reads "Error Enabling NBA".
        DialogWindow(QStringLiteral("Error ") + failure, &window);
    }
}

// The wait cursor for as long as it lives, when asked for.
class WaitCursor {
  public:
    explicit WaitCursor(bool wanted) : active_(wanted) {
        if (active_) {
            // Qt keeps override cursors on a stack, so each one set needs exactly one restore; the
            // destructor provides it on every way out of the scope.
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~WaitCursor() {
        if (active_) {
            QApplication::restoreOverrideCursor();
        }
    }
    // A copy would restore the cursor a second time and take one off the stack that belongs to
    // someone else.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    bool active_;
};

void RunSwitch(OrvaneUI& window, const SwitchAction& action) {
    // Without credentials, or when no operation can be had, nothing is sent and the status text
    // stays as it is.
    if (!window.HasSession()) {
        return;
    }
    ServerOperation operation;
    if (!operation) {
        return;
    }
    {
        // The inner block takes the wait cursor away before the closing text is set.
        const WaitCursor cursor(action.busy_pointer);
        // Must come first, because the status line and the error text are both read back from
        // ActionText().
        window.SetActionText(ToQString(action.running));
        window.SetStatusText(window.ActionText());
        RunActionRequest(window, operation, action.request, window.ActionText());
    }
    // The reply is not examined: the library's stage messages tell of a refusal.
    window.SetActionText(ToQString(action.done));
    window.SetStatusText(window.ActionText());
}

}  // namespace

// This handler and those down to DisablePerflog only choose a SwitchAction, so they share the
// tests and the order of steps in RunSwitch.
void OrvaneUI::EnableNBA() {
    RunSwitch(*this, kEnableNBA);
}
void OrvaneUI::DisableNBA() {
    RunSwitch(*this, kDisableNBA);
}
void OrvaneUI::FreezeFlowMatrix() {
    RunSwitch(*this, kFreeze);
}
void OrvaneUI::UnFreezeFlowMatrix() {
    RunSwitch(*this, kUnfreeze);
}
void OrvaneUI::EnableIPCache() {
    RunSwitch(*this, kEnableCache);
}
void OrvaneUI::DisableIPCache() {
    RunSwitch(*this, kDisableCache);
}
void OrvaneUI::EnablePerflog() {
    RunSwitch(*this, kEnablePerflog);
}
void OrvaneUI::DisablePerflog() {
    RunSwitch(*this, kDisablePerflog);
}

void OrvaneUI::ResetData() {
    // Tested before the question, so that nobody is asked to confirm an action that cannot start.
    if (!HasSession() || Busy()) {
        return;
    }
    if (!AskYesNo(this, QStringLiteral("Reset data"),
                  QStringLiteral(
                      "Are you really sure you want to clear all COUNTERS & RAM data on server ?"),
                  // Wiping the server's counters takes a deliberate click.
                  QMessageBox::No)) {
        return;
    }
    {
        ServerOperation operation;
        // Needed in spite of the Busy() test above: the question box runs its own event loop, in
        // which other work may have begun.
        if (!operation) {
            return;
        }
        RunActionRequest(*this, operation, &orvanenet::ResetData, QStringLiteral("Reset data"));
    }
    // Called after the block has given the operation back, so that the views are filled anew from
    // the cleared server.
    RefreshData();
}

void OrvaneUI::ReloadLists() {
    if (!HasSession() || Busy()) {
        return;
    }
    // Return answers Yes here, unlike in ResetData. No refresh follows either, so the views keep
    // what they show.
    if (!AskYesNo(this, QStringLiteral("Reload IP Lists"),
                  QStringLiteral("Are you really sure you want to reload IP Lists on server ?"),
                  QMessageBox::Yes)) {
        return;
    }
    ServerOperation operation;
    if (!operation) {
        return;
    }
    RunActionRequest(*this, operation, &orvanenet::ReloadListFiles,
                     QStringLiteral("Reload IP Lists"));
}

// ---- drill-down commands ----

namespace {

using orvanenet::Reply;

// A flow list: the "FlowID" of the row, searched in a record list.
struct FlowKept {
    // A pointer to a member, not to the records, so the constant table can name the list while
    // each run reads what the window holds at that time.
    KeptRecords KeptFlows::*records;
    // 4 or 6 as the table gives it, and 0 for the one entry that is tied to neither family.
    int family;
};
struct FlowDataset {
    // Resolved against the window's datasets on each run, in the same way as FlowKept::records.
    Reply Datasets::*flows;
};
// A host list of one family: the address in the first cell.
struct HostOfFamily {
    // 6 selects the IPv6 cache; any other value selects the IPv4 cache.
    int family;
};
// A host list of either family.
enum class HostRule { CacheOfFamilyNotEmpty, EitherCacheAboveOne };
struct HostOfEither {
    // CacheOfFamilyNotEmpty looks at the cache of the address's own family, EitherCacheAboveOne at
    // both caches. As ReplyLength counts the closing element, "above one" asks for at least one
    // real entry, while "not empty" is already met by the closing element alone.
    HostRule rule;
};
// The family the address cell must have; Either accepts both.
enum class Families { Either, V4, V6 };
// What the exporter replies must hold before a window opens. As with HostRule, "above one" asks
// for a real entry beside the closing element.
enum class ExporterRule { EitherAboveOne, EitherNotEmpty, V4NotEmpty, V6NotEmpty };
struct ExporterList {
    // The cell that holds the address: 1 for ExpV4DoubleClick and ExpV6DoubleClick, 0 for the
    // other exporter lists.
    int column;
    Families families;
    ExporterRule rule;
};
// Carries no settings; its type alone leads std::visit to the right overload.
struct TemplateList {};

using DrillDown =
    std::variant<FlowKept, FlowDataset, HostOfFamily, HostOfEither, ExporterList, TemplateList>;

struct DrillDownEntry {
    // Must match the command in the list's definition letter for letter, because RunDrillDown
    // looks the same text up in both tables.
    std::string_view command;
    DrillDown action;
};

// Ties each list command to its drill-down; the type of the action picks the overload of
// DrillDownRun that runs. The search takes the first match, so a repeated command would never
// reach its second row.
const DrillDownEntry kDrillDowns[] = {
    {"FlowTCP4DoubleClick", FlowKept{&KeptFlows::data_flows_tcp4, 4}},
    {"FlowUDP4DoubleClick", FlowKept{&KeptFlows::data_flows_udp4, 4}},
    {"FlowTCP6DoubleClick", FlowKept{&KeptFlows::data_flows_tcp6, 6}},
    {"FlowUDP6DoubleClick", FlowKept{&KeptFlows::data_flows_udp6, 6}},
    {"FlowOTHRDoubleClick", FlowKept{&KeptFlows::data_flows_othr, 0}},
    {"FlowAllDoubleClick", FlowDataset{&Datasets::data_all_flows}},
    {"FlowTop100ByBytes", FlowDataset{&Datasets::data_top100flowsbytes}},
    {"FlowTop100ByPackets", FlowDataset{&Datasets::data_top100flowspackets}},
    {"FlowTop100ByDuration", FlowDataset{&Datasets::data_top100flowsduration}},
    {"FlowLongLivedIcmp", FlowDataset{&Datasets::data_icmplonglivedflows}},
    {"FlowBogons", FlowDataset{&Datasets::data_lastflowsbogons}},
    {"FlowReputation", FlowDataset{&Datasets::data_lastflowsreputation}},
    {"FlowTor", FlowDataset{&Datasets::data_lastflowstor}},
    {"FlowP2P", FlowDataset{&Datasets::data_lastflowsp2p}},
    {"FlowUnclassified", FlowDataset{&Datasets::data_lastflowsunclassified}},
    {"FlowVPN", FlowDataset{&Datasets::data_lastflowsvpn}},
    {"FlowAuthentication", FlowDataset{&Datasets::data_lastflowsauthentication}},
    {"FlowTunnel", FlowDataset{&Datasets::data_lastflowstunnel}},
    {"FlowSDNController", FlowDataset{&Datasets::data_lastflowssdncontroller}},
    {"FlowVTEP", FlowDataset{&Datasets::data_lastflowsvtep}},
    {"FlowMulticast", FlowDataset{&Datasets::data_lastflowsmulticast}},
    {"FlowExtMgmt", FlowDataset{&Datasets::data_lastflowsextmgmt}},
    {"FlowRisky", FlowDataset{&Datasets::data_lastflowsrisky}},
    {"FlowUnusual", FlowDataset{&Datasets::data_lastflowsunusual}},
    {"FlowScans", FlowDataset{&Datasets::data_lastscanflows}},
    {"FlowFloods", FlowDataset{&Datasets::data_lastfloodflows}},

    {"HostV4DoubleClick", HostOfFamily{4}},
    {"CountriesV4DoubleClick", HostOfFamily{4}},
    {"TCPFlagsV4DoubleClick", HostOfFamily{4}},
    {"TrafHostV4DoubleClick", HostOfFamily{4}},
    {"Relationship4DoubleClick", HostOfFamily{4}},
    {"HostV6DoubleClick", HostOfFamily{6}},
    {"CountriesV6DoubleClick", HostOfFamily{6}},
    {"TCPFlagsV6DoubleClick", HostOfFamily{6}},
    {"TrafHostV6DoubleClick", HostOfFamily{6}},
    {"Relationship6DoubleClick", HostOfFamily{6}},

    {"HostByProtocolDoubleClick", HostOfEither{HostRule::CacheOfFamilyNotEmpty}},
    {"UnknownDNSClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"UnknownNTPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"UnknownBGPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"UnknownVTEPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"UnknownSDNControllerClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"ScannerClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"TargetClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"FlooderClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"FloodVictimClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredRIPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredOSPFClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredEIGRPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredBGPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredNetflowRoutersClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredSNMPClientClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredSNMPAgentClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredStorageSMBClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredStorageNFSClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredStorageISCSIClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredStorageFTPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredStorageTFTPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredHTTPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredHTTPSClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredSocialClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredSMTPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredSMTPSClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredPOP3Click", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredPOP3SClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredIMAPClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredIMAPSClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"DiscoveredWEBMAILClick", HostOfEither{HostRule::EitherCacheAboveOne}},
    {"ThreatIndexClick", HostOfEither{HostRule::EitherCacheAboveOne}},

    {"ExporterDoubleClick", ExporterList{0, Families::Either, ExporterRule::EitherAboveOne}},
    {"MainWinExporters", ExporterList{0, Families::Either, ExporterRule::EitherAboveOne}},
    {"ExpV4TrafByPktDoubleClick", ExporterList{0, Families::Either, ExporterRule::EitherNotEmpty}},
    {"ExpV4TrafByBytesDoubleClick",
     ExporterList{0, Families::Either, ExporterRule::EitherNotEmpty}},
    {"ExpV4DoubleClick", ExporterList{1, Families::V4, ExporterRule::V4NotEmpty}},
    {"ExpV6DoubleClick", ExporterList{1, Families::V6, ExporterRule::V6NotEmpty}},
    {"TCPTrafExpV4DoubleClick", ExporterList{0, Families::V4, ExporterRule::V4NotEmpty}},
    {"TCPTrafExpV6DoubleClick", ExporterList{0, Families::V6, ExporterRule::V6NotEmpty}},

    {"TemplateDoubleClick", TemplateList{}},
};

// Elements of a reply's array (closing element included); 0 for an empty reply.
std::size_t ReplyLength(const Reply& reply) {
    // An empty reply is turned away before Root() is asked for its contents.
    if (!reply) {
        return 0;
    }
    simdjson::dom::array array;
    // A root that is not an array counts as 0 too, so callers treat it like an empty reply.
    // simdjson caps the size of very long arrays, which does no harm here, since callers only
    // compare it with 0 and 1.
    return reply.Root().get_array().get(array) == simdjson::SUCCESS ? array.size() : 0;
}

void PrintNotAnAddress(const QString& cell, std::string_view what) {
    // A string_view need not end in a null character, so its length is passed as the precision,
    // which printf expects as an int.
    std::printf("%s  is not a valid %.*s address\n", cell.toUtf8().constData(),
                static_cast<int>(what.size()), what.data());
    // Standard output may be buffered when it is not a terminal; the flush makes the line appear
    // at once.
    std::fflush(stdout);
}

// Runs one drill-down for the selected row of its list.
class DrillDownRun {
  public:
    // Holds the window and its datasets by reference but the row by value, so the cells stay as
    // they were at the click whatever happens to the list. The object lives for one std::visit
    // only and must not outlive the window.
    DrillDownRun(OrvaneUI& window, const Row& row)
        : window_(window), data_(window.Data()), row_(row) {}

    void operator()(const FlowKept& action) const {
        const KeptRecords& records = window_.KeptFlowRecords().*action.records;
        // Without records no window opens and nothing is reported.
        if (!records.empty()) {
            RunDetailWindow(FlowDetailInfo::Create(Cell(0), records, action.family, Links()));
        }
    }

    void operator()(const FlowDataset& action) const {
        const Reply& flows = data_.*action.flows;
        if (ReplyLength(flows) > 0) {
            // The table gives no family for these datasets, so 0 is passed, as it is for
            // FlowOTHRDoubleClick.
            RunDetailWindow(FlowDetailInfo::Create(Cell(0), flows, 0, Links()));
        }
    }

    void operator()(const HostOfFamily& action) const {
        // The family comes from the table, not from the cell, so unlike in HostOfEither the
        // address is handed on without being checked here.
        const Reply& cache = action.family == 6 ? data_.data_ipcache6 : data_.data_ipcache4;
        if (ReplyLength(cache) > 0) {
            RunDetailWindow(HostDetailInfo::Create(Cell(0), cache, action.family));
        }
    }

    void operator()(const HostOfEither& action) const {
        const QString address = Cell(0);
        // These lists can hold both kinds of address, so the cell itself decides which cache is
        // searched.
        const int family = AddressFamily(address);
        if (family == 0) {
            PrintNotAnAddress(address, "IPv4 or IPv6");
            return;
        }
        const Reply& cache = family == 6 ? data_.data_ipcache6 : data_.data_ipcache4;
        // With EitherCacheAboveOne the test and the cache handed over can differ: for an IPv6
        // address, an IPv4 cache of length 5 lets the window open even if the IPv6 cache has
        // length 1.
        const bool runs =
            action.rule == HostRule::CacheOfFamilyNotEmpty
                ? ReplyLength(cache) > 0
                : ReplyLength(data_.data_ipcache4) > 1 || ReplyLength(data_.data_ipcache6) > 1;
        if (runs) {
            RunDetailWindow(HostDetailInfo::Create(address, cache, family));
        }
    }

    void operator()(const ExporterList& action) const {
        const std::size_t v4 = ReplyLength(data_.data_exporters4);
        const std::size_t v6 = ReplyLength(data_.data_exporters6);
        // The replies are tested before the address, so without exporter data the run ends
        // silently, even for a cell that is no address.
        switch (action.rule) {
            case ExporterRule::EitherAboveOne:
                // Lengths 1 and 3 go on, as do 3 and 0; 1 and 1 stop here, since neither reply has
                // more than its closing element.
                if (v4 <= 1 && v6 <= 1) {
                    return;
                }
                break;
            case ExporterRule::EitherNotEmpty:
                // A length of 1 in either reply is enough here, where EitherAboveOne would stop.
                if (v4 == 0 && v6 == 0) {
                    return;
                }
                break;
            case ExporterRule::V4NotEmpty:
                if (v4 == 0) {
                    return;
                }
                break;
            case ExporterRule::V6NotEmpty:
                if (v6 == 0) {
                    return;
                }
                break;
        }
        const QString address = Cell(action.column);
        const int family = AddressFamily(address);
        if (family == 0) {
            PrintNotAnAddress(address, "IPv4 or IPv6");
            return;
        }
        // The address is valid at this point but may be of the wrong family: an IPv6 address under
        // ExpV4DoubleClick is reported as not a valid IPv4 address.
        if (action.families == Families::V4 && family != 4) {
            PrintNotAnAddress(address, "IPv4");
            return;
        }
        if (action.families == Families::V6 && family != 6) {
            PrintNotAnAddress(address, "IPv6");
            return;
        }
        // The exporter reply follows the family of the address, whereas both IP caches go along in
        // either case.
        RunDetailWindow(ExporterInfo::Create(
            QStringLiteral("Exporter Information"), address,
            {family == 6 ? data_.data_exporters6 : data_.data_exporters4, data_.data_ipcache4,
             data_.data_ipcache6, data_.data_templates, data_.nbar_templates}));
    }

    void operator()(const TemplateList&) const {
        if (ReplyLength(data_.data_templates) == 0) {
            return;
        }
        // Takes cells 1, 2 and 7 of the row, so changing the columns of the template list means
        // changing these numbers too.
        RunDetailWindow(std::make_unique<TemplateInfo>(QStringLiteral("Template Info"), Cell(1),
                                                       Cell(2), Cell(7), data_.data_templates,
                                                       data_.nbar_templates));
    }

  private:
    QString Cell(std::size_t column) const {
        // A row with fewer cells than expected gives an empty text instead of a read past its end.
        return column < row_.size() ? CellText(row_[column]) : QString();
    }

    FlowLinks Links() const {
        // The values are matched by position, so their order must follow that of FlowLinks; two
        // swapped replies of the same type would still compile.
        return {data_.data_ipcache4,   data_.data_ipcache6,  data_.data_exporters4,
                data_.data_exporters6, data_.data_templates, data_.nbar_templates};
    }

    OrvaneUI& window_;
    const Datasets& data_;
    Row row_;
};

}  // namespace

// False means that the command is missing from kDrillDowns or from MainWindowLists(). True only
// says that the command is known: it is also the answer when no row is selected or when the
// drill-down opened nothing.
bool RunDrillDown(OrvaneUI& window, std::string_view command) {
    const auto entry =
        std::find_if(std::begin(kDrillDowns), std::end(kDrillDowns),
                     [command](const DrillDownEntry& e) { return e.command == command; });
    if (entry == std::end(kDrillDowns)) {
        return false;
    }
    const auto lists = MainWindowLists();
    // The list definition supplies the id under which the window keeps the widget, so a command
    // shared by two lists would always read the selection of the first.
    const auto definition = std::find_if(
        lists.begin(), lists.end(), [command](const ListSpec& s) { return s.command == command; });
    if (definition == lists.end()) {
        return false;
    }
    const MultiListbox& list = window.List(definition->id);
    const auto selected = list.curselection();
    if (selected.empty()) {
        return true;
    }
    // Only the first selected row is used. The row is fetched before the visit, and the
    // alternative held by the entry picks the call operator.
    std::visit(DrillDownRun(window, list.get(selected.front())), entry->action);
    return true;
}

}  // namespace orvaneui
