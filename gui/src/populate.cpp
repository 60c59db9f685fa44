// The view rebuild: every list of the main window and the flow-matrix grid
// filled from the datasets in hand, the kept flow records and the chart series.
#include "orvaneui/mainwin.h"
#include "orvaneui/server_work.h"
#include "views.h"

#include <orvanenet/record_columns.h>
#include <orvanenet/records.h>
#include <orvanenet/vocabulary.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

namespace orvaneui {

namespace {

using orvanenet::Record;
using orvanenet::RecordList;
using orvanenet::Reply;
namespace ds = orvanenet::datasets;

// How a field is read: N a whole number (a bad value spoils the record), T text
// as it arrives, V a whole number when the server sent one and text otherwise.
// ZeroN is N with 0 for an absent field; LazyN is N read only by the cells that
// need it.
enum class Type { N, T, V, ZeroN, LazyN };

// The name is a view, not a copy, so its characters must outlive the reader built from it. String
// literals do, and names put together at run time go through Keep for this reason.
struct FieldSpec {
    std::string_view name;
    Type type;
};

// Reads a fixed set of fields of many records in one pass each.
class FieldReader {
  public:
    // A field asked for by several cells is read once, and the first spec with that name fixes its
    // type. Names and this loop both keep first-seen order, so position i means the same field in
    // fields_, in found_ and in cells_; changing how one of them drops duplicates would shift
    // values under the wrong names.
    explicit FieldReader(const std::vector<FieldSpec>& fields) : lookup_(Names(fields)) {
        for (const FieldSpec& field : fields) {
            if (index_.emplace(field.name, fields_.size()).second) {
                fields_.push_back(field);
            }
        }
        cells_.resize(fields_.size());
        // Number fields stay marked as made for good, because Read puts their values straight into
        // cells_. Read clears the mark for T and V fields alone, which is what sends Value to
        // MakeText for them.
        made_.assign(fields_.size(), 1);
    }

    // Throws std::out_of_range for a name that was not among the specs. It also makes a
    // std::string for the lookup, so code that runs for many records mostly asks for its positions
    // beforehand and keeps them.
    std::size_t Index(std::string_view name) const { return index_.at(std::string(name)); }

    // Every field but the lazy ones present and of its type. Texts are made
    // only when a cell asks for them: a host record has dozens nobody shows.
    bool Read(const Record& record) {
        // The found elements are handles into the parsed document, not copies. Texts are made from
        // them later, so the record's document has to stay alive until the rows of this record are
        // made.
        lookup_.Find(record, found_);
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const Type type = fields_[i].type;
            if (type == Type::LazyN) {
                // A lazy field is passed over even when it is missing or bad, so it cannot spoil a
                // record here. Whoever needs it calls ReadLazy and handles a false result.
                continue;
            }
            if (type == Type::T || type == Type::V) {
                if (!found_[i]) {
                    return false;
                }
                // Forgets the text of the record before. Without this the cell would go on showing
                // the earlier record's value, since cells_ is reused from record to record.
                made_[i] = false;
                continue;
            }
            if (!Convert(i)) {
                // Leaving here keeps a mix of this record's and the last one's values, so the
                // accessors mean something only after Read has returned true.
                return false;
            }
        }
        return true;
    }

    // Reads a lazy field of the last record.
    bool ReadLazy(std::size_t i) { return Convert(i); }

    // Makes a T or V cell at its first use for a record and hands out the stored one after that.
    // Although const, it writes to the mutable members, so a reader belongs to one thread at a
    // time. The reference holds until the next Read and its conversions.
    const Cell& Value(std::size_t i) const {
        if (!made_[i]) {
            MakeText(i);
        }
        return cells_[i];
    }
    std::int64_t Number(std::size_t i) const {
        const auto* number = std::get_if<std::int64_t>(&Value(i));
        // A cell that holds text counts as 0 here rather than as an error. For an N or ZeroN field
        // that cannot happen after a successful Read.
        return number ? *number : 0;
    }
    QString Text(std::size_t i) const {
        const Cell& cell = Value(i);
        if (const auto* text = std::get_if<QString>(&cell)) {
            return *text;
        }
        // A number cell, such as the netmask of a subnet, is turned into its shown text here.
        return CellText(cell);
    }

  private:
    static std::vector<std::string_view> Names(const std::vector<FieldSpec>& fields) {
        std::vector<std::string_view> names;
        for (const FieldSpec& field : fields) {
            if (std::ranges::find(names, field.name) == names.end()) {
                names.push_back(field.name);
            }
        }
        return names;
    }

    // Turns the found element into a number cell. An absent ZeroN field becomes 0, but one that is
    // present and not a whole number still fails, exactly like N.
    bool Convert(std::size_t i) {
        const auto& found = found_[i];
        const Type type = fields_[i].type;
        if (!found) {
            if (type == Type::ZeroN) {
                cells_[i] = std::int64_t{0};
                return true;
            }
            return false;
        }
        switch (type) {
            case Type::N:
            case Type::ZeroN:
            case Type::LazyN: {
                const auto number = orvanenet::WholeNumber(*found);
                if (!number) {
                    return false;
                }
                cells_[i] = *number;
                return true;
            }
            // Read does not send text fields here, as MakeText handles them later; the cases keep
            // the switch complete.
            case Type::T:
            case Type::V:
                break;
        }
        return true;
    }

    // A T or V value of the last record as a cell.
    void MakeText(std::size_t i) const {
        // Dereferences found_[i] without a test: Read has already refused records in which a T or
        // V field is absent.
        const simdjson::dom::element value = *found_[i];
        made_[i] = true;
        std::int64_t number = 0;
        // Only a JSON integer becomes a number cell for V. The integer 7 gives the number 7, while
        // the string "7" fails get_int64 and stays text. For a T field the integer 7 also ends up
        // as text, through ShownText below.
        if (fields_[i].type == Type::V && value.get_int64().get(number) == simdjson::SUCCESS) {
            cells_[i] = number;
            return;
        }
        std::string_view text;
        if (value.get_string().get(text) == simdjson::SUCCESS) {
            cells_[i] = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        } else {
            cells_[i] = QString::fromStdString(orvanenet::ShownText(value));
        }
    }

    std::vector<FieldSpec> fields_;
    // Keyed by owned strings, unlike fields_, so lookups by names put together on the spot work.
    std::unordered_map<std::string, std::size_t> index_;
    orvanenet::FieldLookup lookup_;
    std::vector<std::optional<simdjson::dom::element>> found_;
    // Filled on demand by the const accessors.
    mutable std::vector<Cell> cells_;
    // One flag per field telling whether cells_ holds the value of the current record; MakeText
    // sets it and Read clears it.
    mutable std::vector<char> made_;
};

// ---- cells ----
enum class Make {
    Field,          // the field's value
    Index,          // the record's number
    Flags,          // strTCPFlags of tcp_flags for TCP flows, else empty
    Protocol,       // ipProtocol "/IPv" ipVersion
    ProtocolKnown,  // the same for IP versions 4 and 6, else ipProtocol alone
    AvgPps,         // connPackets / FlowDuration; a 0 duration hides the record
    Subnet,         // field "/" field2
    TextOr,         // the text field, field2's text when it is empty
};

// Says what one column shows and which fields it needs. FieldsOf turns it into fields to read and
// RowMaker into positions, so a new Make value has to be handled in both as well as in
// RowMaker::Make. For TextOr, field2 is the fallback text itself and not the name of a field.
struct CellSpec {
    Make make;
    std::string_view field{};
    Type type = Type::T;
    std::string_view field2{};
};

CellSpec N(std::string_view field) {
    return {Make::Field, field, Type::N};
}
CellSpec T(std::string_view field) {
    return {Make::Field, field, Type::T};
}
CellSpec V(std::string_view field) {
    return {Make::Field, field, Type::V};
}
CellSpec ZeroN(std::string_view field) {
    return {Make::Field, field, Type::ZeroN};
}
const CellSpec kIndex{Make::Index};
const CellSpec kFlags{Make::Flags};
const CellSpec kProtocol{Make::Protocol};

using Cells = std::vector<CellSpec>;

// Keeps duplicates and order. The order matters when the result goes to a FieldReader, because the
// first mention of a field decides its type.
Cells Join(std::initializer_list<Cells> parts) {
    Cells all;
    for (const Cells& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The cells of one list, in the list's order, from its record kind's column
// table; `address` is the field of an Address column.
Cells ListCells(std::span<const orvanenet::ColumnDef> table, std::size_t list,
                std::string_view address = {}) {
    using orvanenet::ColumnRead;
    // The order of ColumnsIn becomes the order of the cells in the row, so the column table alone
    // decides which value lands under which heading.
    Cells cells;
    for (const orvanenet::ColumnDef* column : orvanenet::ColumnsIn(table, list)) {
        switch (column->read) {
            case ColumnRead::Text:
                cells.push_back(T(column->field));
                break;
            case ColumnRead::Whole:
                cells.push_back(N(column->field));
                break;
            case ColumnRead::WholeOrZero:
                cells.push_back(ZeroN(column->field));
                break;
            case ColumnRead::Address:
                // The field name comes from the caller because the IPv4 and IPv6 host records name
                // their address differently. With the default empty address the cell would ask for
                // a field with an empty name.
                cells.push_back(T(address));
                break;
            case ColumnRead::Index:
                cells.push_back(kIndex);
                break;
            case ColumnRead::TcpFlags:
                cells.push_back(kFlags);
                break;
            case ColumnRead::Protocol:
                cells.push_back(kProtocol);
                break;
            case ColumnRead::ProtocolKnown:
                cells.push_back({Make::ProtocolKnown});
                break;
            case ColumnRead::AvgPps:
                cells.push_back({Make::AvgPps});
                break;
            case ColumnRead::Subnet:
                cells.push_back({Make::Subnet, column->field, Type::T, column->second});
                break;
            case ColumnRead::TextOr:
                cells.push_back({Make::TextOr, column->field, Type::T, column->second});
                break;
            case ColumnRead::Literal:
            case ColumnRead::EachFieldText:
            case ColumnRead::EachFieldWhole:
                // No list has a column of fixed text or one per template field.
                break;
        }
    }
    return cells;
}

template <typename Output>
requires std::is_enum_v<Output> Cells ListCells(std::span<const orvanenet::ColumnDef> table,
                                                Output list, std::string_view address = {}) {
    return ListCells(table, static_cast<std::size_t>(list), address);
}

Cells HostListCells(orvanenet::HostOutput list, std::string_view address) {
    return ListCells(orvanenet::HostColumnTable(), list, address);
}
Cells ExporterListCells(orvanenet::ExporterOutput list) {
    return ListCells(orvanenet::ExporterColumnTable(), list);
}
Cells FlowListCells(orvanenet::FlowOutput list) {
    return ListCells(orvanenet::FlowColumnTable(), list);
}
Cells FlowMatrixListCells() {
    return ListCells(orvanenet::FlowMatrixColumnTable(), orvanenet::MatrixOutput::MatrixList);
}
Cells NetworkListCells() {
    return ListCells(orvanenet::NetworkColumnTable(), orvanenet::NetworkOutput::NetworkList);
}
Cells ServiceListCells(orvanenet::ServiceOutput list) {
    return ListCells(orvanenet::ServiceColumnTable(), list);
}

// Lists the fields behind a row's cells, including those a computed cell draws on. It has to name
// at least what RowMaker's constructor looks up for the same Make value; a field missing here
// makes FieldReader::Index throw there.
std::vector<FieldSpec> FieldsOf(const Cells& cells) {
    std::vector<FieldSpec> fields;
    for (const CellSpec& cell : cells) {
        switch (cell.make) {
            case Make::Field:
                fields.push_back({cell.field, cell.type});
                break;
            case Make::Flags:
                fields.push_back({"ipProtocol", Type::T});
                // Lazy because flags matter for TCP flows alone: a UDP record without tcp_flags
                // must stay usable.
                fields.push_back({"tcp_flags", Type::LazyN});
                break;
            case Make::Protocol:
            case Make::ProtocolKnown:
                fields.push_back({"ipProtocol", Type::T});
                fields.push_back({"ipVersion", Type::N});
                break;
            case Make::AvgPps:
                fields.push_back({"connPackets", Type::N});
                fields.push_back({"FlowDuration", Type::N});
                break;
            case Make::Subnet:
                fields.push_back({cell.field, Type::T});
                fields.push_back({cell.field2, Type::N});
                break;
            case Make::TextOr:
                // The second string of a TextOr cell is not added, since it is shown as it stands
                // and not read from the record.
                fields.push_back({cell.field, Type::T});
                break;
            case Make::Index:
                break;
        }
    }
    return fields;
}

// A row recipe bound to a reader's field positions.
class RowMaker {
  public:
    // Looks the field names up once, so that making a row for each record costs only indexing. The
    // positions belong to this reader: a maker must be used with the reader it was bound to, or
    // with one made from the same specs.
    RowMaker(const Cells& cells, const FieldReader& reader) {
        for (const CellSpec& cell : cells) {
            Bound bound{cell.make, 0, 0};
            switch (cell.make) {
                case Make::Field:
                    bound.a = reader.Index(cell.field);
                    break;
                case Make::TextOr:
                    bound.a = reader.Index(cell.field);
                    // Kept as a view of the spec's characters, so the text must outlive the maker.
                    bound.fallback = cell.field2;
                    break;
                case Make::Flags:
                    bound.a = reader.Index("ipProtocol");
                    bound.b = reader.Index("tcp_flags");
                    break;
                case Make::Protocol:
                case Make::ProtocolKnown:
                    bound.a = reader.Index("ipProtocol");
                    bound.b = reader.Index("ipVersion");
                    break;
                case Make::AvgPps:
                    bound.a = reader.Index("connPackets");
                    bound.b = reader.Index("FlowDuration");
                    break;
                case Make::Subnet:
                    bound.a = reader.Index(cell.field);
                    bound.b = reader.Index(cell.field2);
                    break;
                case Make::Index:
                    break;
            }
            cells_.push_back(bound);
        }
    }

    // Tells two kinds of missing row apart. With no row and bad false the record is fine but
    // hidden, and the block goes on; with bad true the caller decides whether the record is
    // skipped or ends the block.
    struct Result {
        std::optional<Row> row;  // nullopt: the record is not shown
        bool bad = false;        // a lazy field is missing or bad
    };

    // The row of the record just read.
    Result Make(FieldReader& reader, std::size_t index) const {
        Row row;
        row.reserve(cells_.size());
        // Cells are made in column order and the first one that hides or spoils the record ends
        // the work, so a half-filled row never leaves this method.
        for (const Bound& cell : cells_) {
            switch (cell.make) {
                case Make::Field:
                    row.push_back(reader.Value(cell.a));
                    break;
                case Make::Index:
                    row.emplace_back(static_cast<std::int64_t>(index));
                    break;
                case Make::Flags:
                    // Matches any protocol text containing "TCP", and an empty cell keeps the
                    // later columns in place for the others. For TCP the flags become mandatory: a
                    // missing or bad tcp_flags spoils the record at this point, after Read has
                    // accepted it.
                    if (!reader.Text(cell.a).contains(u"TCP")) {
                        row.emplace_back(QString());
                    } else if (reader.ReadLazy(cell.b)) {
                        row.emplace_back(strTCPFlags(reader.Number(cell.b)));
                    } else {
                        return {std::nullopt, true};
                    }
                    break;
                case Make::Protocol:
                case Make::ProtocolKnown: {
                    const std::int64_t version = reader.Number(cell.b);
                    // With ipProtocol "TCP", version 6 gives "TCP/IPv6" for both kinds of cell.
                    // Version 0 gives "TCP" for ProtocolKnown but "TCP/IPv0" for Protocol.
                    if (cell.make == Make::ProtocolKnown && version != 4 && version != 6) {
                        row.emplace_back(reader.Text(cell.a));
                    } else {
                        row.emplace_back(reader.Text(cell.a) + QStringLiteral("/IPv") +
                                         QString::number(version));
                    }
                    break;
                }
                case Make::AvgPps: {
                    const std::int64_t duration = reader.Number(cell.b);
                    // Guards the division below and hides the record without marking it bad.
                    if (duration == 0) {
                        return {};
                    }
                    // Whole-number division that drops the fraction: 1500 packets over 60 give 25,
                    // and 40 packets over 60 give 0.
                    row.emplace_back(reader.Number(cell.a) / duration);
                    break;
                }
                case Make::Subnet:
                    row.emplace_back(reader.Text(cell.a) + u'/' + reader.Text(cell.b));
                    break;
                case Make::TextOr: {
                    const QString text = reader.Text(cell.a);
                    row.emplace_back(text.isEmpty() ? ToQString(cell.fallback) : text);
                    break;
                }
            }
        }
        return {std::move(row), false};
    }

  private:
    struct Bound {
        // The word enum is needed because the method Make of this class hides the type of the same
        // name.
        enum Make make;
        std::size_t a, b;
        std::string_view fallback{};
    };
    std::vector<Bound> cells_;
};

// What a bad record does to its block.
enum class OnBad { EndBlock, SkipRecord };

// One list filled from one dataset, one row per record.
struct TableBlock {
    ListId list;
    // Names the dataset by its member, so one static table of blocks serves any Datasets object,
    // be it the window's own or the snapshot of an early build.
    Reply Datasets::*dataset;
    orvanenet::ListLayout layout;
    Cells cells;
    // Works through FieldReader::Read alone. A record lacking one of these fields is bad, but
    // since no RowMaker is built from them, a 0 duration or a bad lazy field among them has no
    // effect.
    Cells also_read;  // read (and so required) but not shown
    OnBad on_bad;
};

// Fills `add` with the rows of every usable record.
template <typename Add>
void FillRows(const RecordList& records, const Cells& cells, const Cells& also_read, OnBad on_bad,
              Add&& add) {
    // The shown cells come first, so their types win over those of also_read when both name the
    // same field.
    FieldReader reader(FieldsOf(Join({cells, also_read})));
    const RowMaker maker(cells, reader);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        RowMaker::Result made;
        if (record && reader.Read(*record)) {
            // The index is the record's place in the reply, not the number of rows so far. If
            // record 1 of three is skipped, the Index cells of the other two read 0 and 2.
            made = maker.Make(reader, i);
        } else {
            made.bad = true;
        }
        if (made.bad) {
            // Rows added before the bad record stay in the list; the block is cut short, not taken
            // back.
            if (on_bad == OnBad::EndBlock) {
                return;
            }
            continue;
        }
        if (made.row) {
            add(std::move(*made.row), i);
        }
    }
}

// ---- flow blocks ----
std::vector<TableBlock> FlowBlocks() {
    using orvanenet::FlowOutput;
    // These cell sets are shared by several of the lists below and copied into each block. The
    // lists that pass the same set therefore show the same columns and differ only in their
    // dataset.
    const Cells standard = FlowListCells(FlowOutput::StandardList);
    const Cells top100 = FlowListCells(FlowOutput::Top100List);
    const Cells p2p = FlowListCells(FlowOutput::P2pList);
    const Cells extras = FlowListCells(FlowOutput::CategoryDurationDetails);
    const Cells process = FlowListCells(FlowOutput::ProcessDetails);
    const auto skip = OnBad::SkipRecord;
    auto block = [](ListId list, Reply Datasets::*dataset, Cells cells, const Cells& extra,
                    OnBad on_bad) {
        return TableBlock{list, dataset, ds::kFlows, std::move(cells), extra, on_bad};
    };
    using L = ListId;
    using D = Datasets;
    // Multicast is the one flow block that ends at a bad record; the others leave the record out
    // and go on. The fields passed as extra decide which records count as bad, so removing one
    // would let more records into the list.
    return {
        block(L::flows_list_multicast, &D::data_lastflowsmulticast,
              FlowListCells(FlowOutput::MulticastList), FlowListCells(FlowOutput::CategoryDetails),
              OnBad::EndBlock),
        block(L::flows_top100bytes, &D::data_top100flowsbytes, top100, extras, skip),
        block(L::flows_top100packets, &D::data_top100flowspackets, top100, extras, skip),
        block(L::flows_top100duration, &D::data_top100flowsduration, top100, extras, skip),
        block(L::flows_lastflowsbogons, &D::data_lastflowsbogons, standard, extras, skip),
        block(L::flows_lastflowsreputation, &D::data_lastflowsreputation, standard, extras, skip),
        block(L::flows_lastflowstor, &D::data_lastflowstor, standard, extras, skip),
        block(L::flows_lastscanflows, &D::data_lastscanflows, standard, extras, skip),
        block(L::flows_lastfloodflows, &D::data_lastfloodflows, standard, extras, skip),
        block(L::flows_lastflowsvpn, &D::data_lastflowsvpn, standard, extras, skip),
        block(L::flows_lastflowstunnel, &D::data_lastflowstunnel, standard, extras, skip),
        block(L::flows_lastflowsvtep, &D::data_lastflowsvtep, standard, extras, skip),
        block(L::flows_lastflowssdncontroller, &D::data_lastflowssdncontroller, standard, extras,
              skip),
        block(L::flows_lastflowsextmgmt, &D::data_lastflowsextmgmt, standard, extras, skip),
        block(L::flows_lastflowsp2p, &D::data_lastflowsp2p, p2p,
              FlowListCells(FlowOutput::DurationDetails), skip),
        block(L::flows_lastflowsauthentication, &D::data_lastflowsauthentication, p2p, extras,
              skip),
        block(L::flows_lastflowsrisky, &D::data_lastflowsrisky,
              FlowListCells(FlowOutput::RiskyList), extras, skip),
        block(L::flows_lastflowsunusual, &D::data_lastflowsunusual,
              FlowListCells(FlowOutput::UnusualList), extras, skip),
        block(L::flows_lastflowsunclassified, &D::data_lastflowsunclassified,
              FlowListCells(FlowOutput::UnclassifiedList), extras, skip),
        block(L::flows_list_user, &D::data_lastflowsuser, FlowListCells(FlowOutput::UserList),
              process, skip),
        block(L::flows_list_http, &D::data_lastflowshttp, FlowListCells(FlowOutput::HttpList),
              extras, skip),
        block(L::flows_list_agent, &D::data_lastflowsagent, FlowListCells(FlowOutput::AgentList),
              process, skip),
        block(L::flows_list_sflow, &D::data_lastflowssflow, FlowListCells(FlowOutput::SflowList),
              process, skip),
        block(L::flows_list_dns, &D::data_lastflowsdns, FlowListCells(FlowOutput::DnsList), process,
              skip),
        block(L::flows_long_icmp, &D::data_icmplonglivedflows,
              FlowListCells(FlowOutput::LongIcmpList), extras, skip),
    };
}

std::vector<TableBlock> HostListBlocks() {
    // The address and traffic columns open the scan lists too, which is why the counters are
    // joined on behind them. A column added here appears in both kinds of list.
    const Cells discrepancy{T("ipAddress"), N("ipVersion"), N("hits"), N("bytes"), N("packets")};
    const Cells scans =
        Join({discrepancy,
              {N("count_tcp"), N("count_udp"), N("count_icmp"), N("count_syns"), N("count_fin"),
               N("count_null"), N("count_xmas"), N("count_ack"), T("lastPacketTime")}});
    using L = ListId;
    using D = Datasets;
    const auto skip = OnBad::SkipRecord;
    return {
        {L::dns_discrepancy, &D::data_unknowndns, ds::kHostList, discrepancy, {}, skip},
        {L::ntp_discrepancy, &D::data_unknownntp, ds::kHostList, discrepancy, {}, skip},
        {L::bgp_discrepancy, &D::data_unknownbgp, ds::kHostList, discrepancy, {}, skip},
        {L::vtep_discrepancy, &D::data_unknownvtep, ds::kHostList, discrepancy, {}, skip},
        {L::sdncontroller_discrepancy,
         &D::data_unknownsdncontroller,
         ds::kHostList,
         discrepancy,
         {},
         skip},
        {L::scanners_list, &D::data_scanners, ds::kHostList, scans, {}, skip},
        {L::targets_list, &D::data_targets, ds::kHostList, scans, {}, skip},
        {L::flooders_list, &D::data_flooders, ds::kHostList, scans, {}, skip},
        {L::floodvictims_list, &D::data_floodvictims, ds::kHostList, scans, {}, skip},
    };
}

std::vector<TableBlock> LateBlocks() {
    using L = ListId;
    using D = Datasets;
    // One bad record ends any of these lists. Where a list has an Index column, its numbers
    // therefore run without a gap from 0.
    const auto end = OnBad::EndBlock;
    return {
        {L::templates_list,
         &D::data_templates,
         ds::kTemplates,
         ListCells(orvanenet::TemplateColumnTable(), orvanenet::TemplateOutput::TemplateList),
         {},
         end},
        {L::intnets_list, &D::data_intnets, ds::kInternalNetworks, NetworkListCells(), {}, end},
        {L::customnets_list,
         &D::data_customnets,
         ds::kCustomNetworks,
         Cells{kIndex, T("name"), T("as"), T("subnet"), N("netmask"), N("ipVersion"), N("hits"),
               N("bytes"), N("packets"), T("trafficCategory"), T("use_as_npar"), T("description")},
         {},
         end},
        {L::rules_list,
         &D::data_rules,
         ds::kTrafficRules,
         Cells{kIndex,          T("name"),          T("description"),    T("negateRule"),
               T("exporter"),   T("ipVersion"),     T("ipProtocol"),     T("srcAddr"),
               T("srcMask"),    T("srcPort"),       T("dstAddr"),        T("dstMask"),
               T("dstPort"),    T("maxpacketsize"), T("classification"), T("nparMATCH"),
               T("xinfoMATCH"), T("action"),        T("storeMatching"),  N("hits"),
               N("bytes"),      N("packets"),       T("addToNST")},
         {},
         end},
    };
}

const Cells& NotificationCells() {
    // V keeps an integer from the server as a number cell and accepts a text in the same field, so
    // neither form makes the record bad. An absent field still does.
    static const Cells cells{V("EventID"), V("timestamp"),       V("level"),
                             V("source"),  V("trafficCategory"), V("message")};
    return cells;
}

const Cells& FlowMatrixCells() {
    static const Cells cells = FlowMatrixListCells();
    return cells;
}

// Names made at run time live here for the whole program. The tables that
// make them are built once, possibly on several rebuild threads at a time.
std::string_view Keep(std::string name) {
    static std::mutex mutex;
    // A deque leaves its elements where they are when it grows at the end. A vector would move
    // them, and the views handed out for short names, which live inside the string objects, would
    // then point at freed memory.
    static std::deque<std::string> names;
    const std::lock_guard lock(mutex);
    // Equal names are stored again at each call and nothing is removed. Callers therefore keep
    // their results in static tables, so that a rebuild does not add to the store.
    return names.emplace_back(std::move(name));
}

// Builds one N cell per name. The prefix "counter_bytes_" with "FLOW_UNKNOWN" and no suffix gives
// the field "counter_bytes_FLOW_UNKNOWN". Call it only for a static table, as each name it makes
// is kept until the program ends.
Cells Numbers(std::string_view prefix, std::span<const std::string_view> names,
              std::string_view suffix = {}) {
    Cells cells;
    for (std::string_view name : names) {
        cells.push_back(N(Keep(std::string(prefix) + std::string(name) + std::string(suffix))));
    }
    return cells;
}

namespace vocabulary = orvanenet::vocabulary;
const std::span<const std::string_view> kRelations19(vocabulary::kCategoryLower);

// One dataset's records into several lists in one pass, record by record.
// `per_record` runs first for every usable record.
struct Target {
    Cells cells;
    std::function<void(Row)> add;
};

// Reads each record once for several lists and makes a row per list from it. One reader serves all
// the targets, so a field any of them needs is required for the whole record: if it is missing, no
// list gets a row.
class ManyFiller {
  public:
    ManyFiller(std::vector<Target> targets, const Cells& also_read, OnBad on_bad,
               std::function<void(FieldReader&, std::size_t)> per_record = {})
        : targets_(std::move(targets)),
          on_bad_(on_bad),
          per_record_(std::move(per_record)),
          reader_(FieldsOf(AllCells(targets_, also_read))) {
        for (const Target& target : targets_) {
            // Each maker is bound to the shared reader, which must already exist with the fields
            // of all the targets.
            makers_.emplace_back(target.cells, reader_);
        }
    }

    // False once a bad record ended the block.
    bool Add(const orvanenet::Expected<Record>& record, std::size_t i) {
        if (ended_) {
            return false;
        }
        if (!record || !reader_.Read(*record)) {
            // With SkipRecord this stays false and Add returns true, so the caller goes on to the
            // next record. With EndBlock the flag sticks, and later calls return false without
            // reading.
            ended_ = on_bad_ == OnBad::EndBlock;
            return !ended_;
        }
        if (per_record_) {
            // Runs while the record's values are in the reader and before any list gets its row.
            // Code that counts calls here therefore counts the usable records, as the exporter
            // functions do.
            per_record_(reader_, i);
        }
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            auto made = makers_[t].Make(reader_, i);
            // A record hidden from one list, or short of a lazy field there, simply gives no row
            // to that list; the others still get theirs and the block does not end.
            if (made.row) {
                targets_[t].add(std::move(*made.row));
            }
        }
        return true;
    }

  private:
    static Cells AllCells(const std::vector<Target>& targets, const Cells& also_read) {
        // also_read goes first, so its types win when a list names the same field with another
        // type.
        Cells all = also_read;
        for (const Target& target : targets) {
            all.insert(all.end(), target.cells.begin(), target.cells.end());
        }
        return all;
    }

    // Declared before reader_ on purpose: members are initialised in this order, and the reader's
    // fields are gathered from targets_ after the constructor's argument has been moved into it.
    std::vector<Target> targets_;
    OnBad on_bad_;
    std::function<void(FieldReader&, std::size_t)> per_record_;
    FieldReader reader_;
    std::vector<RowMaker> makers_;
    bool ended_ = false;
};

void FillMany(const RecordList& records, std::vector<Target> targets, const Cells& also_read,
              OnBad on_bad, std::function<void(FieldReader&, std::size_t)> per_record = {}) {
    ManyFiller filler(std::move(targets), also_read, on_bad, std::move(per_record));
    // The loop has no body because Add does the work and its result ends the loop.
    for (std::size_t i = 0; i < records.size() && filler.Add(records.At(i), i); ++i) {
    }
}

// Where the rows of a block go: straight into the lists, or aside for a
// rebuild to come.
using RowOut = std::function<void(ListId, Row)>;

RowOut IntoLists(ViewRows& out) {
    // Holds a reference to out, so the function must not be used after those ViewRows are gone.
    return [&out](ListId id, Row row) { out.List(id).emplace_back(row); };
}

// ---- hosts ----
struct Service {
    // Begins the names of the service's own fields, so "smtp" stands for smtp_hits, smtp_bytes and
    // the others that HostRequired puts together.
    std::string_view prefix;
    ListId list;
    std::string_view location;
    // Such a service also needs an _info field, and its rows end with one more column that shows
    // it.
    bool web;
};
// HostFiller::Bind fills services_ in this order and PerRecord uses one index for both, so entry k
// here must go with entry k there. The location field is shared by a group of services and thus
// asked for more than once; the reader folds the repeats.
constexpr Service kServices[] = {
    {"smtp", ListId::discovered_smtp_servers, "mailLocation", false},
    {"smtps", ListId::discovered_smtps_servers, "mailLocation", false},
    {"webmail", ListId::discovered_webmail_servers, "mailLocation", false},
    {"pop3", ListId::discovered_pop3_servers, "mailLocation", false},
    {"pop3s", ListId::discovered_pop3s_servers, "mailLocation", false},
    {"imap", ListId::discovered_imap_servers, "mailLocation", false},
    {"imaps", ListId::discovered_imaps_servers, "mailLocation", false},
    {"bgp", ListId::discovered_bgp_routers, "routerIPLocation", false},
    {"rip", ListId::discovered_rip_routers, "routerIPLocation", false},
    {"ospf", ListId::discovered_ospf_routers, "routerIPLocation", false},
    {"eigrp", ListId::discovered_eigrp_routers, "routerIPLocation", false},
    {"from_netflow", ListId::discovered_netflow_routers, "routerIPLocation", false},
    {"snmpclient", ListId::discovered_snmp_clients, "routerIPLocation", false},
    {"snmpagent", ListId::discovered_snmp_agents, "routerIPLocation", false},
    {"smb", ListId::flows_discovered_smb_hosts, "dataStoreIPLocation", false},
    {"ftp", ListId::flows_discovered_ftp_hosts, "dataStoreIPLocation", false},
    {"tftp", ListId::flows_discovered_tftp_hosts, "dataStoreIPLocation", false},
    {"iscsi", ListId::flows_discovered_iscsi_hosts, "dataStoreIPLocation", false},
    {"nfs", ListId::flows_discovered_nfs_hosts, "dataStoreIPLocation", false},
    {"http", ListId::flows_discovered_http, "webLocation", true},
    {"https", ListId::flows_discovered_https, "webLocation", true},
    {"social", ListId::flows_discovered_social, "webLocation", true},
};

// The event counters of the threat list, in column order ("Clear" is ClearText).
constexpr std::string_view kThreatEvents[] = {
    "Scan",         "Flood",        "Bogon", "Bad", "UnallowedSNMP", "UnallowedVPN",
    "UnallowedTUN", "Unclassified", "Tor",   "P2P", "IRC",           "Clear"};

// Fields a host record must carry although no list shows them.
Cells HostRequired() {
    // threatIndex, seenFlows and riskFlows feed the threat rows, while previousThreatIndex is only
    // demanded. Dropping a field from this function either lets records through that were skipped
    // before or makes Bind throw when it looks the name up.
    Cells cells{N("threatIndex"), N("previousThreatIndex"), N("seenFlows"), N("riskFlows")};
    for (std::string_view event : kThreatEvents) {
        // The event "Scan" gives the fields wasScanSrc and wasScanDst.
        cells.push_back(N(Keep("was" + std::string(event) + "Src")));
        cells.push_back(N(Keep("was" + std::string(event) + "Dst")));
    }
    // These counters are demanded of the record but do not get a column in the threat rows, which
    // are made from kThreatEvents alone.
    for (std::string_view extra : {"UnallowedDNS", "UnallowedNTP", "UnallowedBGP"}) {
        cells.push_back(N(Keep("was" + std::string(extra) + "Src")));
        cells.push_back(N(Keep("was" + std::string(extra) + "Dst")));
    }
    const auto relations = Numbers(
        "count_relationship_",
        std::span(orvanenet::vocabulary::kCategoryLower, orvanenet::vocabulary::kListedCategories));
    cells.insert(cells.end(), relations.begin(), relations.end());
    for (const Service& service : kServices) {
        const std::string prefix(service.prefix);
        cells.insert(cells.end(), {N(Keep(prefix + "_hits")), N(Keep(prefix + "_bytes")),
                                   N(Keep(prefix + "_packets")), T(Keep(prefix + "_firstseen")),
                                   T(Keep(prefix + "_lastseen")), T(service.location)});
        if (service.web) {
            cells.push_back(T(Keep(prefix + "_info")));
        }
    }
    return cells;
}

struct HostLists {
    ListId hosts, countries, traffic, flags;
};

// The rows of one family's host records, record by record.
class HostFiller {
  public:
    HostFiller(std::string_view address, int family, const HostLists& lists, RowOut out)
        : family_(family), out_(std::move(out)) {
        // Binds a list to the filler's output. It captures this, so the targets made with it are
        // valid only as long as the filler stays where it was built.
        auto add_to = [this](ListId id) {
            return [this, id](Row row) { out_(id, std::move(row)); };
        };
        using orvanenet::HostOutput;
        std::vector<Target> all_targets{
            {HostListCells(HostOutput::HostList, address), add_to(lists.hosts)},
            {HostListCells(HostOutput::CountryList, address), add_to(lists.countries)},
            {HostListCells(HostOutput::TrafficList, address), add_to(lists.traffic)},
            {HostListCells(HostOutput::ProtocolList, address), add_to(ListId::prototraf_list)},
            {HostListCells(HostOutput::FlagList, address), add_to(lists.flags)},
        };
        // Built once and shared by both families and by the fillers of every thread; the language
        // makes the first initialisation wait for concurrent callers.
        static const Cells required = HostRequired();
        // The address view is captured too, so it must outlive the filler; the callers pass string
        // literals. A bad host record is skipped, so one of them costs its own rows and no others.
        filler_ = std::make_unique<ManyFiller>(
            std::move(all_targets), Join({{T(address)}, required}), OnBad::SkipRecord,
            [this, address](FieldReader& reader, std::size_t) { PerRecord(reader, address); });
    }
    // The targets and the per-record callback hold a pointer to this object, so a copy would write
    // through the filler it was copied from. Declaring these also rules out moving it.
    HostFiller(const HostFiller&) = delete;
    HostFiller& operator=(const HostFiller&) = delete;

    void Add(const orvanenet::Expected<Record>& record, std::size_t i) { filler_->Add(record, i); }

  private:
    struct ServiceFields {
        std::size_t hits, bytes, packets, firstseen, lastseen, location, info;
    };

    // Looks up the positions PerRecord needs. The names must match those HostRequired puts
    // together, letter for letter, or Index throws.
    void Bind(const FieldReader& reader, std::string_view address) {
        address_index_ = reader.Index(address);
        threat_ = reader.Index("threatIndex");
        seen_ = reader.Index("seenFlows");
        risk_ = reader.Index("riskFlows");
        for (std::size_t e = 0; e < std::size(kThreatEvents); ++e) {
            const std::string event(kThreatEvents[e]);
            events_[e] = {reader.Index("was" + event + "Src"), reader.Index("was" + event + "Dst")};
        }
        for (const Service& service : kServices) {
            const std::string prefix(service.prefix);
            // The 0 for a service without web is a mere filler: PerRecord looks at the info
            // position only when web is set.
            services_.push_back({reader.Index(prefix + "_hits"), reader.Index(prefix + "_bytes"),
                                 reader.Index(prefix + "_packets"),
                                 reader.Index(prefix + "_firstseen"),
                                 reader.Index(prefix + "_lastseen"), reader.Index(service.location),
                                 service.web ? reader.Index(prefix + "_info") : 0});
        }
        bound_ = true;
    }

    // The threat row and the service rows of a usable record.
    void PerRecord(FieldReader& reader, std::string_view address) {
        // The reader is inside ManyFiller and reaches this class only through the callback, so
        // binding waits for the first usable record and then holds for the rest.
        if (!bound_) {
            Bind(reader, address);
        }
        const Cell& host = reader.Value(address_index_);
        // Hosts with a threat index of 0 or less get no threat row, though they still get their
        // other rows.
        if (reader.Number(threat_) > 0) {
            const std::int64_t risky = reader.Number(risk_);
            Row row{host, reader.Value(threat_), reader.Value(seen_), reader.Value(risk_)};
            // The share of risky flows in percent: 5 of 200 seen flows give 2.5. A seenFlows of 0
            // is divided as 1, so the value stays finite, and 3 risky flows then show as 300.
            if (risky > 0) {
                row.emplace_back(
                    static_cast<double>(risky) * 100.0 /
                    static_cast<double>(std::max<std::int64_t>(1, reader.Number(seen_))));
            } else {
                row.emplace_back(std::int64_t{0});
            }
            for (const auto& [src, dst] : events_) {
                // Adds the host's events as source and as target: 2 and 3 show as 5. The sums
                // follow in the order of kThreatEvents, which has to match the list's columns.
                row.emplace_back(reader.Number(src) + reader.Number(dst));
            }
            out_(ListId::discovered_threat_index, std::move(row));
        }
        for (std::size_t k = 0; k < services_.size(); ++k) {
            const ServiceFields& f = services_[k];
            // Bytes decide whether a host is listed for a service. Hits or packets alone, with 0
            // bytes, give no row.
            if (reader.Number(f.bytes) <= 0) {
                continue;
            }
            Row row{host,
                    std::int64_t{family_},
                    reader.Value(f.hits),
                    reader.Value(f.bytes),
                    reader.Value(f.packets),
                    reader.Value(f.location),
                    reader.Value(f.firstseen),
                    reader.Value(f.lastseen)};
            if (kServices[k].web) {
                row.push_back(reader.Value(f.info));
            }
            out_(kServices[k].list, std::move(row));
        }
    }

    int family_;
    RowOut out_;
    std::unique_ptr<ManyFiller> filler_;
    bool bound_ = false;
    std::size_t address_index_ = 0, threat_ = 0, seen_ = 0, risk_ = 0;
    std::array<std::pair<std::size_t, std::size_t>, std::size(kThreatEvents)> events_{};
    std::vector<ServiceFields> services_;
};

void FillHosts(ViewRows& out, const Reply& reply, orvanenet::ListLayout layout,
               std::string_view address, int family, const HostLists& lists) {
    // The one-thread way from reply to rows, used when no prepared rows fit. It feeds the same
    // HostFiller as the crew does, so both ways give the same rows in the same order.
    HostFiller filler(address, family, lists, IntoLists(out));
    const auto records = orvanenet::ReadRecordList(reply, layout);
    for (std::size_t i = 0; i < records.size(); ++i) {
        filler.Add(records.At(i), i);
    }
}

// ---- relationships, services, NPAR, exporters ----
void FillRelations(ListRows& list, const Reply& reply, orvanenet::ListLayout layout,
                   std::string_view address) {
    // Static because Numbers keeps its names for good; without it each rebuild would store them
    // again.
    static const Cells counters = Numbers("count_relationship_", kRelations19);
    static const Cells extra = Numbers("count_relationship_", vocabulary::kTopHostExtraCategories);
    FieldReader reader(FieldsOf(Join({{T(address), T("ASN")}, counters, extra})));
    std::vector<std::size_t> counter_index, total_index;
    for (const CellSpec& cell : counters) {
        counter_index.push_back(reader.Index(cell.field));
    }
    // The total covers the shown counters and the extra ones, but the row gets columns for the
    // shown ones alone. With 10 in the shown columns and 2 in the extra ones the total reads 12,
    // more than a reader can add up from the row.
    total_index = counter_index;
    for (const CellSpec& cell : extra) {
        total_index.push_back(reader.Index(cell.field));
    }
    const auto records = orvanenet::ReadRecordList(reply, layout);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (!record || !reader.Read(*record)) {
            // A host with a missing or bad counter is left out as a whole, because its total could
            // not be trusted to cover every category.
            continue;
        }
        std::int64_t total = 0;
        for (std::size_t index : total_index) {
            total += reader.Number(index);
        }
        Row row{reader.Value(reader.Index(address)), reader.Text(reader.Index("ASN")), total};
        for (std::size_t index : counter_index) {
            row.push_back(reader.Value(index));
        }
        list.emplace_back(row);
    }
}

// Returns false when the run ended on a missing or bad record.
bool FillServiceRun(ListRows& list, const RecordList& run, bool with_category, PieSeries& series) {
    // The three positions looked up below must be among the columns of both lists, since nothing
    // else is read here.
    const Cells cells = ServiceListCells(with_category ? orvanenet::ServiceOutput::ServiceList
                                                       : orvanenet::ServiceOutput::OtherList);
    FieldReader reader(FieldsOf(cells));
    const RowMaker maker(cells, reader);
    const std::size_t hits = reader.Index("hits");
    const std::size_t bytes = reader.Index("bytes");
    const std::size_t description = reader.Index("description");
    for (std::size_t i = 0; i < run.size(); ++i) {
        const auto record = run.At(i);
        if (!record || !reader.Read(*record)) {
            return false;
        }
        // An entry without hits gets neither a row nor a pie slice, yet it does not end the run.
        // List and series are filled together and so stay in step.
        if (reader.Number(hits) == 0) {
            continue;
        }
        // The row is taken without a test, which holds as long as the service columns include
        // nothing that can withhold a row, such as an AvgPps or a TcpFlags cell.
        list.emplace_back(*maker.Make(reader, i).row);
        series.emplace_back(reader.Number(bytes), reader.Text(description));
    }
    return true;
}

void FillServices(ViewRows& out, const Reply& reply) {
    ListSeries& state = out.series;
    const auto groups = orvanenet::ReadProtocolGroups(reply);
    // A run shorter than the positions read ends the block there.
    const std::size_t expected = groups.tcp.size();
    // The order of the tests is the order of the block. A bad TCP record stops it before UDP is
    // read. With 10 TCP and 8 UDP records both lists are filled, but the other protocols are left
    // out because UDP is the shorter run.
    if (!FillServiceRun(out.List(ListId::tcpproto_list), groups.tcp, true, state.tcp_services) ||
        !FillServiceRun(out.List(ListId::udpproto_list), groups.udp, true, state.udp_services) ||
        groups.udp.size() < expected) {
        return;
    }
    FillServiceRun(out.List(ListId::topother_list), groups.other, false, state.other_protocols);
}

void FillNpar(ListRows& list, const Datasets& data) {
    const auto tcp = orvanenet::ReadRecordList(data.npar_tcp, ds::kNparTcp);
    const auto udp = orvanenet::ReadRecordList(data.npar_udp, ds::kNparUdp);
    if (tcp.empty() && udp.empty()) {
        return;
    }
    const Cells cells{T("protocol"),        N("port"),       N("hits"), N("bytes"), N("packets"),
                      T("trafficCategory"), T("description")};
    // Counts across both datasets: after three TCP rows, numbered 0 to 2, the first UDP row gets
    // 3.
    std::int64_t number = 0;
    FieldReader reader(FieldsOf(cells));
    const RowMaker maker(cells, reader);
    for (const RecordList* records : {&tcp, &udp}) {
        for (std::size_t i = 0; i < records->size(); ++i) {
            const auto record = records->At(i);
            if (!record || !reader.Read(*record)) {
                // Leaves the function and not just the inner loop, so a bad TCP record also keeps
                // the UDP rows out of the list.
                return;
            }
            // The number is not a cell of the recipe because an Index cell would start again at 0
            // for the UDP records. The made cells are moved in behind it.
            Row row{number++};
            auto made = maker.Make(reader, i);
            std::move(made.row->begin(), made.row->end(), std::back_inserter(row));
            list.emplace_back(row);
        }
    }
}

// Paired by position with kDirectionLabels, and both with the totals in FillExporterTraffic. A
// change to one table needs the same change in the other and in the size 8 used there.
constexpr std::string_view kDirections[] = {"FLOW_UNKNOWN",
                                            "FLOW_INTERNET_TO_INTERNAL",
                                            "FLOW_INTERNAL_TO_INTERNET",
                                            "FLOW_INTERNET_TO_INTERNET",
                                            "FLOW_INTERNAL_TO_INTERNAL",
                                            "FLOW_INTERNAL_TO_UNKNOWN",
                                            "FLOW_INTERNET_TO_UNKNOWN",
                                            "FLOW_HOST_INTERNAL"};
constexpr std::string_view kDirectionLabels[] = {"Unknown",
                                                 "INTERNET to Internal",
                                                 "Internal to INTERNET",
                                                 "INTERNET to INTERNET",
                                                 "Internal to Internal",
                                                 "Internal to Unkown",
                                                 "INTERNET to Unkown",
                                                 "Host Internal"};

void FillExporterTraffic(ViewRows& out, const Datasets& data) {
    ListSeries& state = out.series;
    static const Cells packets = Numbers("counter_packets_", kDirections);
    static const Cells bytes = Numbers("counter_bytes_", kDirections);
    using orvanenet::ExporterOutput;
    const Cells traffic = ExporterListCells(ExporterOutput::TrafficList);
    // The totals run over both families, so the direction charts show IPv4 and IPv6 exporters
    // together.
    std::array<std::int64_t, 8> packet_totals{}, byte_totals{};
    auto add_to = [&out](ListId id) {
        ListRows* list = &out.List(id);
        // Captures the pointer by value, since the local variable is gone when the function is
        // called. The lists themselves must not move while records are read.
        return [list](Row row) { list->emplace_back(row); };
    };
    bool ended = false;
    for (const auto& [reply, layout, tcp_list] :
         {std::tuple{&data.data_exporters4, ds::kExporters, ListId::tcpv4byexp_list},
          std::tuple{&data.data_exporters6, ds::kExporters, ListId::tcpv6byexp_list}}) {
        if (ended) {
            // A bad IPv4 record ends the block for IPv6 as well, so the IPv6 exporters add neither
            // rows nor totals.
            break;
        }
        const auto records = orvanenet::ReadRecordList(*reply, layout);
        std::size_t shown = 0;
        FillMany(records,
                 {{traffic, add_to(ListId::trafbyexp_list)},
                  {ExporterListCells(ExporterOutput::TcpList), add_to(tcp_list)},
                  {ExporterListCells(ExporterOutput::DirectionPacketsList),
                   add_to(ListId::trafbydirpkts_list)},
                  {ExporterListCells(ExporterOutput::DirectionBytesList),
                   add_to(ListId::trafbydirbytes_list)}},
                 {}, OnBad::EndBlock, [&](FieldReader& reader, std::size_t) {
                     ++shown;
                     // No extra fields are read, so these names and the counters below have to be
                     // among the columns of the four lists. Each usable exporter adds one entry to
                     // the series.
                     state.exporters.emplace_back(reader.Number(reader.Index("totBytesSeen")),
                                                  reader.Text(reader.Index("exporterAddress")));
                     for (std::size_t d = 0; d < 8; ++d) {
                         packet_totals[d] += reader.Number(reader.Index(packets[d].field));
                         byte_totals[d] += reader.Number(reader.Index(bytes[d].field));
                     }
                 });
        // The callback counts usable records, and with EndBlock the pass stops at the first bad
        // one. A count below the number of records therefore means that it was cut short.
        ended = shown < records.size();
    }
    for (std::size_t d = 0; d < 8; ++d) {
        // Added even when the block ended early, with the sums of the records read until then.
        // Directions without traffic are added as 0, so both series have eight entries.
        state.direction_packets.emplace_back(packet_totals[d], ToQString(kDirectionLabels[d]));
        state.direction_bytes.emplace_back(byte_totals[d], ToQString(kDirectionLabels[d]));
    }
}

void FillExporterLists(ViewRows& out, const Datasets& data) {
    ListRows& active = out.List(ListId::active_exporters_list);
    const Cells active_cells = ExporterListCells(orvanenet::ExporterOutput::ActiveList);
    const Cells family_cells = ExporterListCells(orvanenet::ExporterOutput::FamilyList);
    for (const auto& [reply, list] : {std::pair{&data.data_exporters4, ListId::exporters4_list},
                                      std::pair{&data.data_exporters6, ListId::exporters6_list}}) {
        const auto records = orvanenet::ReadRecordList(*reply, ds::kExporters);
        ListRows* family = &out.List(list);
        // Counted for the same reason as in FillExporterTraffic: a short count shows that a bad
        // record ended the pass. The IPv6 exporters are then left out, and the active list holds
        // the IPv4 ones read before it.
        std::size_t shown = 0;
        FillMany(records,
                 {{family_cells, [family](Row row) { family->emplace_back(row); }},
                  {active_cells, [&active](Row row) { active.emplace_back(row); }}},
                 {}, OnBad::EndBlock, [&shown](FieldReader&, std::size_t) { ++shown; });
        if (shown < records.size()) {
            return;
        }
    }
}

// ---- the all-flows block ----
// Each flow into its family's list and the all-flows list, record by record;
// the family lists remember which records they show.
class AllFlowsFiller {
  public:
    AllFlowsFiller(RowOut out, KeptFlows& kept)
        : out_(std::move(out)),
          kept_(kept),
          tcp_(FlowListCells(orvanenet::FlowOutput::TcpList)),
          udp_(FlowListCells(orvanenet::FlowOutput::UdpList)),
          other_(FlowListCells(orvanenet::FlowOutput::OtherList)),
          all_(FlowListCells(orvanenet::FlowOutput::AllList)),
          reader_(FieldsOf(Join({tcp_, udp_, other_, all_}))),
          tcp_row_(tcp_, reader_),
          udp_row_(udp_, reader_),
          other_row_(other_, reader_),
          all_row_(all_, reader_),
          version_(reader_.Index("ipVersion")),
          protocol_(reader_.Index("ipProtocol")) {}

    // False once a bad record ended the block.
    bool Add(const orvanenet::Expected<Record>& record, std::size_t i) {
        // A bad record ends the filler for good; later calls return false whatever they are given.
        if (ended_ || !record || !reader_.Read(*record)) {
            ended_ = true;
            return false;
        }
        const std::int64_t ip_version = reader_.Number(version_);
        const QString ip_protocol = reader_.Text(protocol_);
        // An exact match, unlike the test for the flags cell, which accepts any text that contains
        // TCP.
        const bool is_tcp = ip_protocol == u"TCP";
        const bool is_udp = ip_protocol == u"UDP";
        const RowMaker* maker = &other_row_;
        ListId list = ListId::flows_list_oth;
        KeptRecords* keep = &kept_.data_flows_othr;
        // A flow of another protocol goes to the last list, and so does a TCP or UDP flow whose
        // ipVersion is neither 4 nor 6. The row recipe, the list and the kept records are chosen
        // together and must name the same family.
        if ((ip_version == 4 || ip_version == 6) && (is_tcp || is_udp)) {
            maker = is_tcp ? &tcp_row_ : &udp_row_;
            const bool v4 = ip_version == 4;
            list = is_tcp ? (v4 ? ListId::flows_list_tcp4 : ListId::flows_list_tcp6)
                          : (v4 ? ListId::flows_list_udp4 : ListId::flows_list_udp6);
            keep = is_tcp ? (v4 ? &kept_.data_flows_tcp4 : &kept_.data_flows_tcp6)
                          : (v4 ? &kept_.data_flows_udp4 : &kept_.data_flows_udp6);
        }
        // Both rows are made before either is handed out. If the second one turns out bad, no list
        // has received a row, and the family list and the all-flows list go on matching.
        auto family = maker->Make(reader_, i);
        auto whole = all_row_.Make(reader_, i);
        if (family.bad || whole.bad) {
            ended_ = true;
            return false;
        }
        out_(list, std::move(*family.row));
        // Adds the record's number once for each row of the family list and in the same order, so
        // row n of the list and entry n here mean the same flow.
        keep->AddRow(i);
        out_(ListId::flows_list_all, std::move(*whole.row));
        return true;
    }

  private:
    RowOut out_;
    KeptFlows& kept_;
    // Declared before the reader and the makers, because the constructor builds those from these
    // cells in order of declaration.
    Cells tcp_, udp_, other_, all_;
    FieldReader reader_;
    RowMaker tcp_row_, udp_row_, other_row_, all_row_;
    std::size_t version_, protocol_;
    bool ended_ = false;
};

// Covers the families AllFlowsFiller sorts into. Both KeepFlowsOf and the joining in RunRowJobs go
// through this table, so a family missing here would lose its record numbers when the runs are
// joined.
constexpr KeptRecords KeptFlows::*kKeptLists[] = {
    &KeptFlows::data_flows_tcp4, &KeptFlows::data_flows_udp4, &KeptFlows::data_flows_tcp6,
    &KeptFlows::data_flows_udp6, &KeptFlows::data_flows_othr};

void KeepFlowsOf(KeptFlows& kept, const Reply& reply) {
    for (const auto member : kKeptLists) {
        (kept.*member).Keep(reply, ds::kFlows);
    }
}

// Fills the all-flows block's rows of records [from, to); false when a bad
// record ended the block.
bool FillAllFlows(ViewRows& out, const orvanenet::RecordList& records, std::size_t from,
                  std::size_t to) {
    // Each run has a filler of its own, but i stays the record's place in the whole reply. Index
    // cells and kept record numbers are therefore right without any shift when the runs are
    // joined.
    AllFlowsFiller filler(IntoLists(out), out.kept);
    for (std::size_t i = from; i < to; ++i) {
        if (!filler.Add(records.At(i), i)) {
            return false;
        }
    }
    return true;
}

void FillTable(ViewRows& out, const Datasets& data, const TableBlock& block) {
    ListRows& list = out.List(block.list);
    FillRows(orvanenet::ReadRecordList(data.*(block.dataset), block.layout), block.cells,
             block.also_read, block.on_bad,
             [&list](Row row, std::size_t) { list.emplace_back(row); });
}

constexpr HostLists kHostLists4{ListId::hostv4_list, ListId::countriesv4_list,
                                ListId::hostv4traf_list, ListId::tcpflagshostv4_list};
constexpr HostLists kHostLists6{ListId::hostv6_list, ListId::countriesv6_list,
                                ListId::hostv6traf_list, ListId::tcpflagshostv6_list};

// Takes the prepared rows of `dataset` out of `all`; null when there are none.
std::shared_ptr<PreparedRows> TakePrepared(std::vector<std::unique_ptr<PreparedRows>>& all,
                                           Reply Datasets::*dataset) {
    // Hands over ownership and leaves a null pointer in the vector, which the test below skips on
    // later searches. The result is shared because it ends up in a std::function, whose captures
    // must be copyable.
    for (auto& prepared : all) {
        if (prepared && prepared->Dataset() == dataset) {
            return std::move(prepared);
        }
    }
    return nullptr;
}

// Moves the prepared rows of `dataset` into `out` when they still stand for
// its reply.
bool UsePrepared(ViewRows& out, const std::shared_ptr<PreparedRows>& prepared,
                 Reply Datasets::*dataset, const Datasets& data) {
    return prepared && prepared->MoveInto(out, data.*dataset);
}

// Rows by list, in the order they were made.
using RowsByList = std::vector<ListRows>;

// Appends every list of `from` to the same list of `into`, leaving `from`'s
// lists empty; a list `into` has no rows of takes them without copying.
void AppendLists(RowsByList& into, RowsByList& from) {
    // Both sides must have the same number of lists, as `from` is indexed by the size of `into`.
    for (std::size_t id = 0; id < into.size(); ++id) {
        ListRows& rows = into[id];
        ListRows& added = from[id];
        if (rows.empty()) {
            rows = std::exchange(added, {});
        } else {
            std::move(added.begin(), added.end(), std::back_inserter(rows));
            // Drops the moved-from entries, so that a part's lists start empty for the next batch
            // and no row is added twice.
            added = ListRows();
        }
    }
}

RowOut Into(RowsByList& rows) {
    // Refers to rows, which must stay in place as long as the function is in use.
    return [&rows](ListId id, Row row) { rows[static_cast<std::size_t>(id)].emplace_back(row); };
}

// A record's rows into a part's lists (a bad host record is skipped).
using AddRecord = std::function<void(const orvanenet::Expected<Record>&, std::size_t)>;
// Makes the filler of one part, writing into `out`.
using FillerMaker = std::function<AddRecord(RowOut out)>;

// A large reply's rows made by a crew of threads while it arrives. One thread
// made them more slowly than the server sent them (a host cache: 100,000
// records of several KB, each giving rows to five lists), and most of that
// time goes to taking fresh memory, which threads of their own take side by
// side. Each part takes a run of a batch's records with a filler of its own;
// the runs are joined in record order.
class CrewRows {
  public:
    explicit CrewRows(const FillerMaker& make)
        : crew_(WorkCrew::SuggestedSize()), parts_(crew_.Size()) {
        for (Part& part : parts_) {
            // The filler writes through a reference to this part's rows, so parts_ must not grow
            // or be reordered after this loop.
            part.add = make(Into(part.rows));
        }
    }

    void Add(const orvanenet::ElementBatch& batch, std::size_t count, std::string_view prefix,
             RowsByList& rows) {
        // The elements are copied into a vector so that each thread can start at its own position;
        // the array itself is only walked from the front. The count leaves out a closing element.
        elements_.clear();
        for (const simdjson::dom::element element : batch.elements) {
            if (elements_.size() == count) {
                break;
            }
            elements_.push_back(element);
        }
        const std::size_t parts = parts_.size();
        crew_.Run([&](std::size_t k) {
            // Splits the batch into neighbouring runs without gap or overlap: 10 elements in 4
            // parts give 0-2, 2-5, 5-7 and 7-10, the end not included. With fewer elements than
            // parts some runs are empty.
            const std::size_t from = elements_.size() * k / parts;
            const std::size_t to = elements_.size() * (k + 1) / parts;
            for (std::size_t i = from; i < to; ++i) {
                // The place in the whole reply, which records are numbered by: element 3 of a
                // batch that starts at 5000 is record 5003.
                const std::size_t index = batch.first_index + i;
                // Thread k touches only part k, its rows and its filler, and reads elements_, so
                // no lock is needed.
                parts_[k].add(orvanenet::RecordAt(elements_[i], prefix, index), index);
            }
        });
        // Joining waits until the crew is done and goes through the parts in order. As the runs
        // follow one another, the rows come out in record order whichever thread finished first.
        for (Part& part : parts_) {
            AppendLists(rows, part.rows);
        }
    }

  private:
    struct Part {
        RowsByList rows = RowsByList(kListCount);
        AddRecord add;
    };
    // Declared before parts_, which takes its size from the crew, so that there is one part per
    // thread.
    WorkCrew crew_;
    std::vector<Part> parts_;
    std::vector<simdjson::dom::element> elements_;
};

}  // namespace

struct PreparedRows::Impl {
    Reply Datasets::*dataset;
    orvanenet::ListLayout layout;
    // The reply the rows were made from, kept so that MoveInto can tell whether the dataset still
    // holds it.
    Reply source;
    bool finished = false;
    RowsByList rows = RowsByList(kListCount);
    std::unique_ptr<CrewRows> crew;
};

PreparedRows::PreparedRows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PreparedRows::~PreparedRows() = default;

std::unique_ptr<PreparedRows> PreparedRows::For(Reply Datasets::*dataset) {
    auto impl = std::make_unique<Impl>();
    impl->dataset = dataset;
    // Makes the maker that CrewRows calls once per part. The inner function copies its arguments,
    // the list ids included, because it is called after this one has returned.
    const auto hosts = [](std::string_view address, int family, const HostLists& lists) {
        return [=](RowOut out) -> AddRecord {
            // Shared because a std::function must be copyable and HostFiller is not. Copies of the
            // function then feed the same filler, which keeps its bound positions.
            auto filler = std::make_shared<HostFiller>(address, family, lists, std::move(out));
            return [filler](const orvanenet::Expected<Record>& record, std::size_t i) {
                filler->Add(record, i);
            };
        };
    };
    if (dataset == &Datasets::data_ipcache4) {
        impl->layout = ds::kHostCache4;
        impl->crew = std::make_unique<CrewRows>(hosts("ipv4address", 4, kHostLists4));
    } else if (dataset == &Datasets::data_ipcache6) {
        impl->layout = ds::kHostCache6;
        impl->crew = std::make_unique<CrewRows>(hosts("ipv6address", 6, kHostLists6));
    } else {
        // Only the two host caches are prepared while they arrive; for other datasets the caller
        // gets null and the rows are made in the rebuild.
        return nullptr;
    }
    return std::unique_ptr<PreparedRows>(new PreparedRows(std::move(impl)));
}

void PreparedRows::Add(const orvanenet::ElementBatch& batch) {
    std::size_t count = batch.elements.size();
    // A closing element holds no record.
    if (batch.last && impl_->layout.closing_element && count > 0) {
        --count;
    }
    impl_->crew->Add(batch, count, impl_->layout.prefix, impl_->rows);
}

// To be called after the last Add. Until then MoveInto refuses the rows, so a reply that broke off
// midway is not shown from its first part.
void PreparedRows::Finish(Reply source) {
    impl_->source = std::move(source);
    impl_->finished = true;
}

Reply Datasets::*PreparedRows::Dataset() const {
    return impl_->dataset;
}

bool PreparedRows::MoveInto(ViewRows& out, const Reply& current) {
    // The rows count only for the very reply they were made from. If the dataset is empty or has
    // been replaced since, the caller gets false and builds them afresh.
    if (!impl_->finished || !current || !current.SameAs(impl_->source)) {
        return false;
    }
    // Empties the prepared lists, so the rows can be used once; a second call would still return
    // true but add nothing.
    AppendLists(out.lists, impl_->rows);
    return true;
}

void OrvaneUI::CleanViews() {
    for (MultiListbox* list : lists_) {
        list->removeall();
    }
    flow_matrix_->removeall();
}

// Has to name exactly the datasets that the last part of BuildViewRows reads. EarlyRows::Take
// ignores changes to these, so one listed here but read in the earlier part would leave stale rows
// on show.
bool ReadByLastSteps(Reply Datasets::*dataset) {
    return dataset == &Datasets::data_ipcache4 || dataset == &Datasets::data_ipcache6 ||
           dataset == &Datasets::npar_tcp || dataset == &Datasets::npar_udp ||
           dataset == &Datasets::relations4 || dataset == &Datasets::relations6;
}

// One piece of a rebuild, filling rows of its own. Where two pieces fill the
// same list (both host caches, the runs of one block), the rows of the earlier
// piece come first.
struct RowJob {
    // False when a bad record ended the block the piece is a run of.
    std::function<bool(ViewRows&)> fill;
    // Set for one job at most, because joining replaces the series instead of adding to it.
    bool gives_series = false;  // the pie series come from this piece
    int block = -1;             // the runs of one block share a number
};

// A job of its own that no bad record makes others drop.
RowJob Job(std::function<void(ViewRows&)> fill, bool gives_series = false) {
    return {[fill = std::move(fill)](ViewRows& out) {
                fill(out);
                return true;
            },
            gives_series};
}

// Runs the pieces side by side, each thread taking the next piece waiting, and
// joins their rows in the pieces' order: a host cache or the flows of tens of
// lists take a second or more on one thread.
ViewRows RunRowJobs(const std::vector<RowJob>& jobs) {
    std::vector<ViewRows> made(jobs.size());
    // Chars and not bools: a vector of bool packs several flags into one byte, and threads writing
    // neighbouring flags would then race.
    std::vector<char> went_on(jobs.size());
    std::atomic<std::size_t> next{0};
    // Starts no more threads than there are jobs, and at least one even when the list is empty.
    WorkCrew crew(std::clamp<std::size_t>(jobs.size(), 1, WorkCrew::SuggestedSize()));
    crew.Run([&](std::size_t) {
        // The atomic counter gives each job to exactly one thread. A thread that drew short jobs
        // takes more of them, so long ones do not hold up the rest.
        for (std::size_t job = next++; job < jobs.size(); job = next++) {
            went_on[job] = jobs[job].fill(made[job]);
        }
    });
    ViewRows out;
    std::vector<int> ended_blocks;
    for (std::size_t job = 0; job < jobs.size(); ++job) {
        const int block = jobs[job].block;
        // Runs of a block are made without knowing of each other, so rows behind a bad record are
        // dropped here. With 800 flows in 8 runs and record 250 bad, run 2 keeps 200 to 249 and
        // runs 3 to 7 are ignored, which is what a single pass would have given.
        if (block >= 0 && std::ranges::find(ended_blocks, block) != ended_blocks.end()) {
            continue;  // a later run of a block that a bad record ended
        }
        ViewRows& part = made[job];
        AppendLists(out.lists, part.lists);
        std::ranges::move(part.flow_matrix, std::back_inserter(out.flow_matrix));
        for (const auto member : kKeptLists) {
            (out.kept.*member).AppendRows(part.kept.*member);
        }
        if (jobs[job].gives_series) {
            out.series = std::move(part.series);
        }
        // Noted after this run's own rows were joined, since the rows before the bad record are
        // good and stay.
        if (!went_on[job]) {
            ended_blocks.push_back(block);
        }
    }
    return out;
}

// The all-flows block is made in this many runs of its records: tens of
// thousands of flows take most of a second on one thread.
constexpr std::size_t kAllFlowsRuns = 8;

ViewRows BuildViewRows(const Datasets& data, std::vector<std::unique_ptr<PreparedRows>> prepared,
                       RowParts parts) {
    std::vector<RowJob> jobs;
    // Keeps a reference to the block, so the tables passed through it must outlive the jobs. The
    // static vectors below do; a temporary one would not.
    const auto table = [&data](const TableBlock& block) {
        return Job([&data, &block](ViewRows& out) { FillTable(out, data, block); });
    };
    if (parts != RowParts::LastSteps) {
        auto flows = std::make_shared<const orvanenet::RecordList>(
            orvanenet::ReadRecordList(data.data_all_flows, ds::kFlows));
        const std::size_t count = flows->size();
        // At least one run, even for no flows, where it covers 0 to 0 and adds nothing. Five flows
        // give five runs of one record each.
        const std::size_t runs = std::clamp<std::size_t>(count, 1, kAllFlowsRuns);
        for (std::size_t run = 0; run < runs; ++run) {
            // The runs share the record list through a shared pointer and share block number 0, so
            // a bad record in one drops the later ones. They are pushed in record order, which
            // RunRowJobs relies on.
            jobs.push_back({[flows, from = count * run / runs, to = count * (run + 1) / runs](
                                ViewRows& out) { return FillAllFlows(out, *flows, from, to); },
                            false, 0});
        }
        static const std::vector<TableBlock> flow_blocks = FlowBlocks();
        std::ranges::transform(flow_blocks, std::back_inserter(jobs), table);
        jobs.push_back(Job([&data](ViewRows& out) {
            ListRows& list = out.List(ListId::list_notifications);
            FillRows(orvanenet::ReadRecordList(data.data_notifications, ds::kNotifications),
                     NotificationCells(), {}, OnBad::EndBlock,
                     [&list](Row row, std::size_t) { list.emplace_back(row); });
        }));
        static const std::vector<TableBlock> host_list_blocks = HostListBlocks();
        std::ranges::transform(host_list_blocks, std::back_inserter(jobs), table);
        jobs.push_back(Job(
            [&data](ViewRows& out) {
                // Services and exporters share one job because both write to the pie series, and
                // the series are taken from a single piece.
                FillServices(out, data.protocol_data_bytes);
                FillExporterTraffic(out, data);
                FillExporterLists(out, data);
            },
            true));
        static const std::vector<TableBlock> late_blocks = LateBlocks();
        std::ranges::transform(late_blocks, std::back_inserter(jobs), table);
        jobs.push_back(Job([&data](ViewRows& out) {
            FillRows(orvanenet::ReadRecordList(data.data_flowmatrix, ds::kFlowMatrix),
                     FlowMatrixCells(), {}, OnBad::EndBlock,
                     [&out](Row row, std::size_t) { out.flow_matrix.push_back(std::move(row)); });
        }));
    }
    if (parts != RowParts::BeforeLastSteps) {
        const auto hosts = [&](Reply Datasets::*dataset, orvanenet::ListLayout layout,
                               std::string_view address, int family, const HostLists& lists) {
            // The prepared rows are taken out here, while the jobs are still being listed on one
            // thread, so the jobs do not touch the vector itself. The lists are captured by
            // reference, which holds because the callers pass constants that live as long as the
            // program.
            return Job([&data, prepared = TakePrepared(prepared, dataset), dataset, layout, address,
                        family, &lists](ViewRows& out) {
                // Falls back to reading the reply when nothing was prepared or the reply has
                // changed. The address, family and lists given here must equal those in
                // PreparedRows::For, or the two ways would fill different lists.
                if (!UsePrepared(out, prepared, dataset, data)) {
                    FillHosts(out, data.*dataset, layout, address, family, lists);
                }
            });
        };
        // IPv4 goes before IPv6. Both jobs add to the shared protocol, threat and service lists,
        // and the order of the jobs is the order of the rows there.
        jobs.push_back(
            hosts(&Datasets::data_ipcache4, ds::kHostCache4, "ipv4address", 4, kHostLists4));
        jobs.push_back(
            hosts(&Datasets::data_ipcache6, ds::kHostCache6, "ipv6address", 6, kHostLists6));
        jobs.push_back(Job([&data](ViewRows& out) {
            FillRelations(out.List(ListId::relations4_list), data.relations4, ds::kTopHosts4,
                          "ipv4address");
            FillRelations(out.List(ListId::relations6_list), data.relations6, ds::kTopHosts6,
                          "ipv6address");
            FillNpar(out.List(ListId::npar_list), data);
        }));
    }
    ViewRows out = RunRowJobs(jobs);
    if (parts != RowParts::LastSteps) {
        // Done once after the join: the runs have only collected record numbers, and here the kept
        // lists get the reply those numbers refer to.
        KeepFlowsOf(out.kept, data.data_all_flows);
    }
    return out;
}

struct EarlyRows::Impl {
    // The worker reads this copy, so the window's datasets may be replaced while it runs. Take
    // later compares the two.
    Datasets snapshot;
    std::future<ViewRows> rows;
    std::shared_future<PieFeeds> pies;
};

EarlyRows::EarlyRows(const Datasets& data, std::vector<std::unique_ptr<PreparedRows>> prepared,
                     std::span<const GridColumn> matrix)
    : impl_(std::make_unique<Impl>()) {
    impl_->snapshot = data;
    // A promise of its own lets the charts have their data before the rows are complete, and
    // without taking the rows.
    std::promise<PieFeeds> pies;
    impl_->pies = pies.get_future().share();
    impl_->rows =
        std::async(std::launch::async, [&snapshot = impl_->snapshot, prepared = std::move(prepared),
                                        matrix, pies = std::move(pies)]() mutable {
            RunInBackground();
            ViewRows rows;
            try {
                rows = BuildViewRows(snapshot, std::move(prepared), RowParts::BeforeLastSteps);
            } catch (...) {
                // Gives those waiting for the pies an empty result instead of a broken promise,
                // while the exception itself travels on through the rows' future.
                pies.set_value({});  // the rebuild meets the failure again
                throw;
            }
            // The series are complete at this point, as the last steps add nothing to them.
            // Setting them before the grid conversion spares the charts that wait.
            pies.set_value(MakePieFeeds(snapshot, rows.series));
            rows.flow_table = GridAdapter::Convert(matrix, rows.flow_matrix);
            return rows;
        });
}

EarlyRows::~EarlyRows() {
    // Take uses up the future, so there is nothing left to wait for or to free after it.
    if (!impl_->rows.valid()) {
        return;
    }
    try {
        // Rows nobody took are freed on the worker, like every other.
        ReleaseOnWorker(impl_->rows.get());
    } catch (...) {
        // Making them failed (out of memory): nobody takes them any more, and
        // a destructor must not throw.
    }
}

// Waits for the worker and rethrows what it threw. Call it once, since get leaves the future
// without a value. An empty result means that a dataset changed after the snapshot and the whole
// view must be built again.
std::optional<ViewRows> EarlyRows::Take(const Datasets& data) {
    ViewRows rows = impl_->rows.get();
    for (const DatasetEntry& entry : DatasetTable()) {
        const orvanenet::DatasetDef* def = orvanenet::FindDatasetDef(entry.name);
        // Datasets of other kinds, or without a definition, are not compared: a change to them
        // does not make the early rows unusable.
        const bool fetched_by_step = def != nullptr && def->kind == orvanenet::DatasetKind::Step;
        // The last steps' datasets may differ, because their rows are not among the early ones;
        // UpdateViews makes them from the current data.
        if (fetched_by_step && !ReadByLastSteps(entry.member) &&
            !(data.*(entry.member)).SameAs(impl_->snapshot.*(entry.member))) {
            ReleaseOnWorker(std::move(rows));
            return std::nullopt;
        }
    }
    return rows;
}

// Each caller gets its own handle on the same result, which stays readable after the rows were
// taken.
std::shared_future<PieFeeds> EarlyRows::Pies() const {
    return impl_->pies;
}

ViewState& OrvaneUI::ViewStateMade() {
    if (!view_state_) {
        view_state_ = std::make_shared<ViewState>();
    }
    return *view_state_;
}

void OrvaneUI::UpdateViews() {
    // Without early rows the whole view is built from the datasets in hand.
    UpdateViews(nullptr);
}

void OrvaneUI::UpdateViews(std::unique_ptr<EarlyRows> early) {
    SetStatusText(QStringLiteral("Updating Views & Charts with data from server: %1:%2 (%3/%4 "
                                 "Cores: %5) %6 %7")
                      .arg(session_.server, QString::number(session_.port), info_.opsys,
                           info_.hardware, info_.cores, info_.release, info_.threading));
    // Nothing may replace the datasets while the worker reads them.
    const auto operation = ServerOperation::UnlessBusy();
    // Made on first use, and the reference is used until the end of this method, so view_state_
    // must not be replaced in between.
    ViewState& state = ViewStateMade();
    // Each list's rows are made ready for it on the worker, so that the window
    // thread only hands them over.
    ViewRows rows =
        RunOnWorker([&data = datasets_, prepared = std::exchange(state.prepared, {}),
                     matrix = flow_matrix_->columns(), early = std::move(early)]() mutable {
            std::optional<ViewRows> made_early;
            if (early) {
                made_early = early->Take(data);
                // Frees the snapshot on the worker before the last steps are built.
                early.reset();
            }
            ViewRows built;
            if (made_early) {
                built = std::move(*made_early);
                ViewRows last = BuildViewRows(data, std::move(prepared), RowParts::LastSteps);
                // Only the lists need joining: the last steps make no kept flows, no grid rows and
                // no pie series, so those of the early build stand.
                AppendLists(built.lists, last.lists);
            } else {
                // Reached without early rows, or when Take found them out of date. The prepared
                // host rows are still untouched then, since only the other branch would have used
                // them.
                built = BuildViewRows(data, std::move(prepared));
                built.flow_table = GridAdapter::Convert(matrix, built.flow_matrix);
            }
            return built;
        });

    // The old rows and records are freed on the worker; the new ones reach the
    // views a list at a time, so that the window keeps answering.
    struct Released {
        std::vector<std::vector<MultiListModel::Entry>> lists;
        KeptFlows kept;
    } released;
    released.kept = std::exchange(kept_flows_, std::move(rows.kept));
    // Assigns the ListSeries part of the state alone, so its other members keep their values.
    static_cast<ListSeries&>(state) = std::move(rows.series);
    // The steps refer to local variables of this method, so they must all have run before it goes
    // on; RunInTurns comes before both releases for that reason.
    std::vector<TurnStep> steps;
    for (std::size_t id = 0; id < kListCount; ++id) {
        MultiListbox* list = lists_[id];
        steps.emplace_back([list, &released] {
            // Takes the old entries out instead of clearing them, as destroying many rows here
            // would hold up the window thread. Every list is emptied before the first one is
            // filled, so old and new rows are not on show side by side.
            released.lists.push_back(list->TakeAll());
            return true;
        });
    }
    steps.emplace_back([this] {
        flow_matrix_->removeall();
        return true;
    });
    for (std::size_t id = 0; id < kListCount; ++id) {
        steps.emplace_back([list = lists_[id], &entries = rows.lists[id]] {
            // Each step takes its own list's entries out of rows, so rows may be released only
            // after the last step.
            list->AdoptRows(std::move(entries));
            return true;
        });
    }
    steps.emplace_back([this, &rows] {
        flow_matrix_->Show(std::move(rows.flow_matrix), std::move(rows.flow_table));
        return true;
    });
    steps.emplace_back([this, &state] {
        // Comes last, when the lists and the grid hold their new rows and the state already has
        // the new series.
        ShowStatistics(*this, state);
        return true;
    });
    RunInTurns(std::move(steps));
    ReleaseOnWorker(std::move(released));
    ReleaseOnWorker(std::move(rows));
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
}

}  // namespace orvaneui
