// Commands that fetch datasets and print them: tables, statistics, single
// records and the reachability check.
#include "commands.h"

#include <orvanenet/format.h>
#include <orvanenet/grid_table.h>
#include <orvanenet/pretty_print.h>
#include <orvanenet/record_columns.h>
#include <orvanenet/requests.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

namespace orcli {
namespace {

using orvanenet::GridCell;
using orvanenet::GridRow;
using orvanenet::ListLayout;
using orvanenet::Record;
using orvanenet::RecordError;
using orvanenet::Reply;
namespace datasets = orvanenet::datasets;

// ---------------------------------------------------------------------------
// Column tables

enum class CellKind {
    Shown,    // as received
    Whole,    // a whole number
    Literal,  // the column's `field` text itself
};

// Header and field are views, not copies, so the texts behind them must outlive the column.
struct Column {
    std::string_view header;
    std::string_view field;
    CellKind kind = CellKind::Shown;
    bool per_position = false;  // the field's name is followed by the position number
};

// Short names for the two kinds, used where TableColumns picks one.
constexpr CellKind S = CellKind::Shown;
constexpr CellKind W = CellKind::Whole;

// A record kind's table columns, from its column table; `address` is the
// field of an Address column.
template <typename Output>
std::vector<Column> TableColumns(std::span<const orvanenet::ColumnDef> table, Output output,
                                 std::string_view address = {}) {
    std::vector<Column> columns;
    for (const orvanenet::ColumnDef* column : orvanenet::ColumnsIn(table, output)) {
        using orvanenet::ColumnRead;
        const bool is_address = column->read == ColumnRead::Address;
        // Two questions are asked of the same read mode: whether the value must be a whole number,
        // and whether the field repeats per position. EachFieldWhole answers yes to both, Whole
        // only to the first and EachFieldText only to the second.
        const bool whole =
            column->read == ColumnRead::Whole || column->read == ColumnRead::EachFieldWhole;
        const CellKind kind = whole                                 ? W
                              : column->read == ColumnRead::Literal ? CellKind::Literal
                                                                    : S;
        const bool each_field =
            column->read == ColumnRead::EachFieldText || column->read == ColumnRead::EachFieldWhole;
        // An Address column takes its field name from the caller, which lets one host table serve
        // both IPv4 and IPv6. With the default empty address such a column would look up a field
        // with no name, so tables that have one must pass it.
        columns.push_back({column->header, is_address ? address : column->field, kind, each_field});
    }
    return columns;
}

// These column vectors are built during program start, before main runs. The listings further down
// keep spans over them, so the vectors must stay unchanged and be defined first.
const std::vector<Column> kTemplateColumns =
    TableColumns(orvanenet::TemplateColumnTable(), orvanenet::TemplateOutput::Console);
const std::vector<Column> kExporterColumns =
    TableColumns(orvanenet::ExporterColumnTable(), orvanenet::ExporterOutput::Console);
const std::vector<Column> kFlowColumns =
    TableColumns(orvanenet::FlowColumnTable(), orvanenet::FlowOutput::Console);
// Both host vectors come from the same table and output, and differ only in the field read for the
// address.
const std::vector<Column> kHost4Columns = TableColumns(
    orvanenet::HostColumnTable(), orvanenet::HostOutput::Console, orvanenet::AddressField(4));
const std::vector<Column> kHost6Columns = TableColumns(
    orvanenet::HostColumnTable(), orvanenet::HostOutput::Console, orvanenet::AddressField(6));

// One service table gives three column sets, picked by output, because the TCP, UDP and other
// protocols are printed as separate tables.
const std::vector<Column> kTcpProtocolColumns =
    TableColumns(orvanenet::ServiceColumnTable(), orvanenet::ServiceOutput::ConsoleTcp);
const std::vector<Column> kUdpProtocolColumns =
    TableColumns(orvanenet::ServiceColumnTable(), orvanenet::ServiceOutput::ConsoleUdp);
const std::vector<Column> kOtherProtocolColumns =
    TableColumns(orvanenet::ServiceColumnTable(), orvanenet::ServiceOutput::ConsoleOther);

std::vector<std::string> Headers(std::span<const Column> columns) {
    std::vector<std::string> headers;
    headers.reserve(columns.size());
    // Headers keep the order of the columns, and RowBuilder fills cell c from column c, so both
    // must be given the same column list for values to stand under their titles.
    for (const auto& column : columns) {
        headers.emplace_back(column.header);
    }
    return headers;
}

// Fills one cell from the field's value; the error when it cannot be read.
std::optional<RecordError> FillCell(GridCell& cell, const Record& record, const Column& column,
                                    std::string_view field,
                                    std::optional<simdjson::dom::element> value) {
    // Decided before the value is looked at, since a literal column has no field in the record and
    // its missing value is no error.
    if (column.kind == CellKind::Literal) {
        cell.emplace(column.field);
        return std::nullopt;
    }
    if (!value) {
        // The error names the field argument and not column.field, because for a repeated field
        // the two differ by the position number.
        return record.Missing(field);
    }
    if (column.kind == CellKind::Whole) {
        const auto number = orvanenet::WholeNumber(*value);
        if (!number) {
            return record.NotWhole(field);
        }
        // The number is written out again from its parsed value, so the cell holds plain digits.
        cell.emplace(std::to_string(*number));
    } else if (!value->is_null()) {
        // A null in a Shown column is accepted and leaves the cell without a value. That is
        // different from a field that is absent, which was refused above.
        cell.emplace(orvanenet::ShownText(*value));
    }
    return std::nullopt;
}

// Turns records into table rows by a column table. Fields read once per
// record come from one pass over it; per-position fields are looked up by name.
class RowBuilder {
  public:
    // The lookup is prepared once here and reused for the records that follow. The builder keeps a
    // span over the columns, so they must outlive it.
    RowBuilder(std::span<const Column> columns, std::string_view positions_field)
        : columns_(columns), positions_field_(positions_field), lookup_(PlainFields(columns)) {}

    // Appends the record's rows; the error of the first cell that cannot be read.
    std::optional<RecordError> Append(const Record& record, std::vector<GridRow>& rows) {
        // Both Append forms share Build and differ in where a finished row goes: this one moves it
        // into a vector, the other adds it to a grid table.
        return Build(record, [&](GridRow row) { rows.push_back(std::move(row)); });
    }
    std::optional<RecordError> Append(const Record& record, orvanenet::GridTable& table) {
        return Build(record, [&](const GridRow& row) { table.AddRow(row); });
    }

  private:
    template <typename Emit>
    std::optional<RecordError> Build(const Record& record, Emit&& emit) {
        // Looks up the once-per-record fields together. The values are then taken in the order
        // PlainFields listed them.
        lookup_.Find(record, values_);
        GridRow row(columns_.size());
        // Counts separately from c, because literal and per-position columns have no entry in
        // values_. With the columns Shown, Literal, per-position, Whole, the first uses values_[0]
        // and the fourth values_[1].
        std::size_t plain = 0;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const Column& column = columns_[c];
            if (column.per_position) {
                continue;
            }
            // The counter moves only when a value is really taken. Advancing it for a literal too
            // would shift the later columns onto their neighbours' values.
            const auto value = column.kind == CellKind::Literal ? std::nullopt : values_[plain++];
            if (auto error = FillCell(row[c], record, column, column.field, value)) {
                return error;
            }
        }
        // Without a positions field a readable record gives exactly one row, which
        // RunProtocolStatistics relies on when it takes the front of the result.
        if (positions_field_.empty()) {
            emit(std::move(row));
            return std::nullopt;
        }
        // The number of rows comes from the record itself. A count of zero or less emits no row,
        // though the plain fields have been checked by then.
        const auto positions = record.Number(positions_field_);
        if (!positions) {
            return positions.error();
        }
        for (std::int64_t k = 0; k < *positions; ++k) {
            // Starts from a copy of the plain cells, so the values read once per record are
            // repeated on every position's row.
            GridRow position_row = row;
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                if (!columns_[c].per_position) {
                    continue;
                }
                // Positions count from 0: a column field "x" in a record with a count of 2 is read
                // as "x0" and then "x1".
                const std::string field = std::string(columns_[c].field) + std::to_string(k);
                const auto value = record.Field(field);
                if (auto error = FillCell(position_row[c], record, columns_[c], field,
                                          value ? std::optional(*value) : std::nullopt)) {
                    // Rows of earlier positions have been emitted by now and are not taken back,
                    // so a caller that gets an error must not treat the collected rows as
                    // complete.
                    return error;
                }
            }
            emit(std::move(position_row));
        }
        return std::nullopt;
    }

    static std::vector<std::string_view> PlainFields(std::span<const Column> columns) {
        std::vector<std::string_view> fields;
        for (const auto& column : columns) {
            // This condition must match the columns that Build skips or fills as literals. If the
            // two drift apart, values land in the wrong cells.
            if (!column.per_position && column.kind != CellKind::Literal) {
                fields.push_back(column.field);
            }
        }
        return fields;
    }

    std::span<const Column> columns_;
    std::string_view positions_field_;
    orvanenet::FieldLookup lookup_;
    // A member so that its storage serves record after record. The elements refer to the parsed
    // document of the current record and are not to be used once that document is gone.
    std::vector<std::optional<simdjson::dom::element>> values_;
};

// ---------------------------------------------------------------------------
// Listing commands: progress line, request, count line, one table

struct Fetch {
    // Printed before the request goes out, followed by the server and port.
    std::string_view progress;
    orvanenet::RequestId request;
    // Printed with the number of records once the reply is in, so a listing with two fetches shows
    // two progress lines and two counts.
    std::string_view count_label;
};

// Describes one listing command as data, so that RunListing can serve them all. It owns nothing:
// the fetches and columns are spans over objects defined in this namespace. The fetches share a
// layout and a column set because their rows go into one table.
struct Listing {
    // The first request decides; a later one that fails counts no records.
    std::span<const Fetch> fetches;
    ListLayout layout;
    std::span<const Column> columns;
    // Puts two empty lines between the last count line and the table.
    bool blank_lines_before_table = false;
    std::string_view positions_field = {};  // one row per field position, counted by it
};

constexpr std::string_view kRetrievingData = "Retrieving data from Orvane server";

constexpr Fetch kExporters4Fetch[] = {
    {kRetrievingData, orvanenet::RequestId::GetExportersV4, "IPv4 Exporters in cache: "}};
constexpr Fetch kExporters6Fetch[] = {
    {kRetrievingData, orvanenet::RequestId::GetExportersV6, "IPv6 Exporters in cache: "}};
constexpr Fetch kTemplatesFetch[] = {
    {kRetrievingData, orvanenet::RequestId::GetNetflowTemplates, "Netflow Templates in cache: "}};
constexpr Fetch kFlowsFetch[] = {{"Retrieving All Flows from Orvane server",
                                  orvanenet::RequestId::GetFlowsAll, "Flows in cache: "}};
// Two requests feed one table: the TCP rows come first and the UDP rows follow, each group with
// its own count line.
constexpr Fetch kFlows4Fetch[] = {
    {"Retrieving TCPv4 flows from Orvane server", orvanenet::RequestId::GetTCPv4Flows,
     "IPv4 TCP Flows in cache: "},
    {"Retrieving UDPv4 flows from Orvane server", orvanenet::RequestId::GetUDPv4Flows,
     "IPv4 UDP Flows in cache: "},
};
constexpr Fetch kFlows6Fetch[] = {
    {"Retrieving TCPv6 flows from Orvane server", orvanenet::RequestId::GetTCPv6Flows,
     "IPv6 TCP Flows in cache: "},
    {"Retrieving UDPv6 flows from Orvane server", orvanenet::RequestId::GetUDPv6Flows,
     "IPv6 UDP Flows in cache: "},
};
constexpr Fetch kFlowsOtherFetch[] = {{"Retrieving Other IP Flows from Orvane server",
                                       orvanenet::RequestId::GetOtherFlows,
                                       "Other IP Flows in cache: "}};
constexpr Fetch kHosts4Fetch[] = {
    {kRetrievingData, orvanenet::RequestId::GetIPCache4, "IPv4 Entries in cache: "}};
constexpr Fetch kHosts6Fetch[] = {
    {kRetrievingData, orvanenet::RequestId::GetIPCache6, "IPv6 Entries in Cache: "}};

// The listings must stay below the column vectors. Objects in one source are initialized in order
// of definition, and a listing takes its span at that moment, so one placed higher would view a
// vector not yet built.
const Listing kExporters4{kExporters4Fetch, datasets::kExporters, kExporterColumns};
const Listing kExporters6{kExporters6Fetch, datasets::kExporters, kExporterColumns};
// numberOfFields tells how many field positions a template has, so a template with 3 fields takes
// three rows and one with 0 takes none. The printed count is still that of templates, not of rows.
const Listing kTemplates{kTemplatesFetch, datasets::kTemplates, kTemplateColumns, true,
                         "numberOfFields"};
const Listing kFlows{kFlowsFetch, datasets::kFlows, kFlowColumns};
const Listing kFlows4{kFlows4Fetch, datasets::kFlows, kFlowColumns};
const Listing kFlows6{kFlows6Fetch, datasets::kFlows, kFlowColumns};
const Listing kFlowsOther{kFlowsOtherFetch, datasets::kFlows, kFlowColumns};
const Listing kHosts4{kHosts4Fetch, datasets::kHostCache4, kHost4Columns, true};
const Listing kHosts6{kHosts6Fetch, datasets::kHostCache6, kHost6Columns, true};

void PrintCount(std::ostream& out, std::string_view label, std::size_t count) {
    // The label's own trailing space and the one PrintPieces adds both appear, as in "Flows in
    // cache:  12".
    PrintPieces(out, {label, std::to_string(count)});
}

// The rows of one reply's records, built while the reply arrives. Only the
// first record that cannot be read is kept, to be reported once the reply
// has turned out to be JSON.
class ListingSink {
  public:
    // Listing, builder and table are held by reference and must outlive the sink. RunListing makes
    // a new sink for each fetch, so an error kept from one reply does not stop the next.
    ListingSink(const Listing& listing, RowBuilder& builder, orvanenet::GridTable& table)
        : listing_(listing), builder_(builder), table_(table) {}

    void operator()(const orvanenet::ElementBatch& batch) {
        std::size_t count = batch.elements.size();
        // Some layouts end the array with an element that is not a record. It is left out only in
        // the batch marked last, so 5 elements there give 4 records. The count check keeps an
        // empty batch from wrapping below zero.
        if (batch.last && listing_.layout.closing_element && count > 0) {
            --count;
        }
        std::size_t i = 0;
        for (const auto element : batch.elements) {
            // After an error the remaining elements, and those of later batches, are passed over:
            // the loop ends at their first element.
            if (i == count || error_) {
                break;
            }
            // The index handed on is the place in the whole reply, not in the batch. In a batch
            // whose first_index is 100 the third element is number 102.
            const auto record =
                orvanenet::RecordAt(element, listing_.layout.prefix, batch.first_index + i++);
            // Holds either the failure to get a record from the element or that of its first
            // unreadable cell. Success leaves it empty and the loop goes on.
            error_ = record ? builder_.Append(*record, table_) : record.error();
        }
    }

    const std::optional<RecordError>& Error() const { return error_; }

  private:
    const Listing& listing_;
    RowBuilder& builder_;
    orvanenet::GridTable& table_;
    std::optional<RecordError> error_;
};

// Sends the listing's requests in turn, collects their rows in one table, and writes the table
// only after the last request. An early return therefore leaves progress and count lines on the
// output but no part of the table.
Outcome RunListing(const Context& context, const Listing& listing) {
    RowBuilder builder(listing.columns, listing.positions_field);
    orvanenet::GridTable table(Headers(listing.columns));
    for (std::size_t f = 0; f < listing.fetches.size(); ++f) {
        const Fetch& fetch = listing.fetches[f];
        PrintProgress(context, fetch.progress);
        // Taken before the request, so that undoing a failed reply removes this fetch's rows and
        // keeps those of the fetches before it.
        const auto mark = table.Save();
        ListingSink sink(listing, builder, table);
        // The lambda refers to the sink instead of handing it over, so the error is recorded in
        // the very object that is asked for it below.
        const auto reply =
            orvanenet::StreamRequest(fetch.request, context.credentials,
                                     [&](const orvanenet::ElementBatch& batch) { sink(batch); });
        // A broken session ends the command whichever fetch it happens in, unlike the milder
        // failures handled next.
        if (ReportBrokenSession(context.out, reply)) {
            return Outcome::Failed;
        }
        if (!reply) {
            // Rows of a reply that ended up not being JSON do not count.
            table.DropSince(mark);
            // A failed first request ends the listing without a count line. A failed second one
            // goes on, prints a count of 0 and keeps the rows already gathered.
            if (f == 0) {
                return Outcome::Failed;
            }
        }
        std::size_t count = 0;
        if (reply.whole) {
            // A reply handed back whole was not delivered as elements, so its records are counted
            // through the layout instead.
            count = orvanenet::ReadRecordList(reply.whole, listing.layout).size();
        } else if (reply) {
            // Leaves out the closing element, as the sink does: 101 elements give 100 records. An
            // empty reply stays at 0, since the unsigned count would wrap if 1 were taken from it.
            count = reply.element_count -
                    (listing.layout.closing_element && reply.element_count > 0 ? 1 : 0);
        }
        PrintCount(context.out, fetch.count_label, count);
        // Checked after the count line, so the user sees how many records came before reading
        // which one failed. For a failed reply the sink's error is ignored, because its rows have
        // been dropped.
        if (reply && sink.Error()) {
            PrintRecordError(context.out, *sink.Error());
            return Outcome::Failed;
        }
    }
    if (listing.blank_lines_before_table) {
        context.out << "\n\n";
    }
    // The table arrives in pieces that are written with their length, so no text of the whole
    // table is put together here.
    table.Write([&](std::string_view piece) {
        context.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// Protocol statistics: three tables, zero-hit entries left out, largest bytes first

struct ProtocolTable {
    const orvanenet::RecordList* group;
    std::span<const Column> columns;
};

// Reads the three groups from one reply and collects their tables in one text. A bad record in the
// last group thus prints its error and none of the tables.
Outcome RunProtocolStatistics(const Context& context) {
    PrintProgress(context, kRetrievingData);
    const Reply reply = orvanenet::GetProtocolsByBytes(context.credentials, {});
    if (ReportBrokenSession(context.out, reply)) {
        return Outcome::Failed;
    }
    if (!reply) {
        return Outcome::Failed;
    }
    const auto groups = orvanenet::ReadProtocolGroups(reply);
    // The pointers lead into groups, which must stay alive while the loop runs. The order here is
    // the order of printing.
    const ProtocolTable tables[] = {
        {&groups.tcp, kTcpProtocolColumns},
        {&groups.udp, kUdpProtocolColumns},
        {&groups.other, kOtherProtocolColumns},
    };
    std::string text;
    for (const auto& table : tables) {
        // The empty positions field makes the builder give one row per record.
        RowBuilder builder(table.columns, {});
        std::vector<std::pair<std::int64_t, GridRow>> rows;
        for (std::size_t i = 0; i < table.group->size(); ++i) {
            const auto record = table.group->At(i);
            if (!record) {
                PrintRecordError(context.out, record.error());
                return Outcome::Failed;
            }
            // A zero-hit entry is left out unread: only its hits count.
            const auto hits = record->Number("hits");
            if (!hits) {
                PrintRecordError(context.out, hits.error());
                return Outcome::Failed;
            }
            if (*hits == 0) {
                continue;
            }
            // Read as a number apart from the table cells, because the cells hold text and "9"
            // would sort above "10".
            const auto bytes = record->Number("bytes");
            if (!bytes) {
                PrintRecordError(context.out, bytes.error());
                return Outcome::Failed;
            }
            std::vector<GridRow> built;
            if (const auto error = builder.Append(*record, built)) {
                PrintRecordError(context.out, *error);
                return Outcome::Failed;
            }
            // The front exists because Append succeeded with a builder that emits one row per
            // record. The byte count travels beside the row as its sort key.
            rows.emplace_back(*bytes, std::move(built.front()));
        }
        // Sorts downwards and keeps the reply's order among equals: byte counts 10, 30 (a), 30 (b)
        // become 30 (a), 30 (b), 10.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<GridRow> sorted;
        sorted.reserve(rows.size());
        for (auto& row : rows) {
            sorted.push_back(std::move(row.second));
        }
        // A group with no rows left still goes through the formatter with its headers, so it is
        // not skipped.
        text += orvanenet::FormatGridTable(Headers(table.columns), sorted);
    }
    context.out << text;
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// Statistics report

enum class Base {
    Hundred,     // always 100.00
    TotalFlows,  // of totalFlows
    Processed,   // of totalFlows - duplicatedFlows
    Separator,   // a rule line, no figure
};

// One line of the statistics report: where the figure comes from and what its percentage is
// measured against. A separator line leaves label and field empty, and its base is tested before
// either is used.
struct StatLine {
    std::string_view label;
    std::string_view field;  // empty: the processed flows
    Base base;
    bool long_form_only = false;
};

// Printed from top to bottom. A field named here must be in the record, or the report ends with an
// error. The lines marked true are the exception: in the short form they are skipped unread, so
// their absence does not matter there.
constexpr StatLine kStatLines[] = {
    {"Total Flows (IPv4+IPv6)", "totalFlows", Base::Hundred},
    {"Dup.  Flows (IPv4+IPv6)", "duplicatedFlows", Base::TotalFlows},
    {"Total Flows (IPv4)", "totalFlowsIPv4", Base::TotalFlows},
    {"Total Flows (IPv6)", "totalFlowsIPv6", Base::TotalFlows},
    {"Total Processed Flows", "", Base::Hundred},
    {"", "", Base::Separator},
    {"Total Risky Flows", "totalRiskyFlows", Base::Processed},
    {"Total Scan Flows", "totalScanFlows", Base::Processed},
    {"Total Flood Flows", "totalFloodFlows", Base::Processed},
    {"Total Bogon Flows", "totalBogonFlows", Base::Processed},
    {"Total Bad IP Flows", "totalBadIPFlows", Base::Processed},
    {"Total Unclassified Flows", "totalUnclassifiedFlows", Base::Processed},
    {"Total P2P Flows", "totalP2PFlows", Base::Processed},
    {"Total TOR Flows", "totalTORFlows", Base::Processed},
    {"Total IRC Flows", "totalIRCFlows", Base::Processed},
    {"Total Unallowed VPN Flows", "totalUnallowedVPNFlows", Base::Processed},
    {"Total Unallowed Tun Flows", "totalUnallowedTUNFlows", Base::Processed},
    {"Total Unallowed SNMP Flows", "totalUnallowedSNMPFlows", Base::Processed},
    {"", "", Base::Separator},
    {"Total Web Flows", "totalFlowsWeb", Base::Processed},
    {"Total Social Flows", "totalFlowsSocial", Base::Processed},
    {"Total Trading Flows", "totalFlowsTrading", Base::Processed},
    {"Total Mail Flows", "totalFlowsMail", Base::Processed},
    {"Total VPN Flows", "totalFlowsVPN", Base::Processed},
    {"Total Tunnel Flows", "totalFlowsNetTunnel", Base::Processed},
    {"Total SysOps Flows", "totalFlowsSysOps", Base::Processed},
    {"Total NetOps Flows", "totalFlowsNetOps", Base::Processed},
    {"Total Database Flows", "totalFlowsDatabase", Base::Processed},
    {"Total Data Storage Flows", "totalFlowsDataStorage", Base::Processed},
    {"Total Gaming Flows", "totalFlowsGaming", Base::Processed},
    {"Total Unwanted Flows", "totalFlowsUnwanted", Base::Processed},
    {"Total Automation Flows", "totalFlowsAutomation", Base::Processed},
    {"Total Backup Flows", "totalFlowsBackup", Base::Processed, true},
    {"Total Bigdata Flows", "totalFlowsBigdata", Base::Processed, true},
    {"Total Voice/Video Flows", "totalFlowsVoiceVideo", Base::Processed},
    {"Total Printing Flows", "totalFlowsPrinting", Base::Processed},
    {"Total Authentication Flows", "totalFlowsAuthentication", Base::Processed},
    {"Total Management Flows", "totalFlowsManagement", Base::Processed},
};

// The reply's first element, as a document of its own ("[element]"), taken
// while the reply arrives: the rest is read and checked but not kept, so a
// padded or endless reply costs no memory (its size is bounded by the
// session's limit). A reply whose root is not an array comes back whole.
Reply FirstElementReply(const Context& context, orvanenet::RequestId request,
                        std::string_view argument = {}) {
    // Holds the element as JSON text, copied out during the callback, so it does not depend on the
    // batch afterwards.
    std::string first;
    const auto streamed = orvanenet::StreamRequest(
        request, context.credentials,
        [&](const orvanenet::ElementBatch& batch) {
            // Later batches start at a higher index and are ignored. The loop stops after one
            // element and does nothing for an empty batch, which leaves the text empty.
            if (batch.first_index == 0) {
                for (const auto element : batch.elements) {
                    first = simdjson::minify(element);
                    break;
                }
            }
        },
        {}, argument);
    if (!streamed) {
        // The error is carried over so that the caller can still tell a broken session from
        // another failure.
        return streamed.error ? Reply::Failed(*streamed.error) : Reply{};
    }
    if (streamed.whole) {
        return streamed.whole;
    }
    // A reply of [A, B, C] becomes [A], and an empty array stays an empty array. Keeping the
    // brackets lets ReadSingleRecord handle the result as it would an array reply.
    return Reply::FromJson(first.empty() ? std::string("[]") : "[" + first + "]");
}

// The longest labels in kStatLines have 26 characters, so at least one space stands before the
// colon. A longer label would not be cut but would push its figures out of line.
constexpr std::size_t kLabelWidth = 27;
constexpr std::size_t kSeparatorWidth = 58;

// " 12.50": a sign place, at least three characters, two decimals.
std::string Percentage(std::int64_t figure, std::int64_t base) {
    // A zero base would divide by zero, and a figure of zero or less counts as no share. The
    // figure is turned into a double before it is multiplied by 100, since that product could
    // overflow a 64-bit integer.
    const double percent = figure <= 0 || base == 0
                               ? 0.0
                               : static_cast<double>(figure) * 100.0 / static_cast<double>(base);
    std::array<char, 64> buffer{};
    // The space flag reserves the sign place, so 1 of 8 gives " 12.50" and a full share " 100.00".
    // Even the largest 64-bit figure over a base of 1 needs about 25 characters, well within the
    // buffer.
    const int length = std::snprintf(buffer.data(), buffer.size(), "% 3.2f", percent);
    // A negative length means the formatting failed, and is turned into an empty string instead of
    // a huge size.
    return std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

// The figures are read from one record, and the report is written in a single step at the end. The
// long form differs from the short one only by the lines marked in kStatLines.
Outcome RunStatistics(const Context& context, bool long_form) {
    PrintProgress(context, kRetrievingData);
    const Reply reply = FirstElementReply(context, orvanenet::RequestId::GetFlowStats);
    if (ReportBrokenSession(context.out, reply)) {
        return Outcome::Failed;
    }
    if (!reply) {
        context.out << "Orvane Server not responding\n";
        return Outcome::Failed;
    }
    const auto stats = orvanenet::ReadSingleRecord(reply, datasets::kFlowStats);
    if (!stats) {
        PrintRecordError(context.out, stats.error());
        return Outcome::Failed;
    }
    // These three are read ahead of the table because the heading and the percentages depend on
    // them.
    const auto data_from = stats->Shown("DataFrom");
    const auto total = stats->Number("totalFlows");
    const auto duplicated = stats->Number("duplicatedFlows");
    // Reports the first failure in the order DataFrom, totalFlows, duplicatedFlows. A value that
    // was read gives a null pointer and is passed over.
    for (const RecordError* error :
         {data_from ? nullptr : &data_from.error(), total ? nullptr : &total.error(),
          duplicated ? nullptr : &duplicated.error()}) {
        if (error) {
            PrintRecordError(context.out, *error);
            return Outcome::Failed;
        }
    }
    std::int64_t processed = 0;
    // Both numbers come from the server, and signed overflow is undefined in C++, so the
    // subtraction is checked. With 1000 total and 200 duplicated flows, processed is 800.
    if (__builtin_sub_overflow(*total, *duplicated, &processed)) {
        context.out
            << "Error: totalFlows minus duplicatedFlows of record FlowStats is out of range\n";
        return Outcome::Failed;
    }

    // Built whole first, so a missing field prints nothing but its error.
    std::ostringstream report;
    PrintPieces(report,
                {"Orvane Security Statistic Information for flows from: ", *data_from, " to now"});
    for (const StatLine& line : kStatLines) {
        if (line.long_form_only && !long_form) {
            continue;
        }
        if (line.base == Base::Separator) {
            report << std::string(kSeparatorWidth, '-') << '\n';
            continue;
        }
        // The starting value serves the line with no field name, which shows the processed flows.
        // Other lines replace it with their own number.
        std::int64_t figure = processed;
        if (!line.field.empty()) {
            const auto number = stats->Number(line.field);
            if (!number) {
                PrintRecordError(context.out, number.error());
                return Outcome::Failed;
            }
            figure = *number;
        }
        std::string percent;
        switch (line.base) {
            case Base::Hundred:
                // A fixed 100 of 100, not figure of figure, so the line reads 100.00 even when the
                // server has counted no flows.
                percent = Percentage(100, 100);
                break;
            case Base::TotalFlows:
                percent = Percentage(figure, *total);
                break;
            // Processed is what remains here, as separators have left the loop already. With 800
            // processed flows out of 1000, a figure of 40 shows 5.00 and not 4.00.
            default:
                percent = Percentage(figure, processed);
                break;
        }
        std::string label(line.label);
        label.resize(std::max(label.size(), kLabelWidth), ' ');
        // The percentage brings its own leading space and PrintPieces adds one after it, so 400 of
        // 1000 reads "( 40.00 %)" before the figure.
        PrintPieces(report, {label + ": (" + percent, "%)", orvanenet::comma_format(figure)});
    }
    context.out << report.str();
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// Single records and the reachability check

struct SingleRecordCommand {
    std::string_view progress;
    orvanenet::RequestId request;
    // Tells ReadSingleRecord which record to take from the reply, so it has to belong to the
    // request above.
    std::string_view key;
};

constexpr SingleRecordCommand kExporterInfo{
    kRetrievingData, orvanenet::RequestId::GetSingleExporter, datasets::kSingleExporter};
// Has its own progress text, with a capital D in "Data". Using kRetrievingData here would change
// what the command prints.
constexpr SingleRecordCommand kHostInfo{"Retrieving Data from Orvane server",
                                        orvanenet::RequestId::GetIPInfo, datasets::kSingleHost};

Outcome RunSingleRecord(const Context& context, const SingleRecordCommand& command) {
    PrintProgress(context, command.progress);
    // Reading args[5] relies on ExactlyOneArgument in the command table, which Run applies before
    // the command starts. An entry using this function without that check would read past the end
    // when the argument is left out.
    const Reply reply = FirstElementReply(context, command.request, context.args[5]);
    if (ReportBrokenSession(context.out, reply)) {
        return Outcome::Failed;
    }
    // Ends without a message of its own, leaving the progress line as the last output, whereas a
    // record that cannot be read is reported below.
    if (!reply) {
        return Outcome::Failed;
    }
    const auto record = orvanenet::ReadSingleRecord(reply, command.key);
    if (!record) {
        PrintRecordError(context.out, record.error());
        return Outcome::Failed;
    }
    context.out << orvanenet::PrettyPrint(record->Value()) << '\n';
    return Outcome::Done;
}

// The status line: text and field pieces concatenated as they stand.
constexpr std::string_view kPingLine[][2] = {
    {"OK - Orvane running on ", "OpSys"},
    {" Total Flows: ", "TotalReceivedFlows"},
    {" FPS: ", "FlowsPerSecond"},
    {" PPS: ", "PacketsPerSecond"},
    {" - Threads: ", "Threading"},
    {" Cores: ", "Cores"},
    {" Release: ", "Release"},
    {" Started on: ", "DataFrom"},
};

// Prints no progress line, so a successful check gives a single line starting with "OK". A failed
// request that did not break the session gives one starting with "KO".
Outcome RunPing(const Context& context) {
    const Reply reply = FirstElementReply(context, orvanenet::RequestId::GetOrvaneInfo);
    if (ReportBrokenSession(context.out, reply)) {
        return Outcome::Failed;
    }
    if (!reply) {
        context.out << "KO Orvane Server not responding\n";
        return Outcome::Failed;
    }
    const auto info = orvanenet::ReadSingleRecord(reply, datasets::kServerInfo);
    if (!info) {
        PrintRecordError(context.out, info.error());
        return Outcome::Failed;
    }
    // Collected before printing, so a missing field shows its error alone and not a half-finished
    // status line that begins with "OK".
    std::string line;
    for (const auto& [text, field] : kPingLine) {
        const auto value = info->Shown(field);
        if (!value) {
            PrintRecordError(context.out, value.error());
            return Outcome::Failed;
        }
        // Nothing is put between the pieces, so the spaces inside the kPingLine texts are what
        // keeps a value apart from the next label.
        line += text;
        line += *value;
    }
    context.out << line << '\n';
    return Outcome::Done;
}

// Links command names to their functions. A null second member sets no condition on the arguments,
// while the two commands that read args[5] require exactly one. The lambdas capture nothing and
// reach their listings by name. "/getstats" and "/flowstats" share one report, and the flag adds
// the Backup and Bigdata lines to the first.
constexpr CommandEntry kQueryCommands[] = {
    {"/getexporters4", nullptr, [](const Context& c) { return RunListing(c, kExporters4); }},
    {"/getexporters6", nullptr, [](const Context& c) { return RunListing(c, kExporters6); }},
    {"/getexporterinfo", ExactlyOneArgument,
     [](const Context& c) { return RunSingleRecord(c, kExporterInfo); }},
    {"/gettemplates", nullptr, [](const Context& c) { return RunListing(c, kTemplates); }},
    {"/getprotostats", nullptr, RunProtocolStatistics},
    {"/getflows", nullptr, [](const Context& c) { return RunListing(c, kFlows); }},
    {"/getflows4", nullptr, [](const Context& c) { return RunListing(c, kFlows4); }},
    {"/getflows6", nullptr, [](const Context& c) { return RunListing(c, kFlows6); }},
    {"/getflowsother", nullptr, [](const Context& c) { return RunListing(c, kFlowsOther); }},
    {"/gethosts4", nullptr, [](const Context& c) { return RunListing(c, kHosts4); }},
    {"/gethosts6", nullptr, [](const Context& c) { return RunListing(c, kHosts6); }},
    {"/getstats", nullptr, [](const Context& c) { return RunStatistics(c, true); }},
    {"/flowstats", nullptr, [](const Context& c) { return RunStatistics(c, false); }},
    {"/gethost", ExactlyOneArgument,
     [](const Context& c) { return RunSingleRecord(c, kHostInfo); }},
    {"/ping", nullptr, RunPing},
};

}  // namespace

// The span covers an array that lives as long as the program, so a pointer to one of its entries
// stays valid after the lookup.
std::span<const CommandEntry> QueryCommands() {
    return kQueryCommands;
}

}  // namespace orcli
