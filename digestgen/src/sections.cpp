/*
 * Produces the numbered sections of the report, each as an HTML page plus at least one CSV file.
 * Sections 01 to 04 come from server replies through RunServerSections, which turns records into
 * sorted tables and stops at the first failure. The other sections are QuerySection entries:
 * SectionQuery builds the SQL, and RunQuerySection streams the rows into the CSV and keeps the
 * first ones for the page. Tables start with raw values; size texts, joined columns and friendlier
 * headings are made for the page. The links to written pages go back to the caller.
 */
#include "sections.h"

#include <orvanenet/format.h>
#include <orvanenet/records.h>
#include <orvanenet/requests.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "console.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

// FlowView finds these columns by name, and the names the server returns become the CSV header. A
// column added here also belongs in kFlowTail, or rows alike in all the others would come in no
// fixed order.
constexpr std::string_view kFlowSelect =
    "SELECT FLOW_DATE_RECEIVED, IP_Version, IP_SRC_FLOWEXPORTER, IP_PROTOCOL, "
    "FLOW_BYTE_DELTA_COUNT, FLOW_PACKET_DELTA_COUNT, IP_FLOW_DIRECTION, NPAR, CATEGORY, "
    "SRC_ADDRESS, SRC_PORT, DST_ADDRESS, DST_PORT, srcPrefix, dstPrefix";
// Rows of the same time are ordered by the other columns shown: which rows make the top 50, and
// their order, must not depend on how the server (or the shards of a cluster) hold them.
constexpr std::string_view kFlowTail =
    "ORDER BY FLOW_DATE_RECEIVED DESC, IP_Version, IP_SRC_FLOWEXPORTER, IP_PROTOCOL, "
    "FLOW_BYTE_DELTA_COUNT, FLOW_PACKET_DELTA_COUNT, IP_FLOW_DIRECTION, NPAR, CATEGORY, "
    "SRC_ADDRESS, SRC_PORT, DST_ADDRESS, DST_PORT, srcPrefix, dstPrefix";
constexpr std::string_view kEventSelect = "SELECT TIMESTAMP, LEVEL, CATEGORY, SOURCE, MESSAGE";
constexpr std::string_view kEventTail = "ORDER BY TIMESTAMP DESC, LEVEL, CATEGORY, SOURCE, MESSAGE";

// Unlike the flow lists below, this one sums traffic and is ordered by volume, so its first rows
// are the heaviest and not the latest. FLOW_DATE_RECEIVED serves only to limit the window and is
// not shown. The byte sum is named Bytes in the SQL, which is one of the two names FlowView
// converts to size text.
constexpr QuerySection kOutOfMatrix{
    "05",
    RowKind::Flows,
    "SELECT IP_Version, IP_SRC_FLOWEXPORTER, IP_PROTOCOL, IP_FLOW_DIRECTION, NPAR, CATEGORY, "
    "SRC_ADDRESS, DST_ADDRESS, srcPrefix, dstPrefix, sum(FLOW_BYTE_DELTA_COUNT) AS Bytes, "
    "sum(FLOW_PACKET_DELTA_COUNT) AS Packets",
    "FLOW_DATE_RECEIVED",
    "position(outOfMatrix, 'True') > 0",
    "GROUP BY NPAR, IP_Version, IP_SRC_FLOWEXPORTER, IP_PROTOCOL, FLOW_PACKET_DELTA_COUNT, "
    "IP_FLOW_DIRECTION, CATEGORY, SRC_ADDRESS, DST_ADDRESS, srcPrefix, dstPrefix "
    "ORDER BY Bytes DESC, Packets, IP_Version, IP_SRC_FLOWEXPORTER, IP_PROTOCOL, "
    "IP_FLOW_DIRECTION, NPAR, CATEGORY, SRC_ADDRESS, DST_ADDRESS, srcPrefix, dstPrefix",
    "-oom.html",
    "-oom-top.html",
    "Out of Matrix Flows",
    "oom",
    "Comment_OOM"};

// Fills in what the plain flow lists share: row kind, columns, time column and order. An entry
// gives only its number, condition, page words, title, CSV name and commentary key.
#define FLOWS(order, condition, word, top_word, title, csv, key)                              \
    QuerySection {                                                                            \
        order, RowKind::Flows, kFlowSelect, "FLOW_DATE_RECEIVED", condition, kFlowTail, word, \
            top_word, title, csv, key                                                         \
    }
#define EVENTS(order, condition, word, top_word, title, csv, key)                                 \
    QuerySection {                                                                                \
        order, RowKind::Events, kEventSelect, "TIMESTAMP", condition, kEventTail, word, top_word, \
            title, csv, key                                                                       \
    }
// A string literal, joined at compile time to the one before it, which must therefore end in AND
// and a space.
#define INTERNET "position(IP_FLOW_DIRECTION, 'INTERNET') > 0"
// position gives 0 when the word is absent and otherwise its place counted from 1, so these are
// substring tests. POLICY("DNS") matches events whose LEVEL holds POLICY and whose MESSAGE holds
// DNS.
#define POLICY(word) "position(LEVEL, 'POLICY') > 0 AND position(MESSAGE, '" word "') > 0"

// The numbers 11 to 28 start the page names and so set their order. In entries 11 to 24 both page
// words are the same, so the page keeps its name however many rows there are; from 25 on a cut
// list goes to a -top page. The search is case-sensitive, so 'overt' in entry 13 finds both Covert
// and covert. The count 18 must follow the list: too small does not compile, too large leaves
// empty sections at the end.
const std::array<QuerySection, 18> kSecurity = {{
    FLOWS("11", "position(XINFO, 'TOR') > 0 AND " INTERNET, "-tor.html", "-tor.html",
          "Possible TOR Connections", "tor", "Comment_TOR"),
    FLOWS("12", "position(CATEGORY, 'P2P') > 0 AND FLOW_PACKET_DELTA_COUNT > 10 AND " INTERNET,
          "-p2p.html", "-p2p.html", "Possible P2P Connections", "p2p", "Comment_P2P"),
    EVENTS("13", "position(MESSAGE, 'overt') > 0", "-covert.html", "-covert.html",
           "Possible Covert Channels", "covert-channels", "Comment_CovertChan"),
    FLOWS("14", "position(NPAR, 'VERTICAL') > 0", "-scans-vertical.html", "-scans-vertical.html",
          "VERTICAL SCANS", "scans-vertical", "Comment_VScan"),
    EVENTS("15", "position(MESSAGE, 'HORIZONTAL') > 0", "-scans-horizontal.html",
           "-scans-horizontal.html", "HORIZONTAL SCANS", "scans-horizontal", "Comment_HScan"),
    EVENTS("16", POLICY("DNS"), "-policy-dns.html", "-policy-dns.html", "DNS POLICY VIOLATIONS",
           "policy-dns", "Comment_DNS"),
    EVENTS("17", POLICY("NTP"), "-policy-ntp.html", "-policy-ntp.html", "NTP POLICY VIOLATIONS",
           "policy-ntp", "Comment_NTP"),
    EVENTS("18", POLICY("BGP"), "-policy-bgp.html", "-policy-bgp.html", "BGP POLICY VIOLATIONS",
           "policy-bgp", "Comment_BGP"),
    EVENTS("19", POLICY("SNMP"), "-policy-snmp.html", "-policy-snmp.html", "SNMP POLICY VIOLATIONS",
           "policy-snmp", "Comment_SNMP"),
    EVENTS("20", POLICY("VPN"), "-policy-vpn.html", "-policy-vpn.html", "VPN POLICY VIOLATIONS",
           "policy-vpn", "Comment_VPN"),
    EVENTS("21", POLICY("TUNNEL"), "-policy-tunnel.html", "-policy-tunnel.html",
           "TUNNEL POLICY VIOLATIONS", "policy-tunnel", "Comment_Tunnel"),
    EVENTS("22", POLICY("SDN"), "-policy-sdn-controllers.html", "-policy-sdn-controllers.html",
           "SDN/CONTROLLER POLICY VIOLATIONS", "sdn-controller", "Comment_SDN"),
    EVENTS("23", POLICY("VTEP"), "-policy-sdn-vtep.html", "-policy-sdn-vtep.html",
           "SDN/VTEP POLICY VIOLATIONS", "sdn-vtep", "Comment_VTEP"),
    EVENTS("24", "position(LEVEL, 'ALERT') > 0 AND position(MESSAGE, 'BOGON') > 0", "-bogons.html",
           "-bogons.html", "BOGON NETWORKS", "bogons", "Comment_Bogon"),
    EVENTS("25", "position(LEVEL, 'WARNING') > 0 AND position(MESSAGE, 'BLACKLISTED') > 0",
           "-blacklisted.html", "-blacklisted-top.html", "BAD IP ADDRESS/NETWORKS", "badip",
           "Comment_BlackListed"),
    FLOWS("26", "position(NPAR, 'cryptocurrency') > 0 AND " INTERNET, "-cryptocurrencies.html",
          "-cryptocurrencies-top.html", "Possible CryptoCurrencies Connections", "cryptocurrencies",
          "Comment_Cryptocurrencies"),
    FLOWS("27", "RISK_INDEX > 10 AND " INTERNET, "-high-risk.html", "-high-risk-top.html",
          "High Risk Index to/from INTERNET", "highrisk", "Comment_HighRisk"),
    FLOWS("28", "position(CATEGORY, 'SOCIAL') > 0 AND " INTERNET, "-social.html",
          "-social-top.html", "Possible Social Network Connections", "social", "Comment_Social"),
}};

#undef FLOWS
#undef EVENTS
#undef INTERNET
#undef POLICY

std::string TopTitle(std::string_view title) {
    return std::string(title) + " (TOP " + std::to_string(kReportLimit) + ")";
}

std::string PageName(std::string_view order, std::string_view word) {
    return std::string(order) + std::string(word);
}

// The .csv ending is also what the check of an old report directory demands of the files in there.
fs::path CsvPath(const ReportContext& context, std::string_view name) {
    return context.page.dir / kCsvDirName / (std::string(name) + ".csv");
}

void WriteSectionPage(const ReportContext& context, std::string_view page, std::string_view title,
                      std::string_view comment_key, const Table& table) {
    WritePage(context.page, page, title, Comment(comment_key, context.page.italian),
              DataTableHtml(table, context.page.italian));
}

// The whole text must be a number: 120 gives 120, while an empty text, 12x or a value too large
// for 64 bits gives INT64_MIN and so lands at the end of a descending sort.
std::int64_t SortNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : INT64_MIN;
}

// Rows ordered by a numeric column, highest first; ties keep their order.
void SortByNumberDescending(Table& table, std::size_t column) {
    // Compared as numbers: as text, 9 would rank above 10.
    std::stable_sort(table.rows.begin(), table.rows.end(), [&](const Row& a, const Row& b) {
        return SortNumber(a[column]) > SortNumber(b[column]);
    });
}

// Overwrites the numbers, which cannot be sorted by value afterwards; sort first, and write a CSV
// that needs raw values before this call.
void ToSizeText(Table& table, std::size_t column) {
    for (Row& row : table.rows) {
        row[column] = orvanenet::size_format_text(row[column]);
    }
}

Table Head(const Table& table, std::size_t limit) {
    Table head{table.columns, {}};
    const std::size_t n = std::min(limit, table.rows.size());
    head.rows.assign(table.rows.begin(), table.rows.begin() + static_cast<std::ptrdiff_t>(n));
    return head;
}

// Joins column `second` onto column `first` with "/" and drops `second`.
void JoinColumns(Table& table, std::size_t first, std::size_t second) {
    // Both indexes must be valid and different; nothing is checked here. Columns behind second
    // move one place to the left, so indexes found earlier may be stale after the call.
    for (Row& row : table.rows) {
        row[first] += "/" + row[second];
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(second));
    }
    table.columns.erase(table.columns.begin() + static_cast<std::ptrdiff_t>(second));
}

void DropColumn(Table& table, std::string_view name) {
    // ColumnIndex gives the column count for a name it does not find; such a name is passed over.
    const std::size_t at = table.ColumnIndex(name);
    if (at == table.columns.size()) {
        return;
    }
    for (Row& row : table.rows) {
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(at));
    }
    table.columns.erase(table.columns.begin() + static_cast<std::ptrdiff_t>(at));
}

// A session that breaks off (an unresolvable name, a transport error after the handshake) is a
// reply that could not be fetched, like any other failed request.
orvanenet::Reply Fetch(const ReportContext& context,
                       orvanenet::Reply (*request)(const orvanenet::Credentials&,
                                                   const orvanenet::Callbacks&)) {
    orvanenet::Reply reply = request(context.credentials, {});
    if (reply.BrokeOff()) {
        Say(context.out, reply.error()->Message());
    }
    return reply;
}

void Write(const ReportContext& context, const SectionLink& link, std::string_view comment_key,
           const Table& table, std::vector<SectionLink>& links) {
    // The link is added after the page is written, so a write that throws leaves no link to a page
    // that does not exist.
    WriteSectionPage(context, link.page, link.title, comment_key, table);
    links.push_back(link);
}

}  // namespace

const QuerySection& OutOfMatrixSection() {
    return kOutOfMatrix;
}

std::span<const QuerySection> SecuritySections() {
    return kSecurity;
}

StoreTables TablesOf(std::string_view cluster) {
    if (cluster.empty()) {
        return {};
    }
    // A default StoreTables holds the plain table names; with a cluster, both get the suffix of
    // the distributed tables.
    const StoreTables local;
    return {local.flows + std::string(kDistributedSuffix),
            local.events + std::string(kDistributedSuffix)};
}

// Both ends of the window are included. from and to are inserted as they are and must be date-time
// text that toDateTime reads. The condition is added without brackets, so one with OR at its top
// level must bring its own: AND binds tighter, and the window would no longer limit all of it. The
// tail follows the condition, which lets section 05 put its GROUP BY there.
std::string SectionQuery(const QuerySection& section, const StoreTables& tables,
                         std::string_view from, std::string_view to) {
    std::string sql(section.select);
    sql.append(" FROM ").append(section.kind == RowKind::Flows ? tables.flows : tables.events);
    sql.append(" WHERE ").append(section.time_column).append(" >= toDateTime('").append(from);
    sql.append("') AND ").append(section.time_column).append(" <= toDateTime('").append(to);
    sql.append("') AND ").append(section.condition).append(" ").append(section.tail);
    return sql;
}

// One query without a WHERE gives four counts: all rows, rows in the window, out-of-matrix rows,
// and out-of-matrix rows in the window. FiguresFromCounts reads them by position, so the order
// must stay.
std::string FiguresQuery(const StoreTables& tables, std::string_view from, std::string_view to) {
    const std::string window = "FLOW_DATE_RECEIVED >= toDateTime('" + std::string(from) +
                               "') AND FLOW_DATE_RECEIVED <= toDateTime('" + std::string(to) + "')";
    const std::string oom = "position(outOfMatrix, 'True') > 0";
    return "SELECT count(), countIf(" + window + "), countIf(" + oom + "), countIf(" + oom +
           " AND " + window + ") FROM " + tables.flows;
}

// Serves both flow shapes, the plain lists and the sums of section 05, by skipping columns a table
// lacks. Values are changed while the columns still have their database names; the renaming comes
// last, as the lookups before it would otherwise fail. For example, version 4 becomes IPv4 under
// Type, and port 443 ends up as /443 behind the address under Source.
Table FlowView(Table raw) {
    struct Rename {
        std::string_view from, to;
    };
    static constexpr Rename kRenames[] = {
        {"FLOW_DATE_RECEIVED", "Timestamp"},
        {"IP_SRC_FLOWEXPORTER", "Exporter"},
        {"IP_PROTOCOL", "Protocol"},
        {"FLOW_PACKET_DELTA_COUNT", "Packets"},
        {"IP_FLOW_DIRECTION", "Direction"},
        {"FLOW_BYTE_DELTA_COUNT", "Bytes"},
        {"IP_Version", "Type"},
        {"SRC_ADDRESS", "Source"},
        {"DST_ADDRESS", "Destination"},
    };
    const std::size_t version = raw.ColumnIndex("IP_Version");
    if (version < raw.columns.size()) {
        for (Row& row : raw.rows) {
            row[version] = "IPv" + row[version];
        }
    }
    // The plain lists have the first name and section 05 the second, so a table is converted once.
    for (const char* bytes : {"FLOW_BYTE_DELTA_COUNT", "Bytes"}) {
        if (const std::size_t at = raw.ColumnIndex(bytes); at < raw.columns.size()) {
            ToSizeText(raw, at);
        }
    }
    for (const auto& [address, port] :
         {std::pair{"SRC_ADDRESS", "SRC_PORT"}, std::pair{"DST_ADDRESS", "DST_PORT"}}) {
        // Looked up anew in each round, because the first join shifts the columns behind the
        // source port. Section 05 selects no ports, so its addresses stay as they are.
        const std::size_t a = raw.ColumnIndex(address), p = raw.ColumnIndex(port);
        if (a < raw.columns.size() && p < raw.columns.size()) {
            JoinColumns(raw, a, p);
        }
    }
    for (const Rename& rename : kRenames) {
        if (const std::size_t at = raw.ColumnIndex(rename.from); at < raw.columns.size()) {
            raw.columns[at] = rename.to;
        }
    }
    return raw;
}

// Gives the whole table or, at the first bad record, only a message, but no partly filled table.
// An empty record list gives a table without rows, for which the page shows the no-data line.
TableOrError InternalNetworksTable(const orvanenet::Reply& reply) {
    Table table{{"Name", "Zone", "Subnet", "ipVersion", "Description", "Hits", "Bytes"}, {}};
    const orvanenet::RecordList records =
        orvanenet::ReadRecordList(reply, orvanenet::datasets::kInternalNetworks);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (!record) {
            return record.error().Message();
        }
        const auto name = record->Shown("name");
        const auto zone = record->Shown("zone");
        const auto subnet = record->Shown("subnet");
        const auto netmask = record->Number("netmask");
        const auto version = record->Number("ipVersion");
        const auto description = record->Shown("description");
        const auto hits = record->Number("hits");
        const auto bytes = record->Number("bytes");
        // All eight fields are read first; the first pointer that is not null, in this order,
        // decides the message. Past this loop each value is present, so the dereferences below
        // hold.
        for (const orvanenet::RecordError* error :
             {name ? nullptr : &name.error(), zone ? nullptr : &zone.error(),
              subnet ? nullptr : &subnet.error(), netmask ? nullptr : &netmask.error(),
              version ? nullptr : &version.error(), description ? nullptr : &description.error(),
              hits ? nullptr : &hits.error(), bytes ? nullptr : &bytes.error()}) {
            if (error != nullptr) {
                return error->Message();
            }
        }
        table.rows.push_back({*name, *zone, *subnet + "/" + std::to_string(*netmask),
                              std::to_string(*version), *description, std::to_string(*hits),
                              std::to_string(*bytes)});
    }
    // Column 5 is Hits in the header above; a column inserted before it needs a new index.
    SortByNumberDescending(table, 5);
    return table;
}

// Puts the IPv4 exporters first and the IPv6 ones after them, without merging: an address in both
// replies gives two rows. One list drives the header and the cells, so the eleven values line up
// with their names behind the address.
TableOrError ExportersTable(const orvanenet::Reply& v4, const orvanenet::Reply& v6) {
    struct ExporterColumn {
        std::string_view column, field;
    };
    static constexpr ExporterColumn kColumns[] = {
        {"IPV4_Traffic", "IPv4TrafficBytes"},
        {"IPv6_Traffic", "IPv6TrafficBytes"},
        {"IPV4_Packets", "IPv4TrafficPackets"},
        {"IPV6_Packets", "IPv6TrafficPackets"},
        {"Netflow1_Packets", "nf1packets"},
        {"Netflow5_Packets", "nf5packets"},
        {"Netflow9_Packets", "nf9packets"},
        {"IPFIX_Packets", "nf10packets"},
        {"SFlowV5_Packets", "sf5packets"},
        {"AverageFPS", "avgFlowSec"},
        {"AveragePPS", "avgPktSec"},
    };
    Table table{{"Exporter"}, {}};
    for (const ExporterColumn& column : kColumns) {
        table.columns.emplace_back(column.column);
    }
    for (const orvanenet::Reply* reply : {&v4, &v6}) {
        const orvanenet::RecordList records =
            orvanenet::ReadRecordList(*reply, orvanenet::datasets::kExporters);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto record = records.At(i);
            if (!record) {
                return record.error().Message();
            }
            const auto address = record->Shown("exporterAddress");
            if (!address) {
                return address.error().Message();
            }
            Row row{*address};
            for (const ExporterColumn& column : kColumns) {
                // Older servers leave sf5packets out: it counts as 0.
                const auto value = column.field == "sf5packets" ? record->NumberOrZero(column.field)
                                                                : record->Number(column.field);
                if (!value) {
                    return value.error().Message();
                }
                row.push_back(std::to_string(*value));
            }
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

// Unlike in the two tables above, a missing field is no error here but an empty cell; only a
// record that cannot be read ends in a message. Since an empty cell no longer tells whether RULE
// was missing or empty, missing_rule keeps that, with one flag per row.
std::variant<MatrixTable, std::string> FlowMatrixTable(const orvanenet::Reply& reply) {
    struct MatrixColumn {
        std::string_view column, field;
    };
    static constexpr MatrixColumn kColumns[] = {
        {"srcZone", "srcZone"},
        {"dstZone", "dstZone"},
        {"srcSubnet", "srcSubnet"},
        {"srcNetmask", "srcNetmask"},
        {"dstSubnet", "dstSubnet"},
        {"dstNetmask", "dstNetmask"},
        {"srcDescription", "srcDescr"},
        {"dstDescription", "dstDescr"},
        {"FlowDirection", "FlowDirection"},
        {"Protocol", "ipProtocol"},
        {"dstPort", "dstPort"},
        {"NPAR", "NPAR"},
        {"RULE", "RULE"},
        {"hits", "hits"},
        {"bytes", "bytes"},
        {"packets", "packets"},
        {"firstSeen", "FirstSeen"},
        {"lastSeen", "LastSeen"},
        {"trafficCategory", "trafficCategory"},
        {"risklevel", "risklevel"},
        {"risktype", "risktype"},
        {"classification", "classification"},
    };
    // Catches an added or removed column, though not a changed order, and the index used for
    // sorting below depends on both.
    static_assert(std::size(kColumns) == 22);
    struct Entry {
        Row row;
        bool missing_rule;
    };
    std::vector<Entry> entries;
    const orvanenet::RecordList records =
        orvanenet::ReadRecordList(reply, orvanenet::datasets::kFlowMatrix);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (!record) {
            return record.error().Message();
        }
        Entry entry{{}, !record->Field("RULE")};
        for (const MatrixColumn& column : kColumns) {
            // Values as received; a field the entry lacks stays empty.
            const auto value = record->Field(column.field);
            entry.row.push_back(value ? orvanenet::ShownText(*value) : std::string());
        }
        entries.push_back(std::move(entry));
    }
    // The place of hits in kColumns, counted from 0. Entries without a hits value sort to the end.
    const std::size_t hits = 13;
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return SortNumber(a.row[hits]) > SortNumber(b.row[hits]);
    });
    MatrixTable matrix;
    for (const MatrixColumn& column : kColumns) {
        matrix.table.columns.emplace_back(column.column);
    }
    // Row and flag are split only after the sort, so that missing_rule[r] belongs to row r.
    for (Entry& entry : entries) {
        matrix.table.rows.push_back(std::move(entry.row));
        matrix.missing_rule.push_back(entry.missing_rule);
    }
    return matrix;
}

// Head keeps the first rows in place, so the flags still match by index. None appears only on the
// page, as matrix itself is not changed. Three joins and three drops turn the 22 columns into 16;
// a netmask of 8, for example, ends up as /8 behind its subnet.
Table MatrixView(const MatrixTable& matrix, std::size_t limit) {
    Table view = Head(matrix.table, limit);
    const std::size_t rule = view.ColumnIndex("RULE");
    for (std::size_t r = 0; r < view.rows.size(); ++r) {
        if (matrix.missing_rule[r]) {
            view.rows[r][rule] = "None";
        }
    }
    ToSizeText(view, view.ColumnIndex("bytes"));
    // The indexes are looked up for each join, after the previous one has removed a column.
    JoinColumns(view, view.ColumnIndex("srcSubnet"), view.ColumnIndex("srcNetmask"));
    JoinColumns(view, view.ColumnIndex("dstSubnet"), view.ColumnIndex("dstNetmask"));
    JoinColumns(view, view.ColumnIndex("Protocol"), view.ColumnIndex("dstPort"));
    for (const char* dropped : {"risklevel", "risktype", "classification"}) {
        DropColumn(view, dropped);
    }
    return view;
}

// Runs sections 01 to 04 in order and adds their links. A Failure ends it at once with a message
// and a code, 1 for networks and exporters and 2 for the matrix; pages and links from earlier
// sections stay.
std::optional<Failure> RunServerSections(const ReportContext& context,
                                         std::vector<SectionLink>& links) {
    {
        const SectionLink link{PageName("01", "-internal-networks.html"),
                               "Internal Networks usage by hits"};
        Say(context.out, "Processing: " + link.title);
        const orvanenet::Reply reply = Fetch(context, &orvanenet::GetKnownNetworks);
        const TableOrError networks =
            reply ? InternalNetworksTable(reply) : TableOrError(std::string());
        if (!std::holds_alternative<Table>(networks)) {
            return Failure{"Can't retrieve Internal Networks", 1};
        }
        Table table = std::get<Table>(networks);
        // Comes before ToSizeText, so the CSV keeps plain byte counts.
        WriteCsv(CsvPath(context, "internal_networks"), table);
        ToSizeText(table, table.ColumnIndex("Bytes"));
        Write(context, link, "Comment_InternalNetworks", table, links);
    }
    {
        // A session that breaks off ends the report with its own message.
        const orvanenet::Reply v4 = orvanenet::GetExportersV4(context.credentials);
        if (v4.BrokeOff()) {
            return Failure{v4.error()->Message(), 1};
        }
        const orvanenet::Reply v6 = orvanenet::GetExportersV6(context.credentials);
        if (v6.BrokeOff()) {
            return Failure{v6.error()->Message(), 1};
        }
        const TableOrError exporters =
            v4 && v6 ? ExportersTable(v4, v6) : TableOrError(std::string());
        if (!std::holds_alternative<Table>(exporters)) {
            return Failure{"Can't retrieve Flow Exporters", 1};
        }
        Table traffic = std::get<Table>(exporters);
        const std::size_t ipv4 = traffic.ColumnIndex("IPV4_Traffic");
        SortByNumberDescending(traffic, ipv4);

        const SectionLink by_traffic{PageName("02", "-flow-exporters-traffic.html"),
                                     "Flow Exporters usage by IPv4 Traffic"};
        Say(context.out, "Processing: " + by_traffic.title);
        WriteCsv(CsvPath(context, "flow-exporters-traffic"), traffic);
        // Copied while IPV4_Traffic still holds numbers, and already in traffic order.
        Table origin = traffic;
        ToSizeText(traffic, ipv4);
        Write(context, by_traffic, "Comment_ExportersTraffic", traffic, links);

        const SectionLink by_origin{PageName("03", "-flow-exporters-origin.html"),
                                    "Flow Exporters usage by Exporter"};
        Say(context.out, "Processing: " + by_origin.title);
        // Sorts by address as text, so an ending of .10 comes before .2. Rows with the same
        // address keep their traffic order.
        std::stable_sort(origin.rows.begin(), origin.rows.end(),
                         [](const Row& a, const Row& b) { return a[0] < b[0]; });
        ToSizeText(origin, ipv4);
        WriteCsv(CsvPath(context, "flow-exporters"), origin);
        Write(context, by_origin, "Comment_ExportersOrigin", origin, links);
    }
    {
        const orvanenet::Reply reply = Fetch(context, &orvanenet::GetFlowMatrix);
        const auto matrix =
            reply ? FlowMatrixTable(reply) : std::variant<MatrixTable, std::string>(std::string());
        if (!std::holds_alternative<MatrixTable>(matrix)) {
            return Failure{"Couldn't retrieve flow matrix", 2};
        }
        const MatrixTable& entries = std::get<MatrixTable>(matrix);
        // Affects only the title: the page name is the same in both cases, and the CSV gets every
        // entry.
        const bool cut = entries.table.rows.size() > kReportLimit;
        const SectionLink link{PageName("04", "-flowmatrix.html"),
                               cut ? TopTitle("Network Flow Matrix") : "Network Flow Matrix"};
        Say(context.out, "Processing: " + link.title);
        WriteCsv(CsvPath(context, "flowmatrix"), entries.table);
        Write(context, link, "Comment_Matrix", MatrixView(entries, kReportLimit), links);
    }
    return std::nullopt;
}

// Each row goes straight to the CSV and only the first kReportLimit are kept here, so a large
// result does not fill the memory. The ORDER BY of the section makes those the top rows. A result
// without rows still gives a page, with the no-data line. The returned link names the page that
// was written.
SectionOutcome RunQuerySection(const ReportContext& context, const QuerySection& section) {
    Say(context.out, "Processing: " + std::string(section.title));
    CsvWriter csv(CsvPath(context, section.csv_name));
    Table head;
    std::size_t count = 0;
    const auto error = context.db.Select(
        SectionQuery(section, context.tables, context.from, context.to),
        [&](const std::vector<std::string>& columns) {
            head.columns = columns;
            csv.WriteRow(columns);
        },
        [&](const Row& row) {
            csv.WriteRow(row);
            // count also grows for rows that are not kept, so it ends as the total. With a limit
            // of 50, rows 0 to 49 are kept.
            if (count++ < kReportLimit) {
                head.rows.push_back(row);
            }
        });
    if (error) {
        return Failure{"ClickHouse query failed: " + *error, 3};
    }
    csv.Close();
    SectionLink link{PageName(section.order, section.page_word), std::string(section.title)};
    // Exactly kReportLimit rows are a complete list and not a top list; one more gives the extra
    // CSV and the other title.
    if (count > kReportLimit) {
        WriteCsv(
            CsvPath(context, std::string(section.csv_name) + "-top" + std::to_string(kReportLimit)),
            head);
        link = {PageName(section.order, section.top_page_word), TopTitle(section.title)};
    }
    // FlowView comes last because both CSV files take the raw values. For flows, head is given
    // away in this call and must not be used after it.
    WriteSectionPage(context, link.page, link.title, section.comment_key,
                     section.kind == RowKind::Flows ? FlowView(std::move(head)) : head);
    return link;
}

// With 200 rows, 50 of them in the window, and 5 and 1 out of matrix, the ratios are 2.5 and 2. If
// either total is 0 both ratios stay 0, which avoids a division by zero. The conversion to double
// comes before the multiplication, which as integers could overflow.
DatasetFigures ComputeFigures(std::int64_t total, std::int64_t total_window, std::int64_t oom,
                              std::int64_t oom_window) {
    DatasetFigures figures{total, total_window, oom, oom_window, 0, 0};
    if (total != 0 && total_window != 0) {
        figures.ratio = static_cast<double>(oom) * 100 / static_cast<double>(total);
        figures.ratio_window =
            static_cast<double>(oom_window) * 100 / static_cast<double>(total_window);
    }
    return figures;
}

// Refuses whatever is not one row of four whole, non-negative numbers: 12x, -1 and an empty cell
// all give nullopt. The positions follow FiguresQuery.
std::optional<DatasetFigures> FiguresFromCounts(const Table& counts) {
    if (counts.rows.size() != 1 || counts.rows[0].size() != 4) {
        return std::nullopt;
    }
    std::array<std::int64_t, 4> n{};
    for (std::size_t i = 0; i < n.size(); ++i) {
        const std::string& text = counts.rows[0][i];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n[i]);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() || n[i] < 0) {
            return std::nullopt;
        }
    }
    return ComputeFigures(n[0], n[1], n[2], n[3]);
}

}  // namespace digestgen
