// Commands that write files instead of printing tables: the flow-matrix
// export and the network snapshot.
#include "commands.h"
#include "csv_export.h"
#include "signal_cleanup.h"
#include "snapshot_files.h"

#include <orcli/snapshot.h>
#include <orvane/replace_file.h>
#include <orvanenet/dataset_catalogue.h>
#include <orvanenet/json_writer.h>
#include <orvanenet/record_columns.h>
#include <orvanenet/requests.h>

#include <array>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace orcli {
namespace {

namespace fs = std::filesystem;
namespace datasets = orvanenet::datasets;
using orvanenet::Reply;
using orvanenet::RequestId;

constexpr CellKind T = CellKind::Text;
constexpr CellKind W = CellKind::Whole;
constexpr CellKind J = CellKind::Joined;
constexpr CellKind L = CellKind::Literal;
constexpr CellKind Or = CellKind::TextOr;

// ---------------------------------------------------------------------------
// Column tables of the files, from the record kinds' column tables

// A record kind's file columns for one output; `address` is the field of an
// Address column.
template <typename Output>
std::vector<CsvColumn> FileColumns(std::span<const orvanenet::ColumnDef> table, Output output,
                                   std::string_view address = {}) {
    using orvanenet::ColumnRead;
    std::vector<CsvColumn> columns;
    for (const orvanenet::ColumnDef* column : orvanenet::ColumnsIn(table, output)) {
        switch (column->read) {
            case ColumnRead::Whole:
                columns.push_back({column->header, column->field, W});
                break;
            case ColumnRead::Address:
                columns.push_back({column->header, address, T});
                break;
            case ColumnRead::Subnet:
                columns.push_back({column->header, column->field, J, column->second});
                break;
            case ColumnRead::Literal:
                columns.push_back({column->header, column->field, L});
                break;
            case ColumnRead::TextOr:
                columns.push_back({column->header, column->field, Or, column->second});
                break;
            default:
                columns.push_back({column->header, column->field, T});
                break;
        }
    }
    return columns;
}

using orvanenet::MatrixOutput;
using orvanenet::NetworkOutput;

const std::vector<CsvColumn> kGraphNodeColumns =
    FileColumns(orvanenet::NetworkColumnTable(), NetworkOutput::CliNodes);
const std::vector<CsvColumn> kGraphEdgeColumns =
    FileColumns(orvanenet::FlowMatrixColumnTable(), MatrixOutput::CliEdges);
const std::vector<CsvColumn> kMatrixColumns =
    FileColumns(orvanenet::FlowMatrixColumnTable(), MatrixOutput::CliMatrix);
const std::vector<CsvColumn> kMatrixImportColumns =
    FileColumns(orvanenet::FlowMatrixColumnTable(), MatrixOutput::CliMatrixImport);
const std::vector<CsvColumn> kNetworkImportColumns =
    FileColumns(orvanenet::NetworkColumnTable(), NetworkOutput::CliNetworkImport);

enum class Source { FlowMatrix, InternalNetworks };

struct ExportFile {
    std::string_view name;
    Source source;
    CsvTable table;
};

const ExportFile kFlowMatrixFiles[] = {
    {"gnodes.csv", Source::InternalNetworks, {kGraphNodeColumns, LineEnd::CRLF}},
    {"gedges.csv", Source::FlowMatrix, {kGraphEdgeColumns, LineEnd::CRLF}},
    {"flowmatrix.csv", Source::FlowMatrix, {kMatrixColumns, LineEnd::LF}},
    {"flowmatrix.neo4j", Source::FlowMatrix, {kMatrixImportColumns, LineEnd::LF}},
    {"internal_networks.neo4j", Source::InternalNetworks, {kNetworkImportColumns, LineEnd::LF}},
};

constexpr std::string_view kNotResponding = "Orvane Server not responding";

Outcome RunFlowMatrix(const Context& context) {
    PrintProgress(context, "Retrieving data from Orvane server");
    const Reply matrix = orvanenet::GetFlowMatrix(context.credentials, {});
    if (ReportBrokenSession(context.out, matrix)) {
        return Outcome::Failed;
    }
    if (!matrix) {
        PrintPieces(context.out, {kNotResponding});
        return Outcome::Failed;
    }
    const Reply networks = orvanenet::GetKnownNetworks(context.credentials, {});
    if (ReportBrokenSession(context.out, networks)) {
        return Outcome::Failed;
    }
    if (!networks) {
        PrintPieces(context.out, {kNotResponding});
        return Outcome::Failed;
    }
    const auto matrix_records = orvanenet::ReadRecordList(matrix, datasets::kFlowMatrix);
    const auto network_records = orvanenet::ReadRecordList(networks, datasets::kInternalNetworks);

    // Every file is made before the first is written: a record that cannot
    // be read leaves the files of an earlier export as they were.
    std::vector<std::string> contents;
    for (const ExportFile& file : kFlowMatrixFiles) {
        auto content = CsvFile(file.source == Source::FlowMatrix ? matrix_records : network_records,
                               file.table);
        if (!content) {
            PrintRecordError(context.out, content.error());
            return Outcome::Failed;
        }
        contents.push_back(*content);
    }
    // Each file is replaced by rename, never written through whatever stands
    // at its name in the working directory (a link to another file, say).
    for (std::size_t f = 0; f < std::size(kFlowMatrixFiles); ++f) {
        if (orvane::ReplaceFile(kFlowMatrixFiles[f].name, contents[f])) {
            PrintPieces(context.out, {"Can't write ", kFlowMatrixFiles[f].name});
        }
    }
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// Column tables of the snapshot's CSV extracts

const std::vector<CsvColumn> kSnapshotMatrixColumns =
    FileColumns(orvanenet::FlowMatrixColumnTable(), MatrixOutput::CliSnapshotMatrix);
const std::vector<CsvColumn> kSnapshotNodeColumns =
    FileColumns(orvanenet::NetworkColumnTable(), NetworkOutput::CliSnapshotNodes);
const std::vector<CsvColumn> kSnapshotEdgeColumns =
    FileColumns(orvanenet::FlowMatrixColumnTable(), MatrixOutput::CliSnapshotEdges);
const std::vector<CsvColumn> kExporter4Columns =
    FileColumns(orvanenet::ExporterColumnTable(), orvanenet::ExporterOutput::CliCsv4);
const std::vector<CsvColumn> kExporter6Columns =
    FileColumns(orvanenet::ExporterColumnTable(), orvanenet::ExporterOutput::CliCsv6);

const std::vector<CsvColumn> kProtocolColumns =
    FileColumns(orvanenet::ServiceColumnTable(), orvanenet::ServiceOutput::CliCsv);

const std::vector<CsvColumn> kFlowColumns =
    FileColumns(orvanenet::FlowColumnTable(), orvanenet::FlowOutput::CliCsv);
const std::vector<CsvColumn> kHost4Columns = FileColumns(
    orvanenet::HostColumnTable(), orvanenet::HostOutput::CliCsv, orvanenet::AddressField(4));
const std::vector<CsvColumn> kHost6Columns = FileColumns(
    orvanenet::HostColumnTable(), orvanenet::HostOutput::CliCsv, orvanenet::AddressField(6));

// An extract that is always written: one file of one record list, empty
// when the request failed.
struct ListExtract {
    std::string_view name;
    orvanenet::ListLayout layout;
    CsvTable table;
};

const ListExtract kExporters4Extract{
    "exportersv4.csv", datasets::kExporters, {kExporter4Columns, LineEnd::CRLF}};
const ListExtract kExporters6Extract{
    "exportersv6.csv", datasets::kExporters, {kExporter6Columns, LineEnd::CRLF}};
const ListExtract kFlowsExtract{"flows.csv", datasets::kFlows, {kFlowColumns, LineEnd::CRLF}};
const ListExtract kHosts4Extract{
    "hostsv4.csv", datasets::kHostCache4, {kHost4Columns, LineEnd::CRLF}};
const ListExtract kHosts6Extract{
    "hostsv6.csv", datasets::kHostCache6, {kHost6Columns, LineEnd::CRLF}};

// The protocol extracts: entries with hits, no header row.
const CsvTable kProtocolTable{kProtocolColumns, LineEnd::CRLF, false, "hits"};
constexpr std::string_view kProtocolFiles[] = {"tcp_traffic.csv", "udp_traffic.csv",
                                               "other_traffic.csv"};

// Replies the snapshot keeps until the downloads are done.
enum class Kept { None, InternalNetworks, FlowMatrix };

struct SnapshotStep {
    std::string_view progress;
    RequestId request;
    std::string_view member;
    const ListExtract* extract = nullptr;
    bool protocols = false;
    Kept kept = Kept::None;

    // The replies read after the downloads, and the protocol statistics,
    // whose groups depend on the reply's length, are taken whole; the others
    // are written while they arrive.
    bool Whole() const { return protocols || kept != Kept::None; }
};

// What orcli adds to the snapshot steps of the dataset catalogue: the
// extracts written beside a member, and the replies kept for later.
struct StepExtras {
    std::string_view member;
    const ListExtract* extract = nullptr;
    bool protocols = false;
    Kept kept = Kept::None;
};

const StepExtras kStepExtras[] = {
    {"internal_networks.json", nullptr, false, Kept::InternalNetworks},
    {"exportersv4.json", &kExporters4Extract},
    {"exportersv6.json", &kExporters6Extract},
    {"protocol_data_bytes.json", nullptr, true},
    {"flows.json", &kFlowsExtract},
    {"hostsv4.json", &kHosts4Extract},
    {"hostsv6.json", &kHosts6Extract},
    {"flowmatrix.json", nullptr, false, Kept::FlowMatrix},
};

// The requests of a snapshot, in the order they are made.
const std::vector<SnapshotStep>& SnapshotSteps() {
    static const std::vector<SnapshotStep> steps = [] {
        std::vector<SnapshotStep> list;
        for (const orvanenet::DatasetDef* item : orvanenet::CliSnapshotOrder()) {
            SnapshotStep step{item->cli_text, item->cli_request, item->member};
            const auto* extras = std::ranges::find(kStepExtras, item->member, &StepExtras::member);
            if (extras != std::end(kStepExtras)) {
                step.extract = extras->extract;
                step.protocols = extras->protocols;
                step.kept = extras->kept;
            }
            list.push_back(step);
        }
        return list;
    }();
    return steps;
}

// The graph extracts, written only when their reply has records.
const ExportFile kSnapshotGraphFiles[] = {
    {"flowmatrix.csv", Source::FlowMatrix, {kSnapshotMatrixColumns, LineEnd::LF}},
    {"gnodes.csv", Source::InternalNetworks, {kSnapshotNodeColumns, LineEnd::LF}},
    {"gedges.csv", Source::FlowMatrix, {kSnapshotEdgeColumns, LineEnd::LF}},
};

// Turns the batches of a streamed reply into its JSON member and extract as
// they arrive. Each batch is shared out in slices among the workers, which
// make the slices' text side by side; the slices then follow one another
// into the files. A record that cannot be read leaves the extract out;
// the JSON member holds the data as received.
class StreamedReplyWriter {
  public:
    StreamedReplyWriter(MemberWorkers& workers, const fs::path& member,
                        const fs::path& extract_path, const ListExtract* extract)
        : workers_(workers), member_(member, workers), extract_(extract) {
        member_.Text() += '[';
        if (extract_ != nullptr) {
            extract_output_.emplace(extract_path, workers);
            for (std::size_t s = 0; s < kSlicesPerThread * workers.TeamSize(); ++s) {
                csv_writers_.emplace_back(extract_->table);
            }
            csv_writers_.front().AppendHeader(extract_output_->Text());
        }
    }

    void Add(const orvanenet::ElementBatch& batch) {
        elements_.assign(batch.elements.begin(), batch.elements.end());
        const std::size_t count = elements_.size();
        if (count == 0) {
            return;
        }
        records_ = count;
        if (batch.last && extract_ != nullptr && extract_->layout.closing_element) {
            --records_;
        }
        first_index_ = batch.first_index;
        const bool extracting = extract_output_ && !error_;
        const std::size_t slices = std::min(kSlicesPerThread * workers_.TeamSize(), count);
        slice_size_ = (count + slices - 1) / slices;
        slices_.resize(slices);
        tasks_.clear();
        for (std::size_t s = 0; s < slices; ++s) {
            slices_[s].json.clear();
            slices_[s].csv.clear();
            slices_[s].error.reset();
            tasks_.emplace_back([this, s, extracting] { Render(s, extracting); });
        }
        workers_.RunTogether(tasks_);
        // The slices are copied into pieces of a chunk: small pieces would
        // each cost the deflater its priming.
        for (Slice& slice : slices_) {
            member_.Append(slice.json);
            if (!extracting) {
                continue;
            }
            if (!error_ && slice.error) {
                error_ = std::move(slice.error);
                extract_output_->Discard();
            }
            if (!error_) {
                extract_output_->Append(slice.csv);
            }
        }
    }

    // The reply was not an array or not JSON: what was written goes.
    void Discard() {
        member_.Discard();
        if (extract_output_ && !error_) {
            extract_output_->Discard();
        }
    }

    MemberOutput& Member() { return member_; }
    MemberOutput* Extract() { return extract_output_ ? &*extract_output_ : nullptr; }
    const std::optional<orvanenet::RecordError>& Error() const { return error_; }

  private:
    // More slices than threads: a thread that another process holds up
    // leaves its share to the others.
    static constexpr std::size_t kSlicesPerThread = 4;

    // Kept from batch to batch, so their memory is reused.
    struct Slice {
        std::string json;
        std::string csv;
        std::optional<orvanenet::RecordError> error;
    };

    void Render(std::size_t s, bool extracting) {
        Slice& slice = slices_[s];
        const std::size_t begin = s * slice_size_;
        const std::size_t end = std::min(elements_.size(), begin + slice_size_);
        for (std::size_t i = begin; i < end; ++i) {
            AppendArrayElement(slice.json, elements_[i], first_index_ + i == 0);
        }
        if (!extracting) {
            return;
        }
        CsvWriter& writer = csv_writers_[s];
        for (std::size_t i = begin; i < std::min(end, records_); ++i) {
            auto record =
                orvanenet::RecordAt(elements_[i], extract_->layout.prefix, first_index_ + i);
            if (!record) {
                slice.error = record.error();
            } else if (auto row_error = writer.AppendRow(*record, slice.csv)) {
                slice.error = std::move(row_error);
            }
            if (slice.error) {
                return;
            }
        }
    }

    MemberWorkers& workers_;
    MemberOutput member_;
    const ListExtract* extract_;
    std::optional<MemberOutput> extract_output_;
    std::deque<CsvWriter> csv_writers_;  // one per slice: a writer learns its records' layout
    std::optional<orvanenet::RecordError> error_;

    std::vector<simdjson::dom::element> elements_;
    std::size_t first_index_ = 0;
    std::size_t records_ = 0;
    std::size_t slice_size_ = 0;
    std::vector<Slice> slices_;
    std::vector<std::function<void()>> tasks_;
};

// The snapshot's working directory and what is written into it. Each reply
// is written as it arrives, so a run holds no large reply at all; the
// members are compressed meanwhile.
class SnapshotWriter {
  public:
    SnapshotWriter(const Context& context, WorkDir dir)
        : context_(context), dir_(std::move(dir)), workers_(dir_.path()) {}

    const fs::path& Directory() const { return dir_.path(); }
    // The members compressed so far, once every file is written.
    DeflatedMembers FinishDeflating() { return workers_.Finish(); }

    // Messages held back until the downloads are done.
    const std::vector<std::string>& Notes() const { return notes_; }

    // A member the snapshot cannot go without: false after saying which.
    bool WriteRequired(std::string_view name, std::string_view content) {
        const fs::path path = dir_.path() / name;
        if (WriteMember(path, content)) {
            return true;
        }
        PrintPieces(context_.out, {"Can't write ", path.string()});
        return false;
    }

    // Requests a reply and writes its JSON member and extracts. The reply
    // when it is kept for later, else the empty result.
    std::optional<Reply> Fetch(const SnapshotStep& step) {
        if (step.Whole()) {
            const auto& definition =
                orvanenet::RequestCatalogue()[static_cast<std::size_t>(step.request)];
            Reply reply = orvanenet::GetOrvaneJSONData(
                context_.credentials, orvanenet::RequestLine(definition), definition.activity);
            if (ReportBrokenSession(context_.out, reply)) {
                return std::nullopt;
            }
            if (step.kept == Kept::FlowMatrix && !reply) {
                return reply;  // the caller ends the snapshot
            }
            if (!Store(step, reply)) {
                return std::nullopt;
            }
            return reply;
        }
        return Stream(step) ? std::optional<Reply>(Reply{}) : std::nullopt;
    }

    // A graph extract; a failure is reported and the snapshot goes on.
    void WriteGraphFile(const ExportFile& file, const orvanenet::RecordList& records) {
        if (records.empty()) {
            return;
        }
        auto csv = CsvFile(records, file.table);
        if (!csv) {
            PrintRecordError(context_.out, csv.error());
        }
        if (!csv || !WriteMember(dir_.path() / file.name, *csv)) {
            PrintPieces(context_.out, {"Can't write ", file.name});
        }
    }

  private:
    bool WriteMember(const fs::path& path, std::string_view content) {
        MemberOutput output(path, workers_);
        output.Append(content);
        return output.Close();
    }

    // The JSON member and the extracts of a whole reply.
    bool Store(const SnapshotStep& step, const Reply& reply) {
        MemberOutput member(dir_.path() / step.member, workers_);
        WriteJsonMember(member, reply);
        if (!member.Close()) {
            PrintPieces(context_.out, {"Can't write ", member.path().string()});
            return false;
        }
        if (step.extract != nullptr) {
            const auto records = orvanenet::ReadRecordList(reply, step.extract->layout);
            return WriteExtract(step.extract->name, records, step.extract->table, !reply);
        }
        if (step.protocols) {
            const auto groups = orvanenet::ReadProtocolGroups(reply);
            const orvanenet::RecordList* lists[] = {&groups.tcp, &groups.udp, &groups.other};
            for (std::size_t g = 0; g < std::size(lists); ++g) {
                if (!WriteExtract(kProtocolFiles[g], *lists[g], kProtocolTable, !reply)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The JSON member and extract of a reply written while it arrives: the
    // member is its array's elements joined as the writer joins them.
    bool Stream(const SnapshotStep& step) {
        auto writer = std::make_unique<StreamedReplyWriter>(
            workers_, dir_.path() / step.member,
            step.extract != nullptr ? dir_.path() / step.extract->name : fs::path(), step.extract);
        const auto reply = orvanenet::StreamRequest(
            step.request, context_.credentials,
            [&](const orvanenet::ElementBatch& batch) { writer->Add(batch); });
        if (ReportBrokenSession(context_.out, reply)) {
            writer->Discard();
            return false;
        }
        if (!reply || reply.whole) {
            // Failed, or not an array: what was written from batches goes.
            writer->Discard();
            writer.reset();
            return Store(step, reply ? reply.whole : Reply{});
        }
        MemberOutput& member = writer->Member();
        member.Text() += ']';
        if (!member.Close()) {
            PrintPieces(context_.out, {"Can't write ", member.path().string()});
            return false;
        }
        if (writer->Extract() == nullptr) {
            return true;
        }
        if (const auto& error = writer->Error()) {
            LeaveOut(step.extract->name, *error);
            return true;
        }
        if (!writer->Extract()->Close()) {
            PrintPieces(context_.out, {"Can't write ", writer->Extract()->path().string()});
            return false;
        }
        return true;
    }

    bool WriteExtract(std::string_view name, const orvanenet::RecordList& records,
                      const CsvTable& table, bool failed_request) {
        if (failed_request) {
            return WriteRequired(name, {});
        }
        auto csv = CsvFile(records, table);
        if (!csv) {
            LeaveOut(name, csv.error());
            return true;
        }
        return WriteRequired(name, *csv);
    }

    // An extract whose records cannot be read is left out.
    void LeaveOut(std::string_view name, const orvanenet::RecordError& error) {
        std::ostringstream note;
        PrintRecordError(note, error);
        PrintPieces(note, {"Can't write ", name});
        notes_.push_back(note.str());
    }

    const Context& context_;
    WorkDir dir_;
    std::vector<std::string> notes_;
    MemberWorkers workers_;  // declared last: stops before the directory goes
};

std::string LastRefreshJson(const Context& context, std::chrono::system_clock::time_point start,
                            std::chrono::system_clock::time_point stop) {
    using orvanenet::json::Array;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(stop - start);
    const Array pairs{
        Array{"lastRefreshStart", RefreshTimeText(start)},
        Array{"lastRefreshStop", RefreshTimeText(stop)},
        Array{"elapsedTime", ElapsedText(elapsed)},
        Array{"server", context.credentials.server},
        Array{"port", std::to_string(context.credentials.port)},
    };
    return orvanenet::json::Serialize(Array{pairs});
}

std::string ArchiveName(const Context& context) {
    // A name counts only as the single argument after the command.
    if (context.args.size() == 6) {
        return context.args[5];
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DefaultSnapshotName(local);
}

Outcome RunSnapshot(const Context& context) {
    const auto start = std::chrono::system_clock::now();
    // Before any thread starts, so that every thread leaves the ending signals to it; declared
    // first, so it watches until the working directory is gone on the normal paths too.
    CleanupOnSignal cleanup;
    PrintProgress(context, "Retrieving snapshot of data from Orvane server");
    // Made before the downloads, so each reply can be written and dropped as it arrives.
    std::string failed_path;
    auto dir = WorkDir::Create(failed_path);
    if (!dir) {
        PrintPieces(context.out, {"Can't create working directory", failed_path});
        return Outcome::Failed;
    }
    cleanup.RemoveDirectory(dir->path());
    SnapshotWriter writer(context, std::move(*dir));

    Reply networks;
    Reply matrix;
    for (const SnapshotStep& step : SnapshotSteps()) {
        PrintProgress(context, step.progress);
        context.out.flush();  // the line shows while the reply is on its way
        auto reply = writer.Fetch(step);
        if (!reply) {
            return Outcome::Failed;
        }
        if (step.kept == Kept::FlowMatrix && !*reply) {
            PrintPieces(context.out, {kNotResponding});
            return Outcome::Failed;
        }
        if (step.kept == Kept::InternalNetworks) {
            networks = *std::move(reply);
        } else if (step.kept == Kept::FlowMatrix) {
            matrix = *std::move(reply);
        }
    }
    const auto stop = std::chrono::system_clock::now();
    PrintPieces(context.out, {"Processing data"});
    for (const std::string& note : writer.Notes()) {
        context.out << note;
    }
    if (!writer.WriteRequired("lastrefresh.json", LastRefreshJson(context, start, stop))) {
        return Outcome::Failed;
    }
    const auto matrix_records = orvanenet::ReadRecordList(matrix, datasets::kFlowMatrix);
    const auto network_records = orvanenet::ReadRecordList(networks, datasets::kInternalNetworks);
    for (const ExportFile& file : kSnapshotGraphFiles) {
        writer.WriteGraphFile(file,
                              file.source == Source::FlowMatrix ? matrix_records : network_records);
    }

    const std::string archive = ArchiveName(context);
    cleanup.RemoveTemporariesBeside(archive);
    PrintPieces(context.out, {"Archiving data into: ", archive});
    const auto deflated = writer.FinishDeflating();
    const auto error =
        WriteArchive(archive, writer.Directory(), deflated, [&](const std::string& name) {
            PrintPieces(context.out, {"zip: adding: ", name, "to :", archive});
            context.out.flush();
        });
    if (error) {
        PrintPieces(context.out, {"Can't create archive", archive + ":", *error});
        return Outcome::Failed;
    }
    PrintPieces(context.out, {"Snapshot created as: ", archive});
    return Outcome::Done;
}

constexpr CommandEntry kFileCommands[] = {
    {"/flowmatrix", nullptr, RunFlowMatrix},
    {"/snapshot", nullptr, RunSnapshot},
};

}  // namespace

std::span<const CommandEntry> FileCommands() {
    return kFileCommands;
}

}  // namespace orcli
