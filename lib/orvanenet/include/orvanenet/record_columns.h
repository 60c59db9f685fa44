// The columns of the records the programs write out, one table per record
// kind (host_columns.def, exporter_columns.def, flow_columns.def): what each
// column is made of and where it appears. orcli's tables, the CSV files of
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
    Text,           // the field as received
    Whole,          // the field as a whole number
    WholeOrZero,    // the same, 0 when the record lacks the field
    Address,        // the family's address field (ipv4address / ipv6address), as received
    Index,          // the record's number in its list
    TcpFlags,       // the flags text of tcp_flags for a TCP flow, else empty
    ProtocolKnown,  // ipProtocol "/IPv" ipVersion for IP versions 4 and 6, else ipProtocol
};

inline constexpr std::size_t kMaxColumnOutputs = 10;

struct ColumnDef {
    std::string_view header;
    std::string_view field;
    ColumnRead read;
    // The column's place in each output of its table, from 1; 0: not in it.
    std::array<std::uint8_t, kMaxColumnOutputs> positions;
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
    Console,     // orcli flow tables
    CliCsv,      // orcli snapshot "flows.csv"
    DesktopCsv,  // desktop snapshot "flows.csv"
    TcpList,     // flows_list_tcp4, flows_list_tcp6
    UdpList,     // flows_list_udp4, flows_list_udp6
    OtherList,   // flows_list_oth
    AllList,     // flows_list_all
};

std::span<const ColumnDef> HostColumnTable();
std::span<const ColumnDef> ExporterColumnTable();
std::span<const ColumnDef> FlowColumnTable();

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
