/*
 * Shows two windows about one IP address, one with the host's figures and one with its relations
 * to other addresses. Both start in Create, which calls FindHost: the passed cache is searched
 * first, then the server is asked, and without a record no window is built. Constant tables of
 * field names and labels decide which counters are shown and summed. The host window reads its
 * record only while it is being built, whereas the relation window makes a second request at the
 * end of its constructor and fills a list on each tab. Each window can open the other, through a
 * button or a double-click on an address.
 */
#include "orvaneui/host_window.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/lookups.h"
#include "orvaneui/mlistbox.h"
#include "orvaneui/server_work.h"

#include <orvanenet/requests.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <string>

namespace orvaneui {

namespace {

// The 19 category endings of the per-category counters, in the order the
// relation window's application lists show them, with their column titles.
struct Category {
    // Holds only the tail of a field name in kRelationCategories, but the whole field name in the
    // two slice tables. Code that reads a table has to know which form it has, since only the
    // first form needs a prefix.
    std::string_view ending;
    std::string_view title;
};
// Each ending is joined to "bytesTraffic" or "packetsTraffic", so "WEB" becomes "bytesTrafficWEB"
// or "packetsTrafficWEB". The same table drives the application columns and SumCategories, so a
// new entry appears as a column and enters the row total together.
constexpr Category kRelationCategories[] = {
    {"Unclassified", "Unknown"},
    {"WEB", "Web"},
    {"MAIL", "Mail"},
    {"VPN", "VPN"},
    {"Management", "Mgmt"},
    {"DataStorage", "Storage"},
    {"Authentication", "Auth"},
    {"NetworkOperation", "Netops"},
    {"SystemsOperation", "Sysops"},
    {"P2P", "P2P"},
    {"VoiceVideo", "Media"},
    {"Printing", "Print"},
    {"NetworkTunnel", "Tunnel"},
    {"Database", "Database"},
    {"Social", "Social"},
    {"Gaming", "Gaming"},
    {"Unwanted", "Unwanted"},
    {"Trading", "Trading"},
    {"Automation", "Automation"},
};

// The application pie of the host window: every "bytesTraffic" counter but
// Unwanted, with its slice name.
constexpr Category kApplicationSlices[] = {
    {"bytesTrafficUnclassified", "Unknown"},
    {"bytesTrafficWEB", "WEB"},
    {"bytesTrafficMAIL", "Mail"},
    {"bytesTrafficVPN", "VPN"},
    {"bytesTrafficManagement", "Mgmt"},
    {"bytesTrafficDataStorage", "Storage"},
    {"bytesTrafficAuthentication", "Auth"},
    {"bytesTrafficNetworkOperation", "NetOps"},
    {"bytesTrafficSystemsOperation", "SysOps"},
    {"bytesTrafficP2P", "P2P"},
    {"bytesTrafficVoiceVideo", "Media"},
    {"bytesTrafficPrinting", "Print"},
    {"bytesTrafficNetworkTunnel", "Network Tunnel"},
    {"bytesTrafficDatabase", "DB"},
    {"bytesTrafficSocial", "Social"},
    {"bytesTrafficGaming", "Gaming"},
    {"bytesTrafficTrading", "Trading"},
    {"bytesTrafficAutomation", "Automation"},
};

// Full field names, looked up as they stand. Only byte counters are listed, since slices of one
// pie must share a unit.
constexpr Category kProtocolSlices[] = {
    {"TCPTrafficBytes", "TCP"},   {"UDPTrafficBytes", "UDP"},     {"ICMPTrafficBytes", "ICMP"},
    {"IGMPTrafficBytes", "IGMP"}, {"OtherTrafficBytes", "Other"},
};

// Full field names, summed by HostTotalRelations. They are spelled in lower case with underscores,
// so they cannot be composed from the endings in kRelationCategories and need their own table.
constexpr std::string_view kRelationCounters[] = {
    "count_relationship_unclassified",
    "count_relationship_vpn",
    "count_relationship_mail",
    "count_relationship_web",
    "count_relationship_management",
    "count_relationship_data_storage",
    "count_relationship_authentication",
    "count_relationship_network_operation",
    "count_relationship_systems_operation",
    "count_relationship_p2p",
    "count_relationship_voice_video",
    "count_relationship_printing",
    "count_relationship_network_tunnel",
    "count_relationship_database",
    "count_relationship_social",
    "count_relationship_gaming",
    "count_relationship_unwanted",
    "count_relationship_trading",
    "count_relationship_automation",
};

// Label, record field and display format of each row on the application tab. The order here is the
// order handed to AddFields.
constexpr ValueField kApplicationFields[] = {
    {"WEB: ", "bytesTrafficWEB", Shown::Size},
    {"VPN: ", "bytesTrafficVPN", Shown::Size},
    {"Unknown: ", "bytesTrafficUnclassified", Shown::Size},
    {"Mail: ", "bytesTrafficMAIL", Shown::Size},
    {"Mgmt: ", "bytesTrafficManagement", Shown::Size},
    {"Storage: ", "bytesTrafficDataStorage", Shown::Size},
    {"Auth: ", "bytesTrafficAuthentication", Shown::Size},
    {"Network Operations: ", "bytesTrafficNetworkOperation", Shown::Size},
    {"Systems Operations: ", "bytesTrafficSystemsOperation", Shown::Size},
    {"P2P: ", "bytesTrafficP2P", Shown::Size},
    {"Multimedia: ", "bytesTrafficVoiceVideo", Shown::Size},
    {"Printing: ", "bytesTrafficPrinting", Shown::Size},
    {"Network Tunnel: ", "bytesTrafficNetworkTunnel", Shown::Size},
    {"Social: ", "bytesTrafficSocial", Shown::Size},
    {"Gaming: ", "bytesTrafficGaming", Shown::Size},
    {"Unwanted: ", "bytesTrafficUnwanted", Shown::Size},
    {"Trading: ", "bytesTrafficTrading", Shown::Size},
    {"Automation: ", "bytesTrafficAutomation", Shown::Size},
};

// Byte counters use Shown::Size and plain counts use Shown::Comma. A new counter needs the format
// that fits its unit, because nothing derives it from the field name.
constexpr ValueField kProtocolFields[] = {
    {"Hits as Source IP: ", "src_hits", Shown::Comma},
    {"Hits as Destination IP: ", "dst_hits", Shown::Comma},
    {"Bytes as Source IP: ", "src_bytes", Shown::Size},
    {"Bytes as Destination IP: ", "dst_bytes", Shown::Size},
    {"Packets as Source IP: ", "src_packets", Shown::Comma},
    {"Packets as Destination IP: ", "dst_packets", Shown::Comma},
    {"TCP Bytes: ", "TCPTrafficBytes", Shown::Size},
    {"TCP Packets: ", "TCPTrafficPackets", Shown::Comma},
    {"UDP Bytes: ", "UDPTrafficBytes", Shown::Size},
    {"UDP Packets: ", "UDPTrafficPackets", Shown::Comma},
    {"ICMP Bytes: ", "ICMPTrafficBytes", Shown::Size},
    {"ICMP Packets: ", "ICMPTrafficPackets", Shown::Comma},
    {"IGMP Bytes: ", "IGMPTrafficBytes", Shown::Size},
    {"IGMP Packets: ", "IGMPTrafficPackets", Shown::Comma},
    {"Other proto Bytes: ", "OtherTrafficBytes", Shown::Size},
    {"Other proto Packets: ", "OtherTrafficPackets", Shown::Comma},
};

// The display format is left out, so these entries take the default that ValueField gives it. The
// flags are the same ten, in the same order, as in kFlagNames.
constexpr ValueField kFlagFields[] = {
    {"SYN: ", "tcp_SYN_count"},   {"RST: ", "tcp_RST_count"}, {"ACK: ", "tcp_ACK_count"},
    {"FIN: ", "tcp_FIN_count"},   {"URG: ", "tcp_URG_count"}, {"PSH: ", "tcp_PSH_count"},
    {"ECN: ", "tcp_ECN_count"},   {"CWR: ", "tcp_CWR_count"}, {"NULL: ", "tcp_NULL_count"},
    {"XMAS: ", "tcp_XMAS_count"},
};

// Each name serves twice in the relation lists: as the column title and as the middle of the field
// name, so "SYN" reads "tcp_SYN_count".
constexpr std::string_view kFlagNames[] = {"SYN", "RST", "ACK", "FIN",  "URG",
                                           "PSH", "ECN", "CWR", "NULL", "XMAS"};

// ---- the relation lists ----

enum class RelationValue { Text, Number, BytesTotal, PacketsTotal };

// One list column and the way to fill its cell. The title is only a view, so it must point to text
// that outlives the static tab table, as string literals do; the field name is an owned string
// because many are composed at run time. For the two total kinds the field stays empty, as the
// value comes from a sum over several fields.
struct RelationColumn {
    std::string_view title;
    int width;
    std::string field;
    RelationValue value;
};

// One page of the relation window. The list_columns member repeats title and width of the columns
// in the form MultiListbox takes, and must keep the same order, since cells are matched to headers
// by position alone.
struct RelationTab {
    std::string_view title;
    std::vector<RelationColumn> columns;
    std::vector<ListColumn> list_columns;
};

// Builds the five tabs, mostly by composing field names from the tables above. RelationDetailInfo
// stores its lists by tab index, so adding a tab here also requires a slot for it in lists_.
std::vector<RelationTab> MakeRelationTabs() {
    using V = RelationValue;
    // First column of every tab, so a row can be identified on whichever page it is read.
    const RelationColumn target{"TargetAddress", 60, "TargetAddress", V::Text};
    std::vector<RelationTab> tabs;
    tabs.push_back({"General Info",
                    {target,
                     {"FQDN", 60, "TargetFQDN", V::Text},
                     {"Country", 20, "CountryCode", V::Text},
                     {"Region Code", 20, "RegionCode", V::Text},
                     {"Region name", 60, "RegionName", V::Text},
                     {"City", 60, "City", V::Text},
                     {"Organization", 60, "Organization", V::Text},
                     {"IPv4 Bytes", 40, "IPv4TrafficBytes", V::Number},
                     {"IPv6 Bytes", 40, "IPv6TrafficBytes", V::Number}},
                    {}});
    // The field names follow from the titles: "IPv4 Bytes" is cut at the space into "IPv4" and
    // "Bytes", and "Traffic" is put between them to give "IPv4TrafficBytes". A title added here
    // must therefore have one space and use the record's own spelling on both sides of it.
    RelationTab protocol{"by Protocol", {target}, {}};
    for (const std::string_view title :
         {"IPv4 Bytes", "IPv6 Bytes", "TCP Bytes", "TCP Packets", "UDP Bytes", "UDP Packets",
          "ICMP Bytes", "ICMP Packets", "Other Bytes", "Other Packets"}) {
        const auto space = title.find(' ');
        const std::string_view kind = title.substr(space + 1);
        protocol.columns.push_back(
            {title, 40, std::string(title.substr(0, space)) + "Traffic" + std::string(kind),
             V::Number});
    }
    tabs.push_back(std::move(protocol));
    // Two tabs of the same shape, one for bytes and one for packets. Each gets 21 columns: the
    // address, the total and the 19 categories. The total has no field of its own, so its name is
    // left empty and its kind selects the sum.
    for (const auto& [tab_title, prefix, total] :
         {std::tuple{"by App (bytes)", "bytesTraffic", V::BytesTotal},
          std::tuple{"by App (Packets)", "packetsTraffic", V::PacketsTotal}}) {
        RelationTab app{tab_title, {target, {"Total", 30, {}, total}}, {}};
        for (const Category& category : kRelationCategories) {
            app.columns.push_back({category.title, 20,
                                   std::string(prefix) + std::string(category.ending), V::Number});
        }
        tabs.push_back(std::move(app));
    }
    RelationTab flags{"by TCP Flags",
                      {target,
                       {"TCP Bytes", 40, "TCPTrafficBytes", V::Number},
                       {"TCP Packets", 40, "TCPTrafficPackets", V::Number}},
                      {}};
    for (const std::string_view flag : kFlagNames) {
        flags.columns.push_back({flag, 40, "tcp_" + std::string(flag) + "_count", V::Number});
    }
    tabs.push_back(std::move(flags));
    // Done last, when all columns are in place, so that the headers cannot differ in number or
    // order from the cells that FillRelations writes.
    for (RelationTab& tab : tabs) {
        for (const RelationColumn& column : tab.columns) {
            tab.list_columns.push_back({column.title, column.width});
        }
    }
    return tabs;
}

// The table is built on the first call and then shared for the life of the program. Callers may
// keep the reference, and a tab index means the same page in the constructor and in FillRelations.
const std::vector<RelationTab>& RelationTabs() {
    static const std::vector<RelationTab> tabs = MakeRelationTabs();
    return tabs;
}

// Adds the counters of all 19 categories for one prefix. A field that is absent or gives no number
// counts as 0, so a record with only WEB 300 and MAIL 200 yields 500. Unwanted is included here,
// unlike in HostTotalBytes.
std::int64_t SumCategories(const orvanenet::Record& record, std::string_view prefix) {
    std::int64_t sum = 0;
    for (const Category& category : kRelationCategories) {
        sum += FieldNumber(record, std::string(prefix) + std::string(category.ending)).value_or(0);
    }
    return sum;
}

// Totals are computed from the record at this point, while a number column returns its value as a
// number rather than as text.
Cell RelationCell(const orvanenet::Record& record, const RelationColumn& column) {
    switch (column.value) {
        case RelationValue::BytesTotal:
            return SumCategories(record, "bytesTraffic");
        case RelationValue::PacketsTotal:
            return SumCategories(record, "packetsTraffic");
        case RelationValue::Number:
            if (const auto number = FieldNumber(record, column.field)) {
                return *number;
            }
            // A number column whose field yields no number drops through to the text lookup below,
            // so the cell shows what FieldText makes of the field instead of an invented 0.
            break;
        case RelationValue::Text:
            break;
    }
    return FieldText(record, column.field);
}

// ---- shared parts of the two host windows ----

QWidget* Page(QTabWidget* notebook, const QString& title) {
    auto* page = new QWidget(notebook);
    // Constructing the layout with the page as parent installs it there and gives the page
    // ownership, so the pointer need not be kept. Callers reach it again through page->layout().
    new QVBoxLayout(page);
    notebook->addTab(page, title);
    return page;
}

// The page must already have a layout, because the group is added through page->layout() without a
// null test. The Build methods therefore create the layout before they call this.
QGridLayout* GroupGrid(QWidget* page, const QString& title) {
    QGroupBox* group = DetailGroup(title, page);
    auto* grid = new QGridLayout(group);
    grid->setVerticalSpacing(1);
    // Column 4 takes the spare width, which keeps the labels and values in columns 0 to 3 close
    // together when the window is wide.
    grid->setColumnStretch(4, 1);
    page->layout()->addWidget(group);
    return grid;
}

// Selects the spelling of a single caption, "Total Packets seen: " or "Total packets seen: "; the
// rest of the group is the same in both windows.
enum class HostGroupKind { HostWindow, RelationWindow };

// Handles to widgets that belong to the group box, and through it to the window. They must not be
// deleted here or used after the window is gone.
struct HostGroup {
    QLabel* name;  // the FQDN text, replaced by a reverse look-up
    QGridLayout* grid;
};

// The "Host Information" group; the FQDN button resolves the address into the
// name label.
HostGroup AddHostGroup(QWidget* window, QBoxLayout* layout, const QString& address,
                       const orvanenet::Record& host, HostGroupKind kind) {
    QGroupBox* group = DetailGroup(QStringLiteral("Host Information"), window);
    auto* grid = new QGridLayout(group);
    grid->setVerticalSpacing(1);
    grid->setColumnStretch(2, 1);
    AddPair(grid, 0, 0, QStringLiteral("IP Address: "), address);

    auto* resolve = new QPushButton(QStringLiteral("FQDN: "), group);
    resolve->setFont(LookFont(FontRole::Label));
    // In a dialog an auto-default button can react to Enter. Turned off so that a look-up starts
    // only when the button itself is pressed.
    resolve->setAutoDefault(false);
    auto* name = new QLabel(FieldText(host, "FQDN"), group);
    name->setFont(LookFont(FontRole::Text));
    name->setObjectName(QStringLiteral("FQDN: "));
    grid->addWidget(resolve, 1, 0, Qt::AlignLeft);
    grid->addWidget(name, 1, 1);
    // The label is the context object, so Qt drops the connection when the label is destroyed and
    // the handler cannot run with a dead pointer. The address is captured by value because the
    // parameter is gone by the time of the click.
    QObject::connect(resolve, &QPushButton::clicked, name,
                     [address, name] { ResolveIP(address, name); });

    AddPair(grid, 2, 0, QStringLiteral("First packet seen on: "),
            FieldText(host, "firstPacketTime"));
    AddPair(grid, 3, 0, QStringLiteral("Last packet seen on: "), FieldText(host, "lastPacketTime"));
    AddPair(grid, 4, 0, QStringLiteral("Total bytes seen: "), SizeText(HostTotalBytes(host)));
    AddPair(grid, 5, 0, QStringLiteral("Autonomous System Number: "), FieldText(host, "ASN"));
    AddPair(grid, 6, 0,
            kind == HostGroupKind::HostWindow ? QStringLiteral("Total Packets seen: ")
                                              : QStringLiteral("Total packets seen: "),
            CommaText(HostTotalPackets(host)));
    AddPair(grid, 7, 0, QStringLiteral("Total Relations seen: "),
            CommaText(HostTotalRelations(host)));
    layout->addWidget(group);
    // Rows 0 to 7 are taken at this point. The host window places its own button in row 8 of the
    // returned grid, so a row added above has to move that button too.
    return {name, grid};
}

void ShowRequestError(std::string_view activity) {
    DialogWindow(QStringLiteral("Error ") + ToQString(activity));
}

// The session of the current login, when there is one to ask with.
std::optional<orvanenet::Credentials> CurrentLogin() {
    const SessionCredentials login = GetCurrentCredentials();
    // An empty user name or password means that nobody is logged in. Server and port are passed on
    // without a check.
    if (login.user.isEmpty() || login.password.isEmpty()) {
        return std::nullopt;
    }
    return orvanenet::Credentials{login.user.toStdString(), login.password.toStdString(),
                                  login.server.toStdString(), login.port};
}

// Shows the wait cursor for the lifetime of the object. Qt keeps override cursors on a stack, so
// each set needs exactly one restore; the destructor provides it on every way out of the scope,
// and copying is forbidden because a copy would restore a second time.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// ---- finding the host ----

std::optional<HostRecord> FindHost(const QString& address, const orvanenet::Reply& cache,
                                   int family) {
    // Family 6 selects the IPv6 field and dataset; every other value is treated as IPv4.
    const bool v6 = family == 6;
    const std::string_view address_field = v6 ? "ipv6address" : "ipv4address";
    const orvanenet::RecordList records = orvanenet::ReadRecordList(
        cache, v6 ? orvanenet::datasets::kHostCache6 : orvanenet::datasets::kHostCache4);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        // Unreadable records are skipped. The match compares text, not address values, so an IPv6
        // address written in another form than in the cache is not found here and goes on to the
        // server request.
        if (record && FieldText(*record, address_field) == address) {
            return HostRecord{cache, *record};
        }
    }
    const auto login = CurrentLogin();
    if (!login) {
        return std::nullopt;  // nobody to ask
    }
    // Asked on the worker; nothing is asked while another server operation runs.
    ServerOperation operation;
    // Another server operation is under way. The search ends without a message, and the caller's
    // Create returns null just as for an unknown host.
    if (!operation) {
        return std::nullopt;
    }
    const std::string wanted = address.toStdString();
    const auto reply = operation.Run([&]() -> std::optional<orvanenet::Reply> {
        orvanenet::Reply asked = orvanenet::GetIPInfo(*login, wanted);
        // A broken-off request is turned into an empty optional, so the test after Run can tell a
        // failed request, which is reported, from an answer that holds no host, which is not.
        if (asked.BrokeOff()) {
            return std::nullopt;
        }
        return asked;
    });
    if (!reply) {
        ShowRequestError("Get IP Info");
        return std::nullopt;
    }
    // The server's answer is read as a single-host dataset, not as one of the cache lists, so it
    // needs a different reader from the loop above.
    const auto record = orvanenet::ReadSingleRecord(*reply, orvanenet::datasets::kSingleHost);
    if (record) {
        return HostRecord{*reply, *record};
    }
    return std::nullopt;
}

// Sums exactly the slices of the application pie, so the figure agrees with the chart beside it.
// Unwanted traffic is therefore left out: WEB 700 and Unwanted 300, with nothing else, give 700
// here, while the relation list's total would give 1000.
std::int64_t HostTotalBytes(const orvanenet::Record& host) {
    std::int64_t sum = 0;
    for (const Category& slice : kApplicationSlices) {
        sum += FieldNumber(host, slice.ending).value_or(0);
    }
    return sum;
}

// Counts the host in both roles: 120 packets as source and 80 as destination give 200.
std::int64_t HostTotalPackets(const orvanenet::Record& host) {
    constexpr std::string_view kFields[] = {"src_packets", "dst_packets"};
    return SumFields(host, kFields);
}

std::int64_t HostTotalRelations(const orvanenet::Record& host) {
    return SumFields(host, kRelationCounters);
}

// ---- host window ----

std::unique_ptr<HostDetailInfo> HostDetailInfo::Create(const QString& address,
                                                       const orvanenet::Reply& cache, int family) {
    // The host is looked up before any widget exists, so a failed search costs no half-built
    // window. This may block on a server request.
    const auto host = FindHost(address, cache, family);
    if (!host) {
        return nullptr;
    }
    return std::make_unique<HostDetailInfo>(address, cache, family, *host);
}

// The host record is read only during construction, to fill the labels, tabs and charts. Address,
// cache and family are kept in members because the relationship and whois buttons need them later.
HostDetailInfo::HostDetailInfo(const QString& address, const orvanenet::Reply& cache, int family,
                               const HostRecord& host)
    : DetailWindow(QStringLiteral("IP Address Information")),
      address_(address),
      cache_(cache),
      family_(family) {
    Place({0, 0}, {1024, 700});
    auto* layout = new QVBoxLayout(Body());
    const HostGroup group =
        AddHostGroup(this, layout, address, host.record, HostGroupKind::HostWindow);
    name_ = group.name;
    auto* relations = new QPushButton(QStringLiteral("Relationships Detail"), this);
    relations->setFont(LookFont(FontRole::Button));
    relations->setAutoDefault(false);
    // Opens the relation window with the same cache and family, so its own FindHost call searches
    // the same records first.
    connect(relations, &QPushButton::clicked, this,
            [this] { ShowRelationInfo(address_, cache_, family_); });
    group.grid->addWidget(relations, 8, 0, Qt::AlignLeft);

    auto* notebook = new QTabWidget(this);
    // Each Build method returns a page that has this window as parent; addTab then hands it to the
    // notebook, which shows the pages in the order they are added.
    notebook->addTab(BuildApplicationTab(host.record), QStringLiteral("Application Traffic"));
    notebook->addTab(BuildProtocolTab(host.record), QStringLiteral("Protocol Split"));
    notebook->addTab(BuildFlagsTab(host.record), QStringLiteral("TCP Flags"));
    notebook->addTab(BuildGeoTab(host.record), QStringLiteral("GeoIP"));
    notebook->addTab(BuildWhoisTab(), QStringLiteral("Whois"));
    layout->addWidget(notebook, 1);
    AddCloseButton();
}

HostDetailInfo::~HostDetailInfo() = default;

namespace {

// A "Chart" group holding a detail pie: no title, no toolbar, size 2, 2 % least share.
PieChart* AddDetailPie(QWidget* page, const orvanenet::Record& host,
                       std::span<const Category> slices) {
    QGroupBox* group = DetailGroup(QStringLiteral("Chart"), page);
    new QVBoxLayout(group);
    // A missing counter is entered as 0 instead of being skipped, so the series has one entry per
    // table row, in table order.
    PieSeries pairs;
    for (const Category& slice : slices) {
        pairs.emplace_back(FieldNumber(host, slice.ending).value_or(0), ToQString(slice.title));
    }
    auto* chart = new PieChart(group, std::move(pairs), QString(), true, false, 2, 2);
    page->layout()->addWidget(group);
    // The stretch factor can be set only once the group is in the layout, since Qt looks the
    // widget up there. The cast result is used untested, so the page must have a box layout, as
    // both callers provide.
    qobject_cast<QBoxLayout*>(page->layout())->setStretchFactor(group, 1);
    return chart;
}

}  // namespace

QWidget* HostDetailInfo::BuildApplicationTab(const orvanenet::Record& host) {
    auto* page = new QWidget(this);
    // The pie beside the figures, so it gets the page's height.
    new QHBoxLayout(page);
    QGridLayout* grid = GroupGrid(page, QStringLiteral("Traffic Application Information (bytes)"));
    // AddFields returns the row after the ones it filled, which is where the total goes. The row
    // thus moves by itself when the field table grows.
    const int row = AddFields(grid, 0, host, kApplicationFields, 2);
    AddPair(grid, row, 0, QStringLiteral("Total: "), SizeText(HostTotalBytes(host)));
    // Kept in charts_ so that closeEvent can tear the chart down. Slot 0 belongs to this tab and
    // slot 1 to the protocol tab.
    charts_[0] = AddDetailPie(page, host, kApplicationSlices);
    return page;
}

QWidget* HostDetailInfo::BuildProtocolTab(const orvanenet::Record& host) {
    auto* page = new QWidget(this);
    new QHBoxLayout(page);
    AddFields(GroupGrid(page, QStringLiteral("Traffic Protocol Split")), 0, host, kProtocolFields,
              2);
    charts_[1] = AddDetailPie(page, host, kProtocolSlices);
    return page;
}

QWidget* HostDetailInfo::BuildFlagsTab(const orvanenet::Record& host) {
    auto* page = new QWidget(this);
    new QVBoxLayout(page);
    AddFields(GroupGrid(page, QStringLiteral("TCP Flags Split")), 0, host, kFlagFields, 1);
    // The stretch below the group absorbs the spare height, so the rows stay together at the top
    // of the page.
    qobject_cast<QBoxLayout*>(page->layout())->addStretch(1);
    return page;
}

QWidget* HostDetailInfo::BuildGeoTab(const orvanenet::Record& host) {
    auto* page = new QWidget(this);
    new QVBoxLayout(page);
    QGridLayout* grid = GroupGrid(page, QStringLiteral("Geographic Information"));
    using S = Shown;
    constexpr ValueField kOrganization[] = {{"Organization: ", "organization", S::Unavailable}};
    constexpr ValueField kIsp[] = {{"ISP/Autonomous System: ", "ISP_AS", S::Unavailable}};
    constexpr ValueField kCountry[] = {{"Country Code: ", "CountryCode", S::Unavailable},
                                       {"Region: ", "Region", S::Unavailable}};
    constexpr ValueField kRegionName[] = {{"Region Name: ", "Region_Name", S::Unavailable},
                                          {"City: ", "City", S::Unavailable}};
    constexpr ValueField kPostal[] = {{"Postal Code: ", "PostalCode", S::Unavailable}};
    constexpr ValueField kTimezone[] = {{"Timezone: ", "Timezone", S::Unavailable}};
    // The fields are split into small arrays because each call starts at the row the previous one
    // returned. That puts the organization and the provider on lines of their own, where one joint
    // array would let them share a line.
    int row = AddFields(grid, 0, host, kOrganization, 2);
    row = AddFields(grid, row, host, kIsp, 2);
    row = AddFields(grid, row, host, kCountry, 2);
    row = AddFields(grid, row, host, kRegionName, 2);
    row = AddFields(grid, row, host, kPostal, 2);
    // Latitude first, then longitude.
    AddPair(grid, row, 0, QStringLiteral("Longitude/Latitude: "),
            FieldText(host, "Latitude") + u' ' + FieldText(host, "Longitude"));
    AddPair(grid, row, 1, QStringLiteral("Areacode: "),
            ShownValue(host, "Areacode", S::Unavailable));
    // The two AddPair calls above share one row and do not advance the counter, so the next free
    // row is counted by hand.
    AddFields(grid, row + 1, host, kTimezone, 2);
    qobject_cast<QBoxLayout*>(page->layout())->addStretch(1);
    return page;
}

QWidget* HostDetailInfo::BuildWhoisTab() {
    auto* page = new QWidget(this);
    new QVBoxLayout(page);
    QGroupBox* group = DetailGroup(QStringLiteral("Whois"), page);
    auto* layout = new QVBoxLayout(group);
    auto* ask = new QPushButton(QStringLiteral("Get Whois info"), group);
    ask->setFont(LookFont(FontRole::Button));
    ask->setAutoDefault(false);
    whois_ = new QPlainTextEdit(group);
    whois_->setFont(LookFont(FontRole::Text));
    // Nothing is requested until the button is pressed. The text field is both the target of the
    // answer and the context of the connection, so the handler is dropped together with it.
    connect(ask, &QPushButton::clicked, whois_, [this] { ObtainWhois(address_, whois_); });
    layout->addWidget(ask, 0, Qt::AlignLeft);
    layout->addWidget(whois_, 1);
    page->layout()->addWidget(group);
    return page;
}

// Takes the charts down before the base class handles the close. The loop variable is a reference
// to the stored pointer, so setting it to null changes charts_ itself, and a second close event
// finds nothing left to destroy.
void HostDetailInfo::closeEvent(QCloseEvent* event) {
    for (PieChart*& chart : charts_) {
        if (chart != nullptr) {
            chart->destroy();
            chart = nullptr;
        }
    }
    DetailWindow::closeEvent(event);
}

// ---- relation window ----

std::unique_ptr<RelationDetailInfo> RelationDetailInfo::Create(const QString& address,
                                                               const orvanenet::Reply& cache,
                                                               int family) {
    // Only supplies the record for the "Host Information" group. The relations are fetched
    // separately, once the window is being constructed.
    const auto host = FindHost(address, cache, family);
    if (!host) {
        return nullptr;
    }
    return std::make_unique<RelationDetailInfo>(address, cache, family, *host);
}

// The lists must exist before FillRelations runs, because it writes to lists_ by index. As that
// request is made inside the constructor, the window is already filled, or its failure reported,
// when Create returns.
RelationDetailInfo::RelationDetailInfo(const QString& address, const orvanenet::Reply& cache,
                                       int family, const HostRecord& host)
    : DetailWindow(QStringLiteral("IP Relationships Information for ") + address),
      address_(address),
      cache_(cache),
      family_(family) {
    Place({20, 20}, {1024, 700});
    auto* layout = new QVBoxLayout(Body());
    AddHostGroup(this, layout, address, host.record, HostGroupKind::RelationWindow);

    QGroupBox* group = DetailGroup(QStringLiteral("Relationships Information"), this);
    auto* group_layout = new QVBoxLayout(group);
    auto* notebook = new QTabWidget(group);
    notebook->setFont(LookFont(FontRole::Text));  // not the group title's font
    group_layout->addWidget(notebook);
    const auto& tabs = RelationTabs();
    for (std::size_t t = 0; t < tabs.size(); ++t) {
        QWidget* page = Page(notebook, ToQString(tabs[t].title));
        ListOptions options;
        options.background = kListBackground;
        options.height = 20;
        auto* list = new MultiListbox(page, tabs[t].list_columns, {}, options);
        page->layout()->addWidget(list);
        // Qt delivers mouse events of a table view to its viewport, not to the view, so the filter
        // has to be installed there to see double-clicks.
        list->View()->viewport()->installEventFilter(this);
        lists_[t] = list;
    }
    layout->addWidget(group, 1);
    AddCloseButton();
    FillRelations();
}

// Makes one request and spreads each relation over all tabs. Without a login, or while another
// operation runs, the default-constructed reply is read instead and no message appears; only a
// failed request is reported.
void RelationDetailInfo::FillRelations() {
    orvanenet::Reply reply;
    ServerOperation operation;
    if (const auto login = CurrentLogin(); login && operation) {
        // Lives until the end of this block, so the normal cursor is back before the lists are
        // filled.
        BusyCursor busy;
        const std::string address = address_.toStdString();
        const auto asked = operation.Run([&]() -> std::optional<orvanenet::Reply> {
            orvanenet::Reply asked = orvanenet::GetIPRelation(*login, address);
            if (asked.BrokeOff()) {
                return std::nullopt;
            }
            return asked;
        });
        if (asked) {
            reply = *asked;
        } else {
            ShowRequestError("Get IP Relations Info");
        }
    }
    const orvanenet::RecordList relations = orvanenet::ReadRelations(reply);
    const auto& tabs = RelationTabs();
    for (std::size_t i = 0; i < relations.size(); ++i) {
        const auto relation = relations.At(i);
        // An unreadable relation is left out of every tab, so all lists receive the same relations
        // in the same order.
        if (!relation) {
            continue;
        }
        for (std::size_t t = 0; t < tabs.size(); ++t) {
            // One row per tab from the same record: 3 relations and 5 tabs make 15 inserts. Cells
            // are pushed in column order, which is what ties them to the headers.
            Row row;
            for (const RelationColumn& column : tabs[t].columns) {
                row.push_back(RelationCell(*relation, column));
            }
            lists_[t]->insert(kEnd, std::move(row));
        }
    }
    // Each model is flushed once, after all its rows are in, rather than after every insert.
    for (MultiListbox* list : lists_) {
        list->Model()->Flush();
    }
}

// Any cell may be double-clicked, and the text alone decides: family 0 stands for text that is no
// address, such as a city, and is ignored. This window holds a single cache, so it passes that one
// for both families; a host not found in it is asked from the server.
void RelationDetailInfo::HostClick(const QString& cell_text) {
    const int family = AddressFamily(cell_text);
    if (family != 0) {
        ShowHostInfo(cell_text, cache_, cache_, family);
    }
}

bool RelationDetailInfo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (MultiListbox* list : lists_) {
            if (list->View()->viewport() != watched) {
                continue;
            }
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The mouse position is relative to the viewport, the same coordinates indexAt
            // expects. A click below the last row gives an invalid index and opens nothing.
            const QModelIndex index = list->View()->indexAt(mouse->position().toPoint());
            if (index.isValid()) {
                // The text is fetched now and captured by value, so the delayed call does not
                // depend on the row still being there. With this window as context, the timer call
                // is dropped if the window is destroyed first.
                const QString text = CellText(list->Model()->CellAt(index.row(), index.column()));
                // After the click is handled: the host window runs its own loop.
                QTimer::singleShot(0, this, [this, text] { HostClick(text); });
            }
        }
    }
    // The event is passed on even after a double-click was handled, so the table still gets its
    // normal treatment of it.
    return DetailWindow::eventFilter(watched, event);
}

// ---- opening ----

void ShowHostInfo(const QString& address, const orvanenet::Reply& cache4,
                  const orvanenet::Reply& cache6, int family) {
    // The family picks which of the two caches is searched. Create may return null when the host
    // is not found, and that null is passed on to RunDetailWindow.
    RunDetailWindow(HostDetailInfo::Create(address, family == 6 ? cache6 : cache4, family));
}

void ShowRelationInfo(const QString& address, const orvanenet::Reply& cache, int family) {
    RunDetailWindow(RelationDetailInfo::Create(address, cache, family));
}

}  // namespace orvaneui
