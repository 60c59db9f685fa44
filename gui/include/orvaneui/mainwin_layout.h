// What the main window is made of, as data: the page tree, the lists, the rows of
// the "Infrastructure" and "Traffic Statistics" pages, the chart pages and the
// flow-matrix columns.
#pragma once

#include <orvaneui/grid_adapter.h>
#include <orvaneui/mlistbox.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace orvaneui {

enum class ListId {
#define ORV_LIST(name, columns, command) name,
#include <orvaneui/lists.def>
#undef ORV_LIST
};

struct ListSpec {
    ListId id;
    std::string_view name;
    std::span<const ListColumn> columns;
    std::string_view command;  // empty: the list runs nothing
};

std::span<const ListSpec> MainWindowLists();
inline constexpr std::size_t kListCount = 91;

enum class PageKind {
    Notebook,        // holds the pages that follow it one level deeper
    List,            // one list filling the page
    Infrastructure,  // server values and the active exporters
    Statistics,      // the "Traffic Statistics" counters
    TimeChart,       // a "Last 24h" chart container
    PieChart,        // a "Charts" container
    FlowMatrix,      // the flow-matrix grid
};

struct PageSpec {
    int depth;  // 0 for the top-level notebook
    std::string_view title;
    PageKind kind;
    ListId list{};  // for List pages
};

// Every page in order, depth first.
std::span<const PageSpec> MainWindowPages();

// The chart containers, in the order of their pages.
enum class TimeChartPage { Flows, MBytes, Packets, MajorThreats, NetworkActivity };
inline constexpr std::size_t kTimeChartCount = 5;
enum class PieChartPage {
    Apps,
    Exporters,
    Protocols,
    TcpServices,
    UdpServices,
    DirectionPackets,
    DirectionBytes,
    InternalNetworks,
    CustomNetworks,
    TopIPv4Src,
    TopIPv4Dst,
    TopIPv6Src,
    TopIPv6Dst,
    RiskType,
};
inline constexpr std::size_t kPieChartCount = 14;

// Rows of the "Orvane server" group of the "Infrastructure" page.
enum class InfoField {
    User,
    ServerIP,
    ServerPort,
    Hardware,
    Threads,
    RequestedThreads,
    ListeningThreads,
    CpuCores,
    OperatingSystem,
    Release,
    SoftwareVersion,
    SoftwareBuild,
    DaemonStarted,
    DataCollectionStarted,
    LastRefreshStarted,
    LastRefreshFinished,
    RefreshDuration,
    RelationsCount,
    RelationsMemusage,
    IPv4CacheMemory,
    IPv6CacheMemory,
    IPv4CacheHosts,
    IPv6CacheHosts,
};
struct InfoRow {
    InfoField field;
    std::string_view caption;
};
std::span<const InfoRow> InfrastructureRows();

// Rows of the "Traffic Statistics" page. The key names the totals behind the row:
// the security and category names of the flow statistics, or Seen, IPv4, IPv6,
// Deduplicated, Processed for the global rows.
struct StatisticsRow {
    std::string_view group;
    std::string_view caption;
    std::string_view key;
    int values;  // 3: flows, bytes, packets; 1: flows only
};
std::span<const StatisticsRow> StatisticsRows();

std::span<const GridColumn> FlowMatrixColumns();

}  // namespace orvaneui
