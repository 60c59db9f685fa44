/*
 * Builds test input from the synthetic network: binary flow files and CSV bricks. RunGenerator
 * parses the options and hands them to GenerateFlowFile or GenerateBrick, which check them all
 * before creating a file, then return 0, 1 for bad arguments or 2 for a failed write. Binary
 * records pass through FileFlow, a layout-neutral form that the layout writers place at fixed
 * offsets. CSV rows are built cell by cell and must follow the column tables in order. Both
 * outputs take flow index modulo the flow count, so they describe the same flows for the same
 * network.
 */
#include "generators.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>

namespace orvane::sim {

namespace {

// A record buffer with the writers of the format: BE numbers, LE numbers, NUL-terminated
// text cut to its field width minus one.
class RecordBuffer {
  public:
    // The zero fill matters: gaps between fields stay zero, and Text relies on it for its
    // terminator. No writer checks bounds, so a caller must keep offset plus width within the size
    // given here.
    explicit RecordBuffer(std::size_t size) : bytes_(size, '\0') {}
    void U8(std::size_t at, std::uint64_t value) { bytes_[at] = static_cast<char>(value & 0xff); }
    // Puts the lowest byte at the far end of the field. With width 2, the value 0x1234 is stored
    // as 12 34; bits above the width are dropped.
    void Be(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_[at + width - 1 - i] = static_cast<char>(value >> (8 * i) & 0xff);
        }
    }
    // The mirror of Be: with width 2, the value 0x1234 is stored as 34 12.
    void Le(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
        }
    }
    // Copies at most width - 1 bytes and writes no NUL itself, so the last byte of the field stays
    // zero from the constructor. The width must be at least 1, and a field should be written once,
    // since a shorter second text would leave the tail of the first.
    void Text(std::size_t at, std::string_view text, std::size_t width) {
        const std::size_t length = std::min(text.size(), width - 1);
        std::memcpy(bytes_.data() + at, text.data(), length);
    }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// Fields every layout draws from, in the units of the file.
struct FileFlow {
    std::uint64_t id;
    int netflow_version, ip_version;
    std::string exporter;
    // The three times are whole seconds since the epoch; the network's flows hold milliseconds.
    std::uint32_t received, sequence, start, end;
    std::uint8_t category, direction, protocol, tos, tcp_flags;
    std::uint32_t bytes, packets;
    int src_port, dst_port;
    std::string src, dst, nexthop, bgp_nexthop;
    int src_prefix, dst_prefix;
    std::uint32_t src_as, dst_as;
    int ingress;
    HostInfo src_host, dst_host;
    std::string npar, nbar, rule, xinfo;
    int template_id;
};

// Flattens one network flow into file units, then lets an edge kind overwrite some fields. An
// index past the last flow wraps round, so the flow count must not be zero.
FileFlow MakeFileFlow(const Network& network, std::size_t index, std::optional<FlowEdge> edge) {
    const FlowInfo f = network.Flow(index % network.flow_count());
    FileFlow r;
    // Each wrap adds a full flow count to the id, so repeated flows still get their own ids. With
    // 100 flows, index 250 reuses flow 50 and adds 200 to its id.
    r.id = f.id + index / network.flow_count() * network.flow_count();
    r.netflow_version = f.exporter->netflow_version;
    r.ip_version = f.ip_version;
    r.exporter = f.exporter->address;
    r.end = static_cast<std::uint32_t>(f.last_ms / 1000);
    r.start = static_cast<std::uint32_t>(f.first_ms / 1000);
    r.received = r.end + 1;
    r.sequence = static_cast<std::uint32_t>(10000 + index);
    r.category = FileCategoryCode(f.category);
    r.direction = FileDirectionCode(f.direction);
    r.protocol = static_cast<std::uint8_t>(f.protocol);
    r.tos = static_cast<std::uint8_t>(f.tos);
    r.tcp_flags = f.tcp_flags;
    // The layouts give the counters four bytes, so larger values stick at 0xffffffff instead of
    // wrapping to a small number.
    r.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.bytes, 0xffffffffu));
    r.packets = static_cast<std::uint32_t>(std::min<std::uint64_t>(f.packets, 0xffffffffu));
    r.src_port = f.src_port;
    r.dst_port = f.dst_port;
    r.src = f.src;
    r.dst = f.dst;
    r.nexthop = f.ip_version == 4 ? "10.250.0.254" : "2001:db8:200::fe";
    r.bgp_nexthop = f.ip_version == 4 ? "192.0.2.1" : "";
    r.src_host = network.Host(f.ip_version, f.src_host);
    r.dst_host = network.Host(f.ip_version, f.dst_host);
    // An internal host has a network to take the mask from. For an external one a fixed /24 or /48
    // stands in, the same lengths that PrefixText prints.
    r.src_prefix = f.src_internal ? r.src_host.network->netmask : (f.ip_version == 4 ? 24 : 48);
    r.dst_prefix = f.dst_internal ? r.dst_host.network->netmask : (f.ip_version == 4 ? 24 : 48);
    r.src_as = r.src_host.place->asn;
    r.dst_as = r.dst_host.place->asn;
    r.ingress = 1 + static_cast<int>(f.hash % 24);
    r.npar = std::string(f.service->npar);
    r.nbar = f.exporter->nbar ? r.npar : "";
    r.rule = (f.tags & kTagRisky) != 0 ? "Block-IRC" : "";
    r.xinfo = (f.tags & kTagTor) != 0 ? "TOR exit node" : "";
    // Version 5 exporters get template 0; the others get 256, 257 or 258, picked by the flow's
    // hash.
    r.template_id = f.exporter->netflow_version == 5 ? 0 : 256 + static_cast<int>(f.hash % 3);
    // The edge values come last because they must replace what was derived from the flow above.
    if (edge == FlowEdge::kQuotes) {
        r.npar = "HTTP \"proxy\", port 8080";
        r.xinfo = "say \"hi\"; a\\b,c";
        r.rule = "rule \"quoted\"";
    } else if (edge == FlowEdge::kTimeZero) {
        r.received = r.start = r.end = 0;
    } else if (edge == FlowEdge::kTimeHigh) {
        // These times have the top bit set, so a reader that holds them in signed 32-bit integers
        // sees negative numbers. The end stays one below the largest 32-bit value.
        r.received = 0x80000000u;
        r.start = 0x80000000u;
        r.end = 0xfffffffeu;
    } else if (edge == FlowEdge::kFlowIdHigh) {
        // Sets the top bit of the 64-bit id, beyond the signed range; adding the index keeps such
        // ids distinct within a file.
        r.id = 0x8000000000000000ULL + index;
    }
    return r;
}

// Shared by the FULL records and the CSV rows, so a place has the same four-decimal text in both.
std::string Coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// The geographic block of the FULL layout; `organization_at` is 1123 (source) or 1616
// (destination). The source side has one uninterpreted byte before the netmask.
void WriteGeo(RecordBuffer& r, std::size_t organization_at, const HostInfo& host, bool source) {
    const Place& p = *host.place;
    r.Text(organization_at, host.internal ? host.network->description : p.organization, 100);
    std::string begin = host.address, end = host.address;
    if (host.family == 4) {
        begin = host.address.substr(0, host.address.rfind('.')) + ".0";
        end = host.address.substr(0, host.address.rfind('.')) + ".255";
    }
    r.Text(organization_at + 100, begin, 18);
    r.Text(organization_at + 118, end, 18);
    // The extra source byte makes the two blocks meet exactly. The source part starts at 1123 +
    // 137 = 1260 and ends after 356 bytes at 1616, where the destination block begins; that one
    // starts this part at 1752 and ends at 2108, where FullRecord puts the host names.
    const std::size_t at = organization_at + 136 + (source ? 1 : 0);
    r.Le(at, host.internal ? static_cast<std::uint64_t>(host.network->netmask) : 24, 2);
    r.Text(at + 2, p.isp_as, 60);
    r.Text(at + 62, p.country, 4);
    r.Text(at + 66, p.region, 20);
    r.Text(at + 86, p.region_name, 60);
    r.Text(at + 146, p.city, 60);
    r.Text(at + 206, p.postal, 16);
    // 98 bytes of coordinates: longitude in the first 49, latitude in the next 49.
    r.Text(at + 222, Coordinate(p.longitude), 49);
    r.Text(at + 271, Coordinate(p.latitude), 49);
    // from_chars leaves the value alone when the text holds no number, so an empty area code is
    // written as 0.
    std::uint64_t area = 0;
    std::from_chars(p.area_code.data(), p.area_code.data() + p.area_code.size(), area);
    r.Le(at + 320, area, 4);
    r.Text(at + 324, p.timezone, 32);
}

// The shortest layout, also the core of a DEMO record. Text fields are 41 bytes, of which 40 can
// hold text, and single unused bytes, such as 51, bring the next number to an even offset. The
// last field ends at 213 and the rest up to 216 stays zero.
std::string CompactRecord(const FileFlow& f) {
    RecordBuffer r(216);
    r.Be(0, f.id, 8);
    r.U8(8, static_cast<std::uint64_t>(f.netflow_version));
    r.U8(9, static_cast<std::uint64_t>(f.ip_version));
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.bytes, 4);
    r.Be(60, f.packets, 4);
    r.U8(64, f.protocol);
    r.U8(65, f.tos);
    r.U8(66, f.tcp_flags);
    r.Be(68, static_cast<std::uint64_t>(f.src_port), 2);
    r.Text(70, f.src, 41);
    r.Be(112, static_cast<std::uint64_t>(f.dst_port), 2);
    r.Text(114, f.dst, 41);
    r.Be(156, f.src_as, 4);
    r.Be(160, f.dst_as, 4);
    r.Be(164, f.end, 4);
    r.Be(168, f.start, 4);
    r.Text(172, f.nexthop, 41);
    // bytes() returns a reference to the member, so without the move the whole record would be
    // copied.
    return std::move(r.bytes());
}

// Follows COMPACT up to offset 56, where the sequence pushes the later fields along. The final
// text field ends at 477, leaving three zero bytes before the record size of 480.
std::string AnalyticRecord(const FileFlow& f) {
    RecordBuffer r(480);
    r.Be(0, f.id, 8);
    r.U8(8, static_cast<std::uint64_t>(f.netflow_version));
    r.U8(9, static_cast<std::uint64_t>(f.ip_version));
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.sequence, 4);
    r.U8(60, f.category);
    r.U8(61, f.direction);
    r.Be(64, f.bytes, 4);
    r.Be(68, f.packets, 4);
    r.U8(72, f.protocol);
    r.U8(73, f.tos);
    r.U8(74, f.tcp_flags);
    r.Be(76, static_cast<std::uint64_t>(f.src_port), 2);
    r.Text(78, f.src, 41);
    r.Be(120, static_cast<std::uint64_t>(f.dst_port), 2);
    r.Text(122, f.dst, 41);
    r.Be(164, f.src_as, 4);
    r.Be(168, f.dst_as, 4);
    r.Be(172, f.end, 4);
    r.Be(176, f.start, 4);
    r.Text(180, f.nexthop, 41);
    r.Text(221, f.npar, 256);
    return std::move(r.bytes());
}

// The widest layout. It mixes byte orders: the ingress number here and the numbers in WriteGeo are
// little-endian, the rest big-endian. Ranges that no call writes, such as 61 to 79, stay zero, and
// readers depend on the offsets, so a field must not be moved to close a gap.
std::string FullRecord(const FileFlow& f) {
    RecordBuffer r(3360);
    r.Be(0, f.id, 8);
    r.U8(8, static_cast<std::uint64_t>(f.netflow_version));
    r.U8(9, static_cast<std::uint64_t>(f.ip_version));
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.sequence, 4);
    r.U8(60, f.category);
    r.U8(80, f.direction);
    r.Be(84, f.bytes, 4);
    r.Be(88, f.packets, 4);
    r.U8(96, f.protocol);
    r.U8(97, f.tos);
    r.U8(98, f.tcp_flags);
    r.Be(100, static_cast<std::uint64_t>(f.src_port), 2);
    r.Text(102, f.src, 41);
    r.U8(143, static_cast<std::uint64_t>(f.src_prefix));
    r.Le(144, static_cast<std::uint64_t>(f.ingress), 2);
    r.Be(146, static_cast<std::uint64_t>(f.dst_port), 2);
    r.Text(148, f.dst, 41);
    r.U8(189, static_cast<std::uint64_t>(f.dst_prefix));
    r.Text(192, f.nexthop, 41);
    r.Be(236, f.src_as, 4);
    r.Be(240, f.dst_as, 4);
    r.Text(244, f.bgp_nexthop, 52);
    r.Be(296, f.end, 4);
    r.Be(300, f.start, 4);
    // Both calls fill the range from 1123 up to 2108 without a gap; the offsets passed here and
    // the field widths inside WriteGeo have to change together.
    WriteGeo(r, 1123, f.src_host, true);
    WriteGeo(r, 1616, f.dst_host, false);
    r.Text(2108, f.src_host.fqdn, 96);
    r.Text(2204, f.dst_host.fqdn, 96);
    r.Text(2300, f.rule, 256);
    r.Text(2556, f.nbar, 256);
    r.Text(2812, f.npar, 256);
    r.Text(3068, f.xinfo, 256);
    r.Text(3324, std::to_string(f.ingress * 1000), 32);
    r.Be(3356, static_cast<std::uint64_t>(f.template_id), 2);
    return std::move(r.bytes());
}

// ---------------------------------------------------------------------------------------
// Bricks

// RFC 4180 quoting: only where needed, a quote inside doubled.
void Cell(std::string& line, std::string_view text) {
    // The comma depends on the line already holding text, so the first cell of a row must not be
    // empty, or the second would follow without a separator. The newline test lets a caller append
    // cells straight after a finished row.
    if (!line.empty() && line.back() != '\n') {
        line += ',';
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += text;
        return;
    }
    line += '"';
    // The text a"b becomes "a""b": the inner quote is written twice and the outer pair is added
    // around the loop.
    for (const char c : text) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    line += '"';
}

// FlowRow writes its cells in exactly this order, with nothing but position linking the two.
// Adding or moving a name here needs the same change there, and in Brick, which finds the cells it
// spoils by number.
constexpr std::string_view kFlowColumns[] = {"FLOWID",
                                             "IP_Version",
                                             "IP_SRC_FLOWEXPORTER",
                                             "FLOW_DATE_RECEIVED",
                                             "FLOWSEQUENCE",
                                             "IP_PROTOCOL",
                                             "FLOW_START_DATE",
                                             "FLOW_END_DATE",
                                             "FLOW_BYTE_DELTA_COUNT",
                                             "FLOW_PACKET_DELTA_COUNT",
                                             "IP_CLASSOFSERVICE",
                                             "TCP_CONTROL_BITS",
                                             "IP_FLOW_DIRECTION",
                                             "NPAR",
                                             "CATEGORY",
                                             "SRC_PORT",
                                             "DST_PORT",
                                             "SRC_ADDRESS",
                                             "DST_ADDRESS",
                                             "XINFO",
                                             "RULE",
                                             "SRC_ORGANIZATION",
                                             "SRC_ISP_AS",
                                             "SRC_COUNTRYCODE",
                                             "SRC_REGION",
                                             "SRC_REGION_NAME",
                                             "SRC_CITY",
                                             "SRC_POSTALCODE",
                                             "SRC_LONGITUDE",
                                             "SRC_LATITUDE",
                                             "SRC_AREACODE",
                                             "SRC_TIMEZONE",
                                             "DST_ORGANIZATION",
                                             "DST_ISP_AS",
                                             "DST_COUNTRYCODE",
                                             "DST_REGION",
                                             "DST_REGION_NAME",
                                             "DST_CITY",
                                             "DST_POSTALCODE",
                                             "DST_LONGITUDE",
                                             "DST_LATITUDE",
                                             "DST_AREACODE",
                                             "DST_TIMEZONE",
                                             "SRC_FQDN",
                                             "DST_FQDN",
                                             "USERNAME",
                                             "RISK_INDEX",
                                             "NEXTHOP_ADDRESS",
                                             "BGP_SRC_AS",
                                             "BGP_DST_AS",
                                             "VLAN_SRC",
                                             "VLAN_DST",
                                             "NBAR",
                                             "FWD_STATUS",
                                             "SNMP_IN",
                                             "SNMP_OUT",
                                             "PLATFORM",
                                             "PROCESS",
                                             "PID",
                                             "COMMAND",
                                             "DNS_QUERY",
                                             "HTTP_URL",
                                             "HTTP_CODE",
                                             "USER_AGENT",
                                             "srcPrefix",
                                             "dstPrefix",
                                             "srcZone",
                                             "dstZone",
                                             "outOfMatrix",
                                             "BidirectionalFlow",
                                             "IN_PKTS",
                                             "OUT_PKTS",
                                             "IN_BYTES",
                                             "OUT_BYTES"};
// The tables from here to the process columns are matched by position with the branches of
// HostRow. The notify columns belong to its default branch.
constexpr std::string_view kNotifyColumns[] = {"EVENTID",  "TIMESTAMP", "LEVEL",
                                               "CATEGORY", "SOURCE",    "MESSAGE"};
constexpr std::string_view kDnsColumns[] = {"DATE_RECEIVED", "HOSTNAME",       "PLATFORM",
                                            "SRC_ADDRESS",   "SERVER_ADDRESS", "QUERY"};
constexpr std::string_view kHttpColumns[] = {"DATE_RECEIVED", "HOSTNAME",       "PLATFORM",
                                             "SRC_ADDRESS",   "SERVER_ADDRESS", "URL"};
constexpr std::string_view kSocketColumns[] = {
    "DATE_RECEIVED", "HOSTNAME",   "SOCKET_FAMILY",  "SOCKET_TYPE", "SOCKET_STATUS", "SOCKET_PID",
    "LOCAL_ADDRESS", "LOCAL_PORT", "REMOTE_ADDRESS", "REMOTE_PORT", "CMDLINE",       "USERNAME"};
constexpr std::string_view kProcessColumns[] = {
    "DATE_RECEIVED", "HOSTNAME",    "PROCESS_NAME", "PROCESS_PID", "PARENT_PID",
    "CMDLINE",       "WORKING_DIR", "EXECUTABLE",   "CPU_PERCENT", "USERNAME"};

// Ties a kind to its word on the command line and in file names, and to its header row.
struct BrickSpec {
    BrickKind kind;
    std::string_view word;
    std::span<const std::string_view> columns;
};

// The one table behind BrickKindNamed, BrickWord and the header in Brick, so a new kind needs an
// entry here as well as a branch in HostRow.
constexpr BrickSpec kBricks[] = {
    {BrickKind::kFlow, "flow", kFlowColumns},
    {BrickKind::kNotify, "notify", kNotifyColumns},
    {BrickKind::kDns, "dns", kDnsColumns},
    {BrickKind::kHttp, "http", kHttpColumns},
    {BrickKind::kSocket, "socket", kSocketColumns},
    {BrickKind::kProcess, "process", kProcessColumns},
};

// A kind without an entry falls back to the flow brick, the first one in the table.
const BrickSpec& SpecOf(BrickKind kind) {
    for (const auto& definition : kBricks) {
        if (definition.kind == kind) {
            return definition;
        }
    }
    return kBricks[0];
}

// Indexed by the code from FileCategoryCode, which lies between 0 and 18, so these 19 entries
// cover every result.
constexpr std::string_view kFileCategoryNames[] = {
    "UNCLASSIFIED",      "VPN",          "MAIL",           "WEB",
    "MANAGEMENT",        "DATA STORAGE", "AUTHENTICATION", "NETWORK OPERATION",
    "SYSTEMS OPERATION", "P2P",          "VOICE/VIDEO",    "PRINTING",
    "NETWORK TUNNEL",    "DATABASE",     "SOCIAL",         "UNCLASSIFIED",
    "UNWANTED",          "TRADING",      "AUTOMATION"};

// Takes the file code, not the network's direction index: FileDirectionCode must be applied first.
// Code 0 ends in the default branch.
std::string_view FileDirectionName(std::uint8_t code) {
    switch (code) {
        case 1:
            return "INTERNET_TO_INTERNAL";
        case 2:
            return "INTERNAL_TO_INTERNET";
        case 4:
            return "INTERNET_TO_INTERNET";
        case 8:
            return "INTERNAL_TO_INTERNAL";
        case 16:
            return "INTERNAL_TO_UNKNOWN";
        case 32:
            return "INTERNET_TO_UNKNOWN";
        case 64:
            return "HOST_INTERNAL";
        default:
            return "UNKNOWN_DIRECTION";
    }
}

std::string ZoneOf(const HostInfo& host, bool internal) {
    return internal ? std::string(host.network->zone) : "INTERNET";
}

std::string PrefixText(const HostInfo& host, bool internal) {
    if (internal) {
        return std::string(host.network->subnet) + "/" + std::to_string(host.network->netmask);
    }
    if (host.family == 4) {
        return host.address.substr(0, host.address.rfind('.')) + ".0/24";
    }
    return host.address.substr(0, host.address.find("::")) + "::/48";
}

// Writes one flow as CSV, one Cell call per name in kFlowColumns. Wrapping and ids work as in
// MakeFileFlow, so row i and record i of the same network show the same flow. Cells without a
// value are still written, as an empty text or a zero, because skipping one would shift all later
// columns.
void FlowRow(std::string& line, const Network& network, std::size_t index) {
    const FlowInfo f = network.Flow(index % network.flow_count());
    const HostInfo src = network.Host(f.ip_version, f.src_host);
    const HostInfo dst = network.Host(f.ip_version, f.dst_host);
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    // Writes the eleven location cells; it runs once for the source and once for the destination,
    // matching the SRC_ and DST_ runs in the header.
    auto geo = [&](const HostInfo& h) {
        const Place& p = *h.place;
        Cell(line, h.internal ? h.network->description : p.organization);
        Cell(line, p.isp_as);
        Cell(line, p.country);
        Cell(line, p.region);
        Cell(line, p.region_name);
        Cell(line, p.city);
        Cell(line, p.postal);
        Cell(line, Coordinate(p.longitude));
        Cell(line, Coordinate(p.latitude));
        Cell(line, p.area_code);
        Cell(line, p.timezone);
    };
    const bool process = (f.tags & (kTagProcess | kTagAgent)) != 0;
    const bool http = (f.tags & kTagHttp) != 0;
    // The inbound half is rounded down and the outbound cells take the rest, so the two always add
    // up to the total: 7 packets split into 3 and 4.
    const std::uint64_t in_packets = f.packets / 2, in_bytes = f.bytes / 2;
    Cell(line, n(f.id + index / network.flow_count() * network.flow_count()));
    Cell(line, n(static_cast<std::uint64_t>(f.ip_version)));
    Cell(line, f.exporter->address);
    Cell(line, BrickTime(f.last_ms / 1000 + 1));
    // Some servers leave the sequence empty; readers take 0.
    Cell(line, index % 13 == 7 ? "" : n(10000 + index));
    Cell(line, f.protocol == 6    ? "TCP"
               : f.protocol == 17 ? "UDP"
               : f.protocol == 1  ? "ICMP"
               : f.protocol == 58 ? "ICMPv6"
                                  : std::to_string(f.protocol));
    Cell(line, BrickTime(f.first_ms / 1000));
    Cell(line, BrickTime(f.last_ms / 1000));
    Cell(line, n(f.bytes));
    Cell(line, n(f.packets));
    Cell(line, n(static_cast<std::uint64_t>(f.tos)));
    Cell(line, n(f.tcp_flags));
    Cell(line, FileDirectionName(FileDirectionCode(f.direction)));
    Cell(line, f.service->npar);
    Cell(line, kFileCategoryNames[FileCategoryCode(f.category)]);
    Cell(line, n(static_cast<std::uint64_t>(f.src_port)));
    Cell(line, n(static_cast<std::uint64_t>(f.dst_port)));
    Cell(line, f.src);
    Cell(line, f.dst);
    Cell(line, (f.tags & kTagTor) != 0 ? "TOR exit node" : "");
    Cell(line, (f.tags & kTagRisky) != 0 ? "Block-IRC" : "");
    geo(src);
    geo(dst);
    Cell(line, src.fqdn);
    Cell(line, dst.fqdn);
    Cell(line, (f.tags & kTagUser) != 0 ? "jdoe" : "");
    Cell(line, n(src.threat_index));
    Cell(line, f.ip_version == 4 ? "10.250.0.254" : "2001:db8:200::fe");
    Cell(line, n(src.place->asn));
    Cell(line, n(dst.place->asn));
    Cell(line, n(f.src_internal ? 10 : 0));
    Cell(line, n(f.dst_internal ? 20 : 0));
    Cell(line, f.exporter->nbar ? f.service->npar : "");
    Cell(line, "64");
    Cell(line, n(1 + f.hash % 24));
    // Dividing by 24 first uses another part of the hash than the inbound interface does. A hash
    // of 53 gives 1 + 5 = 6 inbound and 1 + 2 = 3 outbound.
    Cell(line, n(1 + f.hash / 24 % 24));
    Cell(line, process ? "Linux" : "");
    Cell(line, process ? "firefox" : "");
    // Process ids run from 4000 to 7999; a flow without process data gets 0 so that the cell still
    // holds a number.
    Cell(line, process ? n(4000 + f.hash % 4000) : "0");
    // The comma and the quotes inside this text make Cell quote it, so flow bricks with process
    // data cover escaped cells too.
    Cell(line, process ? "firefox --new-window \"https://example.com/a,b\"" : "");
    Cell(line, (f.tags & kTagDns) != 0 ? "www.example.com" : "");
    Cell(line, http ? "http://" + (dst.fqdn.empty() ? f.dst : dst.fqdn) + "/index.html" : "");
    Cell(line, http ? "200" : "");
    Cell(line, http ? "Mozilla/5.0 (X11; Linux x86_64)" : "");
    Cell(line, PrefixText(src, f.src_internal));
    Cell(line, PrefixText(dst, f.dst_internal));
    Cell(line, ZoneOf(src, f.src_internal));
    // The multicast tag wins over the zone of the destination host.
    Cell(line, (f.tags & kTagMulticast) != 0 ? "MULTICAST" : ZoneOf(dst, f.dst_internal));
    Cell(line, (f.tags & kTagAnomaly) != 0 ? "True" : "False");
    Cell(line, f.protocol == 6 ? "True" : "False");
    Cell(line, n(in_packets));
    Cell(line, n(f.packets - in_packets));
    Cell(line, n(in_bytes));
    Cell(line, n(f.bytes - in_bytes));
}

// Writes one row of any brick other than flow. The generator is seeded from the network seed and
// the row index, so a row's random choices do not depend on the rows before it. They do depend on
// the order of the draws: inserting one changes the values drawn after it in that row.
void HostRow(std::string& line, const Network& network, BrickKind kind, std::size_t index) {
    Rng rng(Mix(network.seed(), 0xb71c, index));
    // Picks a host index that is a multiple of four. The division rounds up so that the last such
    // host can be chosen: 10 hosts give (10 + 3) / 4 = 3 choices, namely 0, 4 and 8.
    const HostInfo host = network.Host(4, 4 * rng.Below((network.host_count() + 3) / 4));
    // Skips host 0, so the network needs at least two IPv4 hosts here.
    const HostInfo peer = network.Host(4, 1 + rng.Below(network.host_count() - 1));
    const std::string name = host.fqdn;
    // Rows carry times within the hour before the network's current time, in no particular order.
    const std::string when = BrickTime(network.now() - static_cast<std::int64_t>(rng.Below(3600)));
    const bool windows = rng.Chance(40);
    switch (kind) {
        case BrickKind::kDns:
        case BrickKind::kHttp:
            Cell(line, when);
            Cell(line, name);
            Cell(line, windows ? "Windows" : "Linux");
            Cell(line, host.address);
            Cell(line, kind == BrickKind::kDns ? "10.2.0.53" : peer.address);
            // A DNS row shows the name asked for, an HTTP row a full address whose query holds a
            // comma and quotes, so that Cell has to escape it.
            Cell(line, kind == BrickKind::kDns
                           ? (peer.fqdn.empty() ? "unknown.example.org" : peer.fqdn)
                           : "https://" + (peer.fqdn.empty() ? peer.address : peer.fqdn) +
                                 "/search?q=a,b&x=\"y\"");
            break;
        case BrickKind::kSocket:
            Cell(line, when);
            Cell(line, name);
            Cell(line, "AF_INET");
            Cell(line, rng.Chance(70) ? "SOCK_STREAM" : "SOCK_DGRAM");
            Cell(line, rng.Chance(60) ? "ESTABLISHED" : "LISTEN");
            Cell(line, std::to_string(1000 + rng.Below(30000)));
            Cell(line, host.address);
            Cell(line, std::to_string(1024 + rng.Below(60000)));
            Cell(line, peer.address);
            Cell(line, rng.Chance(50) ? "443" : "22");
            Cell(line, windows ? "C:\\Program Files\\App\\app.exe --flag \"x\""
                               : "/usr/bin/ssh -p 22 admin@host");
            Cell(line, windows ? "CORP\\jdoe" : "jdoe");
            break;
        case BrickKind::kProcess: {
            const std::uint64_t pid = 1000 + rng.Below(30000);
            Cell(line, when);
            Cell(line, name);
            Cell(line, windows ? "explorer.exe" : "python3");
            Cell(line, std::to_string(pid));
            // The parent id stays below the process id and above zero. The smallest subtracted
            // case is 1001 - 1 - 899 = 101, and a process id of exactly 1000 gets parent 1.
            Cell(line, std::to_string(pid > 1000 ? pid - 1 - rng.Below(900) : 1));
            Cell(line, windows ? "explorer.exe /e,\"C:\\Users\"" : "python3 -c \"print('a,b')\"");
            Cell(line, windows ? "C:\\Users\\jdoe" : "/home/jdoe");
            Cell(line, windows ? "C:\\Windows\\explorer.exe" : "/usr/bin/python3");
            Cell(line, std::to_string(rng.Below(100)) + "." + std::to_string(rng.Below(10)));
            Cell(line, "jdoe");
            break;
        }
        // Notify rows end up here, since Brick sends flow rows to FlowRow. The event id counts up
        // from 70000 with the row index.
        default: {
            static constexpr std::string_view kLevels[] = {"info", "warning", "critical", "error"};
            Cell(line, std::to_string(70000 + index));
            Cell(line, when);
            Cell(line, kLevels[rng.Below(4)]);
            Cell(line, kCategoryCapitalised[rng.Below(19)]);
            Cell(line, rng.Chance(50) ? "NBA" : "Exporter");
            Cell(line, "Unusual traffic from " + host.address + ", \"" + name + "\"");
        }
    }
}

// Two cells, where even the narrowest brick has six columns, so the row fails on its cell count.
std::string ShortRow(const Network& network, BrickKind kind) {
    std::string line;
    Cell(line, kind == BrickKind::kFlow ? "1" : BrickTime(network.now()));
    Cell(line, "truncated");
    return line;
}

// ---------------------------------------------------------------------------------------
// Command line

struct GeneratorArgs {
    // Keeps every value of a repeated option in order, as --edge and --bad-row need.
    std::map<std::string, std::vector<std::string>> values;
    std::string error;
    // The last value wins when an option that takes one value is repeated. back() is valid because
    // ParseArgs creates a list only to add a value to it. The pointer refers into the map and
    // lasts as long as these arguments do.
    const std::string* Last(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : &found->second.back();
    }
};

// Reads name and value pairs, starting at 1 because args[0] is the command. It stops at the first
// word without a leading "--" and at an option with nothing after it: in "--rows 5 --seed" the
// error names --seed.
GeneratorArgs ParseArgs(std::span<const std::string> args) {
    GeneratorArgs parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args[i].starts_with("--") || i + 1 >= args.size()) {
            parsed.error = "bad argument: " + args[i];
            return parsed;
        }
        parsed.values[args[i].substr(2)].push_back(args[i + 1]);
        // Steps over the value just stored, so a value that itself starts with "--" is not taken
        // for an option.
        ++i;
    }
    return parsed;
}

// An absent option counts as success and leaves the caller's default. A given one must be a number
// to its last character, so "12x", an empty text and a number too large for T fail. A failed call
// may already have changed the value, so the caller must not go on with it.
template <typename T>
bool NumberArg(const GeneratorArgs& args, const std::string& name, T& value) {
    const std::string* text = args.Last(name);
    if (text == nullptr) {
        return true;
    }
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc() && end == text->data() + text->size();
}

// A failed open or write leaves the stream in a failed state. Testing after the flush also catches
// errors that show up only when buffered bytes reach the file.
bool WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Returns 64 lower-case digits, two for each of the 32 digest bytes, high half first.
std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

int GenerateFlowFile(const GeneratorArgs& args, std::ostream& out, std::ostream& err) {
    const std::string* format_name = args.Last("format");
    const std::string* path = args.Last("out");
    std::size_t records = 10;
    std::uint64_t seed = 1;
    unsigned version = 1;
    const auto format = format_name ? FlowFileFormatNamed(*format_name) : std::nullopt;
    // The version has to fit the single header byte, hence the limit of 255.
    if (!format || path == nullptr || !NumberArg(args, "records", records) ||
        !NumberArg(args, "seed", seed) || !NumberArg(args, "version", version) || version > 255) {
        err << "usage: orvane-sim gen-flowfile --format DEMO|COMPACT|ANALYTIC|FULL --out FILE\n"
               "       [--records N] [--seed N] [--version V] [--edge "
               "quotes|time0|time-high|flowid-high]...\n";
        return 1;
    }
    // Repeated --edge options are read in order, and the n-th one shapes the n-th record. Those
    // beyond the record count have no effect. Names are checked before the file is opened, so a
    // wrong one does not truncate an existing file.
    std::vector<FlowEdge> edges;
    if (const auto found = args.values.find("edge"); found != args.values.end()) {
        for (const auto& name : found->second) {
            const auto edge = FlowEdgeNamed(name);
            if (!edge) {
                err << "orvane-sim: unknown edge value kind: " << name << '\n';
                return 1;
            }
            edges.push_back(*edge);
        }
    }
    // At least one flow is requested even for zero records; the result is then a file with just
    // its header.
    const Network network(NetworkSize{seed, 0, std::max<std::size_t>(records, 1)});
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    // Four bytes come before the first record; the last two are the numeric value of the format
    // and the version from the command line.
    const char header[4] = {0x4B, 0x57, static_cast<char>(*format), static_cast<char>(version)};
    file.write(header, 4);
    for (std::size_t i = 0; i < records; ++i) {
        const auto edge = i < edges.size() ? std::optional(edges[i]) : std::nullopt;
        const std::string record = FlowFileRecord(network, *format, i, edge);
        file.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    // One check after the loop is enough, because a stream that failed on opening or on an earlier
    // write stays failed.
    if (!file.flush()) {
        err << "orvane-sim: cannot write " << *path << '\n';
        return 2;
    }
    out << *path << ": " << records << " records of " << RecordSize(*format) << " bytes\n";
    return 0;
}

int GenerateBrick(const GeneratorArgs& args, std::ostream& out, std::ostream& err) {
    const std::string* word = args.Last("kind");
    const std::string* path = args.Last("out");
    const std::string* dir = args.Last("dir");
    std::size_t rows = 100;
    std::uint64_t seed = 1;
    const auto kind = word ? BrickKindNamed(*word) : std::nullopt;
    // Comparing the two null tests is true when both or neither of --out and --dir are given, so
    // exactly one of them is accepted.
    if (!kind || (path == nullptr) == (dir == nullptr) || !NumberArg(args, "rows", rows) ||
        !NumberArg(args, "seed", seed)) {
        err << "usage: orvane-sim gen-brick --kind flow|notify|dns|http|socket|process\n"
               "       (--out FILE | --dir DIR) [--rows N] [--seed N] [--bad-row "
               "date|real|short]...\n"
               "       [--sha256 yes]\n";
        return 1;
    }
    std::vector<BadRow> bad_rows;
    if (const auto found = args.values.find("bad-row"); found != args.values.end()) {
        for (const auto& name : found->second) {
            const auto bad = BadRowNamed(name);
            if (!bad) {
                err << "orvane-sim: unknown bad row kind: " << name << '\n';
                return 1;
            }
            bad_rows.push_back(*bad);
        }
    }
    const Network network(NetworkSize{seed, 0, std::max<std::size_t>(rows, 1)});
    const auto text = Brick(network, *kind, rows, bad_rows);
    // Brick returns no text when a "real" bad row falls on a kind other than flow. Nothing has
    // been written at this point.
    if (!text) {
        err << "orvane-sim: a " << *word << " brick has no real column to spoil\n";
        return 1;
    }
    // Named like the server's exports: the kind word in the name, ".csv" at the end.
    const std::string target = path != nullptr
                                   ? *path
                                   : *dir + "/orvane_" + std::string(BrickWord(*kind)) + "_" +
                                         std::to_string(seed) + "_" + std::to_string(rows) + ".csv";
    // With --dir, the name is built from kind, seed and row count: a flow brick with the defaults
    // becomes orvane_flow_1_100.csv in that directory.
    if (!WriteFile(target, *text)) {
        err << "orvane-sim: cannot write " << target << '\n';
        return 2;
    }
    if (const std::string* sha = args.Last("sha256"); sha != nullptr && *sha == "yes") {
        // Digest, two spaces and file name form the line that sha256sum can check; the name is the
        // target path as written here.
        WriteFile(target + ".sha256", Sha256Hex(*text) + "  " + target + "\n");
    }
    out << target << '\n';
    return 0;
}

}  // namespace

// These sizes must agree with the buffers of the record writers. The DEMO size is 8192 + 216 +
// 8192 = 16600, a COMPACT record between two fillers.
std::size_t RecordSize(FlowFileFormat format) {
    switch (format) {
        case FlowFileFormat::kDemo:
            return 16600;
        case FlowFileFormat::kCompact:
            return 216;
        case FlowFileFormat::kAnalytic:
            return 480;
        case FlowFileFormat::kFull:
            return 3360;
    }
    return 0;
}

// Matches upper-case names exactly; anything else gives no value, which GenerateFlowFile answers
// with its usage text.
std::optional<FlowFileFormat> FlowFileFormatNamed(std::string_view name) {
    if (name == "DEMO")
        return FlowFileFormat::kDemo;
    if (name == "COMPACT")
        return FlowFileFormat::kCompact;
    if (name == "ANALYTIC")
        return FlowFileFormat::kAnalytic;
    if (name == "FULL")
        return FlowFileFormat::kFull;
    return std::nullopt;
}

std::optional<FlowEdge> FlowEdgeNamed(std::string_view name) {
    if (name == "quotes")
        return FlowEdge::kQuotes;
    if (name == "time0")
        return FlowEdge::kTimeZero;
    if (name == "time-high")
        return FlowEdge::kTimeHigh;
    if (name == "flowid-high")
        return FlowEdge::kFlowIdHigh;
    return std::nullopt;
}

std::uint8_t FileCategoryCode(int category) {
    // Category indexes follow the capitalised names; the file codes order them differently
    // (and code 15, Gaming's slot, names no category).
    static constexpr std::uint8_t kCodes[19] = {0,  3,  2,  1,  4,  5,  6,  7,  8, 9,
                                                10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Only indexes 1 and 3 change places: 1 becomes code 3, WEB, and 3 becomes code 1, VPN. An
    // index outside the table gives 0, UNCLASSIFIED.
    return category >= 0 && category < 19 ? kCodes[category] : 0;
}

// Turns the network's direction index into a code with a single bit set. Index 0 becomes 8, which
// FileDirectionName shows as INTERNAL_TO_INTERNAL; index 7 and anything out of range become 0.
std::uint8_t FileDirectionCode(int direction) {
    static constexpr std::uint8_t kCodes[8] = {8, 2, 1, 4, 16, 32, 64, 0};
    return direction >= 0 && direction < 8 ? kCodes[direction] : 0;
}

// Builds the record at an index without file state, so records can be made in any order. A format
// outside the four cases gives an empty string, in line with the 0 from RecordSize.
std::string FlowFileRecord(const Network& network, FlowFileFormat format, std::size_t index,
                           std::optional<FlowEdge> edge) {
    const FileFlow flow = MakeFileFlow(network, index, edge);
    switch (format) {
        case FlowFileFormat::kCompact:
            return CompactRecord(flow);
        case FlowFileFormat::kAnalytic:
            return AnalyticRecord(flow);
        case FlowFileFormat::kFull:
            return FullRecord(flow);
        case FlowFileFormat::kDemo: {
            // 8192 bytes of filler, the COMPACT record, 8192 bytes of filler.
            std::string record(8192, '\xA5');
            record += CompactRecord(flow);
            record.append(8192, '\x5A');
            return record;
        }
    }
    return {};
}

std::optional<BrickKind> BrickKindNamed(std::string_view word) {
    for (const auto& definition : kBricks) {
        if (definition.word == word) {
            return definition.kind;
        }
    }
    return std::nullopt;
}

std::string_view BrickWord(BrickKind kind) {
    return SpecOf(kind).word;
}

std::optional<BadRow> BadRowNamed(std::string_view name) {
    if (name == "date")
        return BadRow::kDate;
    if (name == "real")
        return BadRow::kReal;
    if (name == "short")
        return BadRow::kShort;
    return std::nullopt;
}

// Rearranges the ISO text into DD/MM/YYYY HH:MM:SS. The cut at 10 keeps the space before the time,
// so none is added.
std::string BrickTime(std::int64_t epoch_seconds) {
    const std::string iso = FormatTime(epoch_seconds);  // YYYY-MM-DD HH:MM:SS
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + iso.substr(10);
}

// Builds the header and the rows as one text. Each row is first made whole, then spoiled if its
// turn has come, so a bad row differs from a good one just where intended. It gives no value as
// soon as a kReal row is due in a brick other than flow.
std::optional<std::string> Brick(const Network& network, BrickKind kind, std::size_t rows,
                                 std::span<const BadRow> bad_rows) {
    const BrickSpec& definition = SpecOf(kind);
    std::string text;
    for (const auto& column : definition.columns) {
        Cell(text, column);
    }
    text += '\n';
    for (std::size_t i = 0; i < rows; ++i) {
        std::string line;
        // Bad rows replace consecutive rows from the middle of the brick.
        const std::size_t middle = rows / 2;
        // The first test also protects the unsigned subtraction from wrapping. With 10 rows and 3
        // bad ones, rows 5, 6 and 7 are replaced; entries that would run past the last row are
        // left out.
        const bool is_bad = i >= middle && i - middle < bad_rows.size();
        if (kind == BrickKind::kFlow) {
            FlowRow(line, network, i);
        } else {
            HostRow(line, network, kind, i);
        }
        if (is_bad) {
            const BadRow bad = bad_rows[i - middle];
            if (bad == BadRow::kShort) {
                line = ShortRow(network, kind);
            } else if (bad == BadRow::kDate) {
                // The first date-time cell written the ISO way the pump must refuse.
                const std::size_t column = kind == BrickKind::kFlow     ? 3
                                           : kind == BrickKind::kNotify ? 1
                                                                        : 0;
                std::size_t start = 0;
                // Counting plain commas is enough here because the cells before the date hold no
                // quoted commas: an id, a version and an address for flow, an event id for notify,
                // and none for the rest.
                for (std::size_t c = 0; c < column; ++c) {
                    start = line.find(',', start) + 1;
                }
                const std::size_t end = line.find(',', start);
                line.replace(start, end - start, FormatTime(network.now()));
            } else {
                if (kind != BrickKind::kFlow) {
                    return std::nullopt;
                }
                // SRC_LONGITUDE (column 29) emptied: a real cell must hold a number.
                std::string rebuilt;
                std::size_t start = 0;
                std::size_t column = 0;
                bool in_quotes = false;
                // Splits the line again at commas outside quotes. It runs one step past the end so
                // that the last cell, which no comma follows, is copied as well.
                for (std::size_t p = 0; p <= line.size(); ++p) {
                    const bool end = p == line.size();
                    if (!end && line[p] == '"') {
                        // A doubled quote inside a cell flips the flag twice and so leaves it as
                        // it was.
                        in_quotes = !in_quotes;
                    }
                    if (end || (line[p] == ',' && !in_quotes)) {
                        if (column > 0) {
                            rebuilt += ',';
                        }
                        // Counting from zero, the longitude is cell 28. The other cells are copied
                        // with their quotes, so they need no new escaping.
                        rebuilt += column == 28 ? std::string() : line.substr(start, p - start);
                        ++column;
                        start = p + 1;
                    }
                }
                line = rebuilt;
            }
        }
        text += line;
        text += '\n';
    }
    return text;
}

bool IsGeneratorCommand(std::string_view command) {
    return command == "gen-flowfile" || command == "gen-brick";
}

// args must hold at least the command. Every command other than gen-flowfile runs the brick
// generator, so callers should ask IsGeneratorCommand first.
int RunGenerator(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    const GeneratorArgs parsed = ParseArgs(args);
    if (!parsed.error.empty()) {
        err << "orvane-sim: " << parsed.error << '\n';
        return 1;
    }
    return args[0] == "gen-flowfile" ? GenerateFlowFile(parsed, out, err)
                                     : GenerateBrick(parsed, out, err);
}

}  // namespace orvane::sim
