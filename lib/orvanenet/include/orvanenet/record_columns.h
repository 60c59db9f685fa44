// The columns of the records the programs write out, one table per record
// kind (host_columns.def, exporter_columns.def, flow_columns.def,
// flow_matrix_columns.def, network_columns.def, service_columns.def,
// template_columns.def): what
// each column is made of and where it appears. orcli's tables, the CSV files of
// both snapshots and the desktop client's lists are all laid out from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvanenet {

// How a column's cell is made of its record.
enum class ColumnRead : std::uint8_t {
    Text,            // the field as received
    Whole,           // the field as a whole number
    WholeOrZero,     // the same, 0 when the record lacks the field
    Address,         // the family's address field (ipv4address / ipv6address), as received
    Index,           // the record's number in its list
    TcpFlags,        // the flags text of tcp_flags for a TCP flow, else empty
    Protocol,        // ipProtocol "/IPv" ipVersion
    ProtocolKnown,   // the same for IP versions 4 and 6, else ipProtocol
    AvgPps,          // connPackets / FlowDuration; a 0 duration leaves the record out
    Subnet,          // the text field "/" the whole number `second` ("10.0.0.0/24")
    Literal,         // the text `field` itself, the same in every row
    TextOr,          // the text field, or the text `second` when it is empty
    EachFieldText,   // for each field of a template, the field named `field` and its number
    EachFieldWhole,  // the same, a whole number
};

inline constexpr std::size_t kMaxColumnOutputs = 24;

struct ColumnDef {
    std::string_view header;
    std::string_view field;
    ColumnRead read;
    // The column's place in each output of its table, from 1; 0: not in it.
    std::array<std::uint8_t, kMaxColumnOutputs> positions;
    // The second field of a Subnet column, the fallback of a TextOr one.
    std::string_view second = {};
};

// The outputs of each table, in the order of the tables' position columns.
enum class HostOutput : std::uint8_t {
    Console,       // orcli /gethosts4, /gethosts6
    CliCsv,        // orcli snapshot "hostsv4.csv", "hostsv6.csv"
    DesktopCsv,    // desktop snapshot "hostsv4.csv", "hostsv6.csv"
    HostList,      // hostv4_list, hostv6_list
    CountryList,   // countriesv4_list, countriesv6_list
    TrafficList,   // hostv4traf_list, hostv6traf_list
    ProtocolList,  // prototraf_list
    FlagList,      // tcpflagshostv4_list, tcpflagshostv6_list
};
enum class ExporterOutput : std::uint8_t {
    Console,               // orcli /getexporters4, /getexporters6
    CliCsv4,               // orcli snapshot "exportersv4.csv"
    CliCsv6,               // orcli snapshot "exportersv6.csv"
    DesktopCsv,            // desktop snapshot "exportersv4.csv", "exportersv6.csv"
    ActiveList,            // active_exporters_list
    FamilyList,            // exporters4_list, exporters6_list
    TrafficList,           // trafbyexp_list
    TcpList,               // tcpv4byexp_list, tcpv6byexp_list
    DirectionPacketsList,  // trafbydirpkts_list
    DirectionBytesList,    // trafbydirbytes_list
};
enum class FlowOutput : std::uint8_t {
    Console,           // orcli flow tables
    CliCsv,            // orcli snapshot "flows.csv"
    DesktopCsv,        // desktop snapshot "flows.csv"
    TcpList,           // flows_list_tcp4, flows_list_tcp6
    UdpList,           // flows_list_udp4, flows_list_udp6
    OtherList,         // flows_list_oth
    AllList,           // flows_list_all
    StandardList,      // the lists of bogons, reputation, TOR, scan, flood, VPN, tunnel,
                       // VTEP, SDN-controller and external-management flows
    Top100List,        // flows_top100bytes, flows_top100packets, flows_top100duration
    P2pList,           // flows_lastflowsp2p, flows_lastflowsauthentication
    MulticastList,     // flows_list_multicast
    RiskyList,         // flows_lastflowsrisky
    UnusualList,       // flows_lastflowsunusual
    UnclassifiedList,  // flows_lastflowsunclassified
    UserList,          // flows_list_user
    HttpList,          // flows_list_http
    AgentList,         // flows_list_agent
    SflowList,         // flows_list_sflow
    DnsList,           // flows_list_dns
    LongIcmpList,      // flows_long_icmp
    // Fields a list keeps for the flow's window without showing them.
    CategoryDetails,
    CategoryDurationDetails,
    DurationDetails,
    ProcessDetails,
};

enum class MatrixOutput : std::uint8_t {
    CliMatrix,          // orcli /flowmatrix "flowmatrix.csv"
    CliMatrixImport,    // orcli /flowmatrix "flowmatrix.neo4j"
    CliEdges,           // orcli /flowmatrix "gedges.csv"
    CliSnapshotMatrix,  // orcli snapshot "flowmatrix.csv"
    CliSnapshotEdges,   // orcli snapshot "gedges.csv"
    DesktopMatrix,      // desktop snapshot "flowmatrix.csv"
    DesktopEdges,       // desktop snapshot "gedges.csv"
    MatrixList,         // flowmatrix_list
};
enum class NetworkOutput : std::uint8_t {
    CliNodes,          // orcli /flowmatrix "gnodes.csv"
    CliNetworkImport,  // orcli /flowmatrix "internal_networks.neo4j"
    CliSnapshotNodes,  // orcli snapshot "gnodes.csv"
    DesktopNodes,      // desktop snapshot "gnodes.csv"
    NetworkList,       // intnets_list
};
enum class ServiceOutput : std::uint8_t {
    ConsoleTcp,    // orcli TCP services table
    ConsoleUdp,    // orcli UDP services table
    ConsoleOther,  // orcli other-protocols table
    CliCsv,        // orcli snapshot "tcp_traffic.csv", "udp_traffic.csv", "other_traffic.csv"
    DesktopCsv,    // desktop snapshot, the same three files
    ServiceList,   // tcpproto_list, udpproto_list
    OtherList,     // topother_list
};

enum class TemplateOutput : std::uint8_t {
    Console,       // orcli /gettemplates
    TemplateList,  // templates_list
};

std::span<const ColumnDef> HostColumnTable();
std::span<const ColumnDef> ExporterColumnTable();
std::span<const ColumnDef> FlowColumnTable();
std::span<const ColumnDef> FlowMatrixColumnTable();
std::span<const ColumnDef> NetworkColumnTable();
std::span<const ColumnDef> ServiceColumnTable();
std::span<const ColumnDef> TemplateColumnTable();

// The columns of one output of a table, in their order.
std::vector<const ColumnDef*> ColumnsIn(std::span<const ColumnDef> table, std::size_t output);

template <typename Output>
requires std::is_enum_v<Output> std::vector<const ColumnDef*> ColumnsIn(
    std::span<const ColumnDef> table, Output output) {
    return ColumnsIn(table, static_cast<std::size_t>(output));
}

// The field an Address column reads for an IP version (4 or 6).
std::string_view AddressField(int ip_version);

}  // namespace orvanenet
