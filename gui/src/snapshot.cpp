// File menu "Save Network Snapshot" and "Open Network Snapshot".
#include "orvaneui/snapshot.h"

#include "orvaneui/DataDetail.h"
#include "orvaneui/commonUI.h"
#include "orvaneui/mainwin.h"

#include <orvanenet/json_writer.h>
#include <orvanenet/record_columns.h>
#include <orvanenet/records.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace orvaneui {

namespace {

namespace orv = orvanenet;
namespace fs = std::filesystem;

// The dataset behind a catalogue row.
orv::Reply Datasets::*DatasetMember(const orv::DatasetDef& item) {
    // The search result is dereferenced without an end test, so each catalogue item passed in
    // needs an entry of the same name in DatasetTable.
    const auto table = DatasetTable();
    return std::ranges::find(table, item.name, &DatasetEntry::name)->member;
}

// The JSON members in the loader's order, from the dataset catalogue.
const std::vector<SnapshotMember>& Members() {
    // Built on the first call and kept for the life of the program, so the span handed out by
    // SnapshotMembers stays valid.
    static const std::vector<SnapshotMember> members = [] {
        std::vector<SnapshotMember> list;
        for (const orv::DatasetDef* item : orv::SnapshotLoadOrder()) {
            list.push_back({item->member, DatasetMember(*item), item->load_text});
        }
        return list;
    }();
    return members;
}

// The JSON members in the order a save writes them.
const std::vector<std::string_view>& SaveOrder() {
    static const std::vector<std::string_view> order = [] {
        std::vector<std::string_view> list;
        for (const orv::DatasetDef* item : orv::SnapshotSaveOrder()) {
            list.push_back(item->member);
        }
        return list;
    }();
    return order;
}

// ---- CSV exports ----

enum class Cell {
    Field,     // the field's value
    Slash,     // field "/" second field
    Literal,   // the text itself
    TcpFlags,  // the flags text of a flow: tcp_flags when ipProtocol names TCP
};
// One output column. The meaning of `field` depends on `cell`: a field name for most kinds, but
// the text to print for Literal. `second` is used by Slash and TcpFlags only. The members are
// views, so the texts they point to must outlive the column.
struct CsvColumn {
    std::string_view header;
    Cell cell;
    std::string_view field;
    std::string_view second = {};
};
// The exports differ in line ending: the exporter, host, flow and traffic files use CRLF, the
// matrix, node and edge files use LF.
enum class LineEnd { CRLF, LF };

constexpr CsvColumn F(std::string_view header, std::string_view field) {
    return {header, Cell::Field, field};
}

// The columns of a record kind's file, from its column table; `address` is
// the field of an Address column. Field cells are written as received.
template <typename Output>
std::vector<CsvColumn> FileColumns(std::span<const orv::ColumnDef> table, Output output,
                                   std::string_view address = {}) {
    // ColumnsIn picks the table's columns for the given output, and each one's read kind is then
    // mapped to a cell kind. Read kinds without a case of their own become plain fields.
    std::vector<CsvColumn> columns;
    for (const orv::ColumnDef* column : orv::ColumnsIn(table, output)) {
        switch (column->read) {
            case orv::ColumnRead::Address:
                // The header comes from the table but the field from the caller, which lets one
                // host table serve both address families.
                columns.push_back(F(column->header, address));
                break;
            case orv::ColumnRead::TcpFlags:
                // The protocol field goes along as the second field, because CsvText needs it to
                // decide whether the flags are shown.
                columns.push_back({column->header, Cell::TcpFlags, column->field, "ipProtocol"});
                break;
            case orv::ColumnRead::Subnet:
                columns.push_back({column->header, Cell::Slash, column->field, column->second});
                break;
            case orv::ColumnRead::Literal:
                columns.push_back({column->header, Cell::Literal, column->field});
                break;
            default:
                columns.push_back(F(column->header, column->field));
                break;
        }
    }
    return columns;
}

// No header row.
const std::vector<CsvColumn> kServiceColumns =
    FileColumns(orv::ServiceColumnTable(), orv::ServiceOutput::DesktopCsv);
const std::vector<CsvColumn> kMatrixColumns =
    FileColumns(orv::FlowMatrixColumnTable(), orv::MatrixOutput::DesktopMatrix);
const std::vector<CsvColumn> kNodeColumns =
    FileColumns(orv::NetworkColumnTable(), orv::NetworkOutput::DesktopNodes);
// Drawn from the same table as kMatrixColumns but for another output, so a change to the flow
// matrix table can affect both files.
const std::vector<CsvColumn> kEdgeColumns =
    FileColumns(orv::FlowMatrixColumnTable(), orv::MatrixOutput::DesktopEdges);

// Appends one quoted cell to a row, after a comma unless it is the first.
void AppendCell(std::string& row, std::string_view value) {
    // An empty row is a reliable sign of the first cell, since even an empty value adds two
    // quotes. The values a"b and an empty one give "a""b","" as the row.
    if (!row.empty()) {
        row += ',';
    }
    row += '"';
    for (const char c : value) {
        if (c == '"') {
            row += '"';  // an embedded quote is doubled
        }
        row += c;
    }
    row += '"';
}

void EndLine(std::string& text, LineEnd end) {
    text += end == LineEnd::CRLF ? "\r\n" : "\n";
}

// The CSV text of the records: a header row (when the columns have one) and
// one row per record; nothing at all without records. A missing field gives
// an empty cell; the first such gap is noted in `gap`.
std::string CsvText(const orv::RecordList& records, std::span<const CsvColumn> columns, LineEnd end,
                    std::string& gap) {
    std::string text;
    if (records.empty()) {
        return text;
    }
    // The distinct field names the columns need, in order of first use. A name's position here is
    // also its position in `values` below.
    std::vector<std::string_view> names;
    for (const CsvColumn& column : columns) {
        // The first column decides for the whole file: if its header is empty, no header row is
        // written.
        if (!columns.front().header.empty()) {
            AppendCell(text, column.header);
        }
        for (const std::string_view name : {column.field, column.second}) {
            // A Literal's `field` is output text, not a field name, so it must not be looked up.
            // An empty name is an unused second field.
            if (column.cell != Cell::Literal && !name.empty() &&
                std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    // The text is still empty here when the columns have no headers, and ending the line then
    // would put a blank line at the top.
    if (!text.empty()) {
        EndLine(text, end);
    }
    // Looks up all the names of a record in one go, so a field used by several columns is searched
    // for once per record.
    orv::FieldLookup lookup(names);
    std::vector<std::optional<simdjson::dom::element>> values;
    auto value_of = [&](std::string_view name, const orv::Record& record) -> std::string {
        // There is no test for a name that isn't found, so this may be called only with names
        // collected above. A new cell kind that reads fields must have them in `field` or
        // `second`.
        const auto at = std::find(names.begin(), names.end(), name) - names.begin();
        if (const auto& value = values[static_cast<std::size_t>(at)]) {
            return orv::ShownText(*value);
        }
        // Only the first gap is kept, so one file leads to at most one message however many
        // records are incomplete.
        if (gap.empty()) {
            gap = record.Missing(name).Message();
        }
        return {};
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        // An unreadable record gets no row at all, unlike a missing field, which leaves its row in
        // place with an empty cell.
        if (!record) {
            if (gap.empty()) {
                gap = record.error().Message();
            }
            continue;
        }
        lookup.Find(*record, values);
        std::string row;
        for (const CsvColumn& column : columns) {
            std::string cell;
            switch (column.cell) {
                case Cell::Field:
                    cell = value_of(column.field, *record);
                    break;
                case Cell::Slash:
                    // The slash is written even if one side is missing: a record with a network
                    // but no mask gives the network followed by a bare "/".
                    cell = value_of(column.field, *record) + "/" + value_of(column.second, *record);
                    break;
                case Cell::Literal:
                    cell = column.field;
                    break;
                case Cell::TcpFlags:
                    // A substring test on the shown protocol text. For other protocols, or when
                    // the field is missing, the cell stays empty.
                    if (value_of(column.second, *record).find("TCP") != std::string::npos) {
                        const auto flags = record->Number(column.field);
                        // Flags that can't be read as a number are formatted as 0, and no gap is
                        // noted for them.
                        cell = strTCPFlags(flags ? *flags : 0).toStdString();
                    }
                    break;
            }
            AppendCell(row, cell);
        }
        text += row;
        EndLine(text, end);
    }
    return text;
}

// ---- the work folder ----

// A fresh folder only its owner can enter, removed with its content when
// the save ends, whichever way.
class WorkFolder {
  public:
    // Returns nullopt if the folder can't be made. `attempted` is set before the call, so the
    // caller can name the path in its message even then.
    static std::optional<WorkFolder> Create(const fs::path& root, fs::path& attempted) {
        std::string pattern = (root / "orvane-netsnap-XXXXXX").string();
        attempted = pattern;
        // mkdtemp replaces the six X characters in `pattern` itself, so after success `pattern`
        // holds the real folder name. It creates the folder with access for the owner only.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::nullopt;
        }
        return WorkFolder(pattern);
    }
    // The moved-from object is left with an empty path, so its destructor does nothing. Without
    // this, returning the object from Create would delete the folder just made.
    WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder() { Remove(); }

    const fs::path& path() const { return path_; }
    // Can be called more than once. The path is cleared only after a successful removal, so a
    // failed attempt is repeated by the destructor and a finished one is not.
    bool Remove() {
        if (path_.empty()) {
            return true;
        }
        std::error_code error;
        fs::remove_all(path_, error);
        if (error) {
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Returns false if opening, writing or closing fails. The stream is closed before the test because
// buffered data may reach the disk only then, and a full disk would otherwise go unnoticed.
bool WriteWholeFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    return static_cast<bool>(out);
}

// ParseSnapshotMember is the counterpart: it turns the empty JSON string back into an empty reply,
// so a dataset without a result survives a save and a load.
std::string MemberText(const orv::Reply& reply) {
    // An empty result is the empty JSON text.
    return reply ? orv::json::Serialize(reply.Root()) : std::string("\"\"");
}

std::string LastRefreshText(const LastRefresh& refresh) {
    using orv::json::Array;
    // Each entry is a name and value pair with the value as a string, the port included.
    // ParseLastRefresh goes by position and ignores the names, so the order of the pairs must stay
    // as it is.
    auto pair = [](const char* name, const QString& value) {
        return orv::json::Value(Array{name, value.toStdString()});
    };
    return orv::json::Serialize(Array{Array{
        pair("lastRefreshStart", refresh.lastRefreshStart),
        pair("lastRefreshStop", refresh.lastRefreshStop),
        pair("elapsedTime", refresh.elapsedTime),
        pair("server", refresh.server),
        pair("port", refresh.port),
    }});
}

// Deleter for archive handles. zip_discard frees the handle without writing anything, so a new
// archive reaches the disk only through an explicit zip_close.
void CloseZip(::zip* archive) {
    if (archive != nullptr) {
        zip_discard(archive);
    }
}

}  // namespace

std::span<const SnapshotMember> SnapshotMembers() {
    return Members();
}

std::span<const std::string_view> SnapshotSaveOrder() {
    return SaveOrder();
}

// Only the year is padded, to four digits; the other numbers are written plainly. Day 7 of month 3
// at 09:05:03 gives "7-3-", the year and then "_9-5-3.zip".
QString ProposedSnapshotName(const QString& server, const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return QStringLiteral("orvane-netsnap-%1-%2-%3-%4_%5-%6-%7.zip")
        .arg(server)
        .arg(date.day())
        .arg(date.month())
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

// Writes every member as a file in a work folder, packs those files into the archive and removes
// the folder. The result tells only whether the archive was packed: a member that couldn't be
// written is reported and left out, and the save goes on.
bool WriteSnapshotArchive(const Datasets& datasets, const LastRefresh& refresh,
                          const fs::path& archive, const SnapshotReport& report,
                          const fs::path& temp_root) {
    fs::path attempted;
    auto folder = WorkFolder::Create(temp_root, attempted);
    if (!folder) {
        report(QStringLiteral("Can't find create ") + QString::fromStdString(attempted.string()));
        return false;
    }
    // Names of the files that were written in full. Packing goes through this list, so a failed
    // member can't break the archive, and the order of the writes is the order inside the zip.
    std::vector<std::string> written;
    auto write = [&](std::string_view name, std::string_view content) {
        if (WriteWholeFile(folder->path() / name, content)) {
            written.emplace_back(name);
        } else {
            report(QStringLiteral("Can't write ") + ToQString(name));
        }
    };
    auto csv = [&](std::string_view name, const orv::RecordList& records,
                   std::span<const CsvColumn> columns, LineEnd end, bool only_with_records) {
        // Without this flag, an empty record list still produces a file, with no content and no
        // header row.
        if (only_with_records && records.empty()) {
            return;
        }
        std::string gap;
        const std::string text = CsvText(records, columns, end, gap);
        if (!gap.empty()) {
            // Written all the same, with empty cells where the records have gaps.
            report(ToQString(name) + QStringLiteral(": ") + ToQString(gap));
        }
        write(name, text);
    };

    const auto exporter_columns =
        FileColumns(orv::ExporterColumnTable(), orv::ExporterOutput::DesktopCsv);
    csv("exportersv4.csv", orv::ReadRecordList(datasets.data_exporters4, orv::datasets::kExporters),
        exporter_columns, LineEnd::CRLF, false);
    csv("exportersv6.csv", orv::ReadRecordList(datasets.data_exporters6, orv::datasets::kExporters),
        exporter_columns, LineEnd::CRLF, false);
    csv("hostsv4.csv", orv::ReadRecordList(datasets.data_ipcache4, orv::datasets::kHostCache4),
        FileColumns(orv::HostColumnTable(), orv::HostOutput::DesktopCsv, orv::AddressField(4)),
        LineEnd::CRLF, false);
    csv("hostsv6.csv", orv::ReadRecordList(datasets.data_ipcache6, orv::datasets::kHostCache6),
        FileColumns(orv::HostColumnTable(), orv::HostOutput::DesktopCsv, orv::AddressField(6)),
        LineEnd::CRLF, false);
    csv("flows.csv", orv::ReadRecordList(datasets.data_all_flows, orv::datasets::kFlows),
        FileColumns(orv::FlowColumnTable(), orv::FlowOutput::DesktopCsv), LineEnd::CRLF, false);
    {
        // Every service of each run that has hits, without a header row.
        const orv::ProtocolGroups groups = orv::ReadProtocolGroups(datasets.protocol_data_bytes);
        const std::pair<std::string_view, const orv::RecordList*> files[] = {
            {"tcp_traffic.csv", &groups.tcp},
            {"udp_traffic.csv", &groups.udp},
            {"other_traffic.csv", &groups.other}};
        for (const auto& [name, group] : files) {
            // These files are built here instead of through CsvText, because rows are filtered by
            // hits and a missing field is left empty without a report.
            std::string text;
            for (std::size_t i = 0; i < group->size(); ++i) {
                const auto record = group->At(i);
                const auto hits = record ? record->Number("hits") : record.error();
                // Skips unreadable records and those with exactly 0 hits. A record whose hits
                // can't be read as a number is kept.
                if (!record || (hits && *hits == 0)) {
                    continue;
                }
                std::string row;
                for (const CsvColumn& column : kServiceColumns) {
                    const auto value = record->Shown(column.field);
                    AppendCell(row, value ? *value : std::string());
                }
                text += row;
                EndLine(text, LineEnd::CRLF);
            }
            // Written even when no service had hits, so all three traffic files are present,
            // possibly empty.
            write(name, text);
        }
    }

    for (const orv::DatasetDef* item : orv::SnapshotSaveOrder()) {
        // The member pointer selects the dataset that belongs to the catalogue item, and the
        // item's member name becomes the file name that a load looks for.
        write(item->member, MemberText(datasets.*DatasetMember(*item)));
    }

    // Read once and used for both the matrix and the edges file.
    const orv::RecordList matrix =
        orv::ReadRecordList(datasets.data_flowmatrix, orv::datasets::kFlowMatrix);
    csv("flowmatrix.csv", matrix, kMatrixColumns, LineEnd::LF, true);
    csv("gnodes.csv", orv::ReadRecordList(datasets.data_intnets, orv::datasets::kInternalNetworks),
        kNodeColumns, LineEnd::LF, true);
    csv("gedges.csv", matrix, kEdgeColumns, LineEnd::LF, true);
    write(kLastRefreshMember, LastRefreshText(refresh));

    // The members read their files when the archive closes.
    int error = 0;
    ::zip* raw = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    std::unique_ptr<::zip, void (*)(::zip*)> zip(raw, &CloseZip);
    bool packed = zip != nullptr;
    for (std::size_t i = 0; packed && i < written.size(); ++i) {
        const fs::path file = folder->path() / written[i];
        // Start 0 and length -1 mean the whole file. The source only refers to the file, so the
        // work folder has to stay until zip_close has run.
        zip_source_t* source = zip_source_file(zip.get(), file.c_str(), 0, -1);
        const zip_int64_t index = source == nullptr ? -1
                                                    : zip_file_add(zip.get(), written[i].c_str(),
                                                                   source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds, so after a failure it must
            // be freed here. A null source is accepted too.
            zip_source_free(source);
            packed = false;
        } else {
            zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0);
        }
    }
    // zip_close writes the archive and, on success, frees the handle, so the smart pointer must
    // let go of it. On failure the handle remains valid and is discarded below.
    if (packed && zip_close(zip.get()) == 0) {
        zip.release();
    } else {
        packed = false;
    }
    if (!packed) {
        // The handle is discarded before the target file is deleted. An error from the deletion is
        // ignored, as the failure is reported in any case.
        zip.reset();
        std::error_code ignored;
        fs::remove(archive, ignored);
        report(QStringLiteral("Can't write ") + QString::fromStdString(archive.string()));
    }

    const fs::path folder_path = folder->path();
    // Removed here and not left to the destructor, so that a failure can be reported. It doesn't
    // change the result, since the archive is already complete or given up by now.
    if (!folder->Remove()) {
        report(QStringLiteral("Can't remove ") + QString::fromStdString(folder_path.string()));
    }
    return packed;
}

// The returned object owns the handle, and CloseZip discards it at the end, which suits an archive
// that is only read.
std::optional<SnapshotArchive> SnapshotArchive::Open(const fs::path& path) {
    int error = 0;
    ::zip* raw = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (raw == nullptr) {
        return std::nullopt;
    }
    return SnapshotArchive(Handle(raw, &CloseZip));
}

// Returns the whole member in memory, or nullopt if it is absent, can't be opened or ends early. A
// member of size 0 gives an empty string, not nullopt.
std::optional<std::string> SnapshotArchive::Read(std::string_view member) const {
    const std::string name(member);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size is usable only if libzip marks it as valid, and both the buffer and the loop below
    // depend on it.
    if (zip_stat(zip_.get(), name.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return std::nullopt;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(zip_.get(), name.c_str(), 0),
                                                           &zip_fclose);
    if (!file) {
        return std::nullopt;
    }
    std::string content(stat.size, '\0');
    zip_uint64_t done = 0;
    // zip_fread may deliver less than was asked for, so it is called until the stated size is
    // reached. An error or an early end drops the partial content.
    while (done < stat.size) {
        const zip_int64_t n = zip_fread(file.get(), content.data() + done, stat.size - done);
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<zip_uint64_t>(n);
    }
    return content;
}

// There are three outcomes: nullopt for text that isn't JSON, an empty reply for the JSON text "",
// and the parsed reply for anything else.
std::optional<orv::Reply> ParseSnapshotMember(std::string_view text) {
    orv::Reply reply = orv::Reply::FromJson(text);
    if (!reply) {
        return std::nullopt;
    }
    std::string_view empty_text;
    if (reply.Root().get_string().get(empty_text) == simdjson::SUCCESS && empty_text.empty()) {
        return orv::Reply();
    }
    return reply;
}

std::optional<LastRefresh> ParseLastRefresh(std::string_view text) {
    const orv::Reply reply = orv::Reply::FromJson(text);
    if (!reply) {
        return std::nullopt;
    }
    simdjson::dom::array pairs;
    // The list of pairs is the first element of the outer array. Pairs after the fifth are
    // ignored; fewer than five make the text invalid.
    if (reply.Root().at(0).get_array().get(pairs) != simdjson::SUCCESS || pairs.size() < 5) {
        return std::nullopt;
    }
    std::array<QString, 5> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string_view value;
        // Each value has to be a JSON string. A port stored as the number 2055 instead of "2055"
        // would reject the whole text.
        if (pairs.at(i).at(1).get_string().get(value) != simdjson::SUCCESS) {
            return std::nullopt;
        }
        values[i] = ToQString(value);
    }
    return LastRefresh{values[0], values[1], values[2], values[3], values[4]};
}

// ---- the menu entries ----

namespace {

// Shows the wait cursor for as long as the object lives. Qt keeps override cursors on a stack, so
// each set needs exactly one restore; `active_` ensures that, even if Set or Restore is called
// twice in a row. A copy would restore a second time, hence no copying.
class BusyPointer {
  public:
    BusyPointer() { Set(); }
    ~BusyPointer() { Restore(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
    void Set() {
        if (!active_) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            active_ = true;
        }
    }
    void Restore() {
        if (active_) {
            QApplication::restoreOverrideCursor();
            active_ = false;
        }
    }

  private:
    bool active_ = false;
};

const QStringList kFileTypes = {QStringLiteral("NetSnap ZIP File (*.zip)"),
                                QStringLiteral("All Files (*.*)")};

// Returns the chosen path, or an empty string if the dialog is cancelled.
QString AskForFile(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                   const QString& proposed) {
    QFileDialog dialog(parent, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                       : QFileDialog::ExistingFile);
    // Added to names typed without a suffix, so "monday" becomes "monday.zip".
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    dialog.setNameFilters(kFileTypes);
    if (!proposed.isEmpty()) {
        dialog.selectFile(proposed);
    }
    // The file the dialog reports when it accepts.
    QString chosen;
    // Connected before exec, because the signal is sent while the dialog is closing.
    QObject::connect(&dialog, &QFileDialog::fileSelected,
                     [&chosen](const QString& file) { chosen = file; });
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return chosen;
}

// The reply is tested first, so Root is read only when there is one. Valid JSON that isn't an
// array counts as no records.
bool HoldsRecords(const orv::Reply& reply) {
    simdjson::dom::array array;
    return reply && reply.Root().get_array().get(array) == simdjson::SUCCESS && array.size() > 0;
}

}  // namespace

void OrvaneUI::SaveNetworkSnapshot() {
    if (Busy()) {
        return;
    }
    // The first exporter dataset alone decides whether there is something to save; the others may
    // be empty.
    if (!HoldsRecords(datasets_.data_exporters4)) {
        DialogWindow(QStringLiteral("No data to save"), this);
        return;
    }
    const QString target =
        AskForFile(this, QFileDialog::AcceptSave, QStringLiteral("Save netsnap as ..."),
                   ProposedSnapshotName(session_.server, QDateTime::currentDateTime()));
    if (target.isEmpty()) {
        return;
    }
    BusyPointer pointer;
    // The return value isn't needed, as each failure reaches the user through the callback. The
    // callback takes the wait cursor away while its dialog is open and puts it back for the rest
    // of the save.
    WriteSnapshotArchive(
        datasets_, last_refresh_, target.toStdString(),
        [this, &pointer](const QString& message) {
            pointer.Restore();
            DialogWindow(message, this);
            pointer.Set();
        },
        fs::temp_directory_path());
}

void OrvaneUI::LoadNetworkSnapshot() {
    if (Busy()) {
        return;
    }
    const QString file =
        AskForFile(this, QFileDialog::AcceptOpen, QStringLiteral("Open Network Snapshot"), {});
    if (file.isEmpty()) {
        return;
    }
    const auto archive = SnapshotArchive::Open(file.toStdString());
    if (!archive) {
        DialogWindow(
            QStringLiteral("File: ") + file + QStringLiteral(" is not a network snapshot zipfile"),
            this);
        return;
    }

    BusyPointer pointer;
    auto tell = [&](const QString& message) {
        pointer.Restore();
        DialogWindow(message, this);
        pointer.Set();
    };
    QString status;
    for (const SnapshotMember& member : Members()) {
        // A member without a status text keeps the heading of the one before it, so only the file
        // name in the status line changes.
        if (!member.status.empty()) {
            status = QStringLiteral("Loading network snapshot (") + ToQString(member.status) +
                     QStringLiteral("): ");
        }
        SetStatusText(status + ToQString(member.file));
        status_->repaint();  // the status shows while the member is read
        const auto text = archive->Read(member.file);
        if (!text) {
            // A missing or unreadable member is reported and skipped, and loading goes on.
            // Datasets already replaced stay replaced, so a damaged archive can leave a mix of old
            // and new data.
            tell(QStringLiteral("Can't find ") + ToQString(member.file) +
                 QStringLiteral(" inside network snapshot"));
            continue;
        }
        auto reply = ParseSnapshotMember(*text);
        if (!reply) {
            // The dataset keeps what it held.
            tell(ToQString(member.file) + QStringLiteral(" inside network snapshot is not JSON"));
            continue;
        }
        datasets_.*(member.dataset) = std::move(*reply);
    }

    // Reads from the datasets, not from the archive, so if that member was skipped above, this
    // works on the information held before the load.
    if (const auto info = ReadServerInfo(datasets_.orvaneinfo)) {
        info_ = *info;
        // The data now comes from a file and not from a login, so the user name is replaced and
        // the password is dropped before the credentials are passed on below.
        session_.user = QStringLiteral("unconnected");
        session_.password.clear();
        const auto record = orv::ReadSingleRecord(datasets_.orvaneinfo, orv::datasets::kServerInfo);
        auto shown = [&record](std::string_view field) {
            // The record is used without a test because ReadServerInfo has just read the same
            // dataset successfully. The two thread counts shown through it aren't part of
            // ServerInfo.
            const auto value = record->Shown(field);
            return value ? ToQString(*value) : QString();
        };
        SetInfo(InfoField::Hardware, info_.hardware);
        SetInfo(InfoField::Threads, info_.threading);
        SetInfo(InfoField::RequestedThreads, shown("requestedThreads"));
        SetInfo(InfoField::ListeningThreads, shown("activeThreads"));
        SetInfo(InfoField::CpuCores, info_.cores);
        SetInfo(InfoField::OperatingSystem, info_.opsys);
        SetInfo(InfoField::Release, info_.release);
        SetInfo(InfoField::DataCollectionStarted, info_.data_from);
        // Without a configuration record the old values stay on display. With an incomplete one,
        // ReadServerConfiguration supplies its placeholders and those are shown.
        if (orv::ReadSingleRecord(datasets_.orvaneconf, orv::datasets::kServerConfig)) {
            configuration_ = ReadServerConfiguration(datasets_.orvaneconf);
            SetInfo(InfoField::SoftwareVersion, configuration_.version);
            SetInfo(InfoField::SoftwareBuild, configuration_.build);
            SetInfo(InfoField::DaemonStarted, configuration_.daemon_started);
        }
    }

    const auto refresh_text = archive->Read(kLastRefreshMember);
    const auto refresh = refresh_text ? ParseLastRefresh(*refresh_text) : std::nullopt;
    if (!refresh_text) {
        tell(QStringLiteral("Can't find ") + ToQString(kLastRefreshMember) +
             QStringLiteral(" inside network snapshot"));
    } else if (refresh) {
        last_refresh_ = *refresh;
        // Server and port come from the refresh details, as the server information doesn't carry
        // them. Port text that isn't a number gives 0.
        session_.server = refresh->server;
        session_.port = refresh->port.toInt();
        SetInfo(InfoField::LastRefreshStarted, refresh->lastRefreshStart);
        SetInfo(InfoField::LastRefreshFinished, refresh->lastRefreshStop);
        SetInfo(InfoField::RefreshDuration, refresh->elapsedTime);
    }
    // Comes after both blocks above, since user and password are set in one and server and port in
    // the other.
    SetCurrentCredentials(session_.user, session_.password, session_.server, session_.port);
    SetInfo(InfoField::User, session_.user);
    SetInfo(InfoField::ServerIP, session_.server);
    SetInfo(InfoField::ServerPort, QString::number(session_.port));

    SetStatusText(QStringLiteral("Snapshot loaded succesfully: ") + file);
    // Restored before the views and graphs are updated; the destructor then finds nothing left to
    // undo.
    pointer.Restore();
    UpdateViews();
    RefreshGraphs();
    // Replaces the message about the loaded file, which therefore stands only while the views and
    // graphs are updated.
    SetStatusText(SessionStatusText(
        QStringLiteral("Logged in as user: %1 to Orvane server: %2:%3 (%4/%5 Cores: %6)")));
}

}  // namespace orvaneui
