/*
 * Prints the traffic of one IP address from an SQLite flow table as a series of text tables. The
 * arguments are checked first, then the database is opened read-only, and one totals query per
 * transport is followed by one peer query per section. Constant tables supply the column names and
 * conditions from which the statements are put together, while the address is bound as a
 * parameter. Tables are written as their queries finish, so a failure can follow output that is
 * already printed.
 */
#include "mkreport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <orvanenet/grid_table.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "sqlite_db.h"

namespace userdb {
namespace {

struct Transport {
    std::string_view label;
    std::string_view filter;  // condition on protocolIdentifier
};
// 6 and 17 are the IP protocol numbers of TCP and UDP. The three filters don't overlap, so a flow
// is counted under one transport at most; a row whose protocolIdentifier is NULL matches none of
// them.
constexpr Transport kTcp{"TCP", "protocolIdentifier = 6"};
constexpr Transport kUdp{"UDP", "protocolIdentifier = 17"};
constexpr Transport kOther{"Other", "protocolIdentifier NOT IN (6, 17)"};
constexpr Transport kTransports[] = {kTcp, kUdp, kOther};

// One table of the report. address_column is compared with the reported address and peer_column is
// shown, so a source section and its destination section swap the two.
struct PeerSection {
    std::string_view title;
    Transport transport;
    std::string_view address_column;  // where the reported address stands
    std::string_view peer_column;
    std::string_view peer_header;
    std::string_view fourth_column;
    std::string_view fourth_header;
};
constexpr PeerSection kPeerSections[] = {
    {"------- Hits as Source TCP TRAFFIC --------------", kTcp, "sourceIPAddress",
     "destinationIPAddress", "destinationIP", "destinationTransportPort", "destinationPort"},
    {"------- Hits as Destination TCP TRAFFIC --------------", kTcp, "destinationIPAddress",
     "sourceIPAddress", "sourceIP", "destinationTransportPort", "destinationPort"},
    {"------- Hits as Source UDP TRAFFIC --------------", kUdp, "sourceIPAddress",
     "destinationIPAddress", "destinationIP", "destinationTransportPort", "destinationPort"},
    {"------- Hits as Destination UDP TRAFFIC --------------", kUdp, "destinationIPAddress",
     "sourceIPAddress", "sourceIP", "destinationTransportPort", "destinationPort"},
    {"------- Hits as Source Other TRAFFIC --------------", kOther, "sourceIPAddress",
     "destinationIPAddress", "destinationIP", "packetDeltaCount", "packets"},
    {"------- Hits as Destination Other TRAFFIC --------------", kOther, "destinationIPAddress",
     "sourceIPAddress", "sourceIP", "packetDeltaCount", "packets"},
};

const std::string kRule(95, '-');

bool IsIpAddress(const std::string& text) {
    // An in6_addr has 16 bytes, enough for either family. Only the result 1 means that the text
    // was parsed.
    in6_addr buffer{};
    return inet_pton(AF_INET, text.c_str(), &buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}

// Quoting lets a table be named like an SQL keyword, but a quote inside the name would end it
// early. PrintReport therefore checks the name with IsPlainIdentifier before a statement is built.
std::string QuotedTable(std::string_view table) {
    return "\"" + std::string(table) + "\"";
}

// ?1 stands twice but is bound once. A flow from the address to itself meets both conditions and
// still counts once. Without matching flows the query yields one row, with NULL sums and a count
// of 0.
std::string TotalsQuery(std::string_view table, const Transport& transport) {
    return "SELECT SUM(packetDeltaCount), SUM(byteDeltaCount), COUNT(*) FROM " +
           QuotedTable(table) + " WHERE " + std::string(transport.filter) +
           " AND (sourceIPAddress = ?1 OR destinationIPAddress = ?1)";
}

// For the first section the condition becomes protocolIdentifier = 6 AND sourceIPAddress = ?1. The
// result has one row per NPAR value, the largest byte sum first.
std::string PeerQuery(std::string_view table, const PeerSection& section) {
    // Columns outside the grouping come from one row of each group, as the
    // engine picks it.
    return "SELECT " + std::string(section.peer_column) + ", protocolIdentifier, " +
           "SUM(byteDeltaCount), " + std::string(section.fourth_column) +
           ", NPAR, IPFlowDirection FROM " + QuotedTable(table) + " WHERE " +
           std::string(section.transport.filter) + " AND " + std::string(section.address_column) +
           " = ?1 GROUP BY NPAR ORDER BY SUM(byteDeltaCount) DESC";
}

// The headers must match the query's columns in number and order: three for totals, six for peers.
// Rows are collected before anything is printed, so a query that fails halfway leaves no partial
// table.
bool PrintQueryTable(std::ostream& out, sqlite3* db, const std::string& sql,
                     std::string_view address, std::span<const std::string> headers) {
    const SqlValue parameters[] = {address};
    std::vector<ResultRow> rows;
    if (SelectRows(db, sql, parameters, rows) != QueryStatus::Done) {
        return false;
    }
    out << orvanenet::FormatGridTable(headers, rows);
    return true;
}

bool PrintReport(std::ostream& out, std::string_view database, std::string_view table,
                 std::string_view address) {
    // Must come before the queries are built, since a table name can't be bound as a parameter and
    // goes into the statement text.
    if (!IsPlainIdentifier(table)) {
        return false;
    }
    // Read-only: a mistyped path must not leave an empty database behind.
    const DatabaseHandle db = OpenDatabase(std::string(database), SQLITE_OPEN_READONLY);
    if (!db) {
        return false;
    }
    for (const Transport& transport : kTransports) {
        const std::string label(transport.label);
        const std::string headers[] = {label + " Total Packets", label + " Total Bytes",
                                       label + " Total Flows"};
        if (!PrintQueryTable(out, db.get(), TotalsQuery(table, transport), address, headers)) {
            return false;
        }
    }
    for (const PeerSection& section : kPeerSections) {
        PrintLine(out, {section.title});
        const std::string headers[] = {
            std::string(section.peer_header),   "protocol", "bytes",
            std::string(section.fourth_header), "NPAR",     "Flow Direction"};
        if (!PrintQueryTable(out, db.get(), PeerQuery(table, section), address, headers)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Compares character ranges, so the result doesn't depend on the locale. The empty check must
// precede front(). "flows_2" passes, "2flows" and "my-flows" don't.
bool IsPlainIdentifier(std::string_view name) {
    const auto is_letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    return !name.empty() && is_letter(name.front()) &&
           std::all_of(name.begin(), name.end(),
                       [&](char c) { return is_letter(c) || is_digit(c); });
}

int RunMakeReport(std::span<const std::string_view> args, std::ostream& out) {
    // The count includes the program name, so three real arguments are expected. The span may even
    // be empty, hence the check before front() is used for the usage line.
    if (args.size() != 4) {
        PrintLine(out, {"Usage: ", args.empty() ? "" : args.front(),
                        " <database> <tablename> <ipaddress>"});
        PrintLine(out, {"<database> is created converting .ovf files to SQL statements with "
                        "ovf-sqlite utility and"});
        PrintLine(out, {"           populating them with sqlite3 < sqlitestatements"});
        return 1;
    }
    const std::string address(args[3]);
    // This only validates the spelling. The address is later bound as typed and not in a
    // normalised form, so "::1" and "0:0:0:0:0:0:0:1" both pass here but are different texts to
    // the query.
    if (!IsIpAddress(address)) {
        PrintLine(out, {address, " is not a valid IPv4 nor IPv6 address"});
        return 2;
    }
    PrintLine(out, {kRule});
    PrintLine(out, {"Network Activity Report for IP: ", address});
    PrintLine(out, {kRule});
    if (!PrintReport(out, args[1], args[2], address)) {
        PrintLine(out, {"Error !"});
        return 1;
    }
    return 0;
}

}  // namespace userdb
