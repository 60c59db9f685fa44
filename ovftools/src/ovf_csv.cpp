/*
 * Converts a flow data file to CSV, keeping the records that pass the filters given as options.
 * RunCsv parses and checks the options, opens the input, creates the output and then loops: read a
 * record, decode the CSV fields, filter, print. A single column table drives both the header and
 * the record lines, so their columns cannot drift apart. Lines are built directly in the output
 * buffer, within a length bound worked out in advance. One record and one date formatter serve the
 * whole run.
 */
#include "ovftools/ovf_csv.h"

#include <array>
#include <charconv>
#include <cstring>

#include "ovftools/field_text.h"
#include "ovftools/flow_file.h"

namespace ovftools {

namespace {

// Works without the locale, so the result is the same everywhere; bytes outside A to Z pass
// unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Addresses are compared as texts with this, so two spellings of the same address do not match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Tries each start position in turn. The pattern "dns" is found in "MyDNS" at position 2, and an
// empty pattern is found in any text.
bool ContainsIgnoreCase(std::string_view text, std::string_view pattern) {
    if (pattern.size() > text.size()) {
        return false;
    }
    for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
        if (EqualsIgnoreCase(text.substr(start, pattern.size()), pattern)) {
            return true;
        }
    }
    return false;
}

// An unset filter differs from nothing. One that is set to an empty text is still compared, and
// matches only an empty field.
bool Differs(const std::optional<std::string>& filter, std::string_view value) {
    return filter && !EqualsIgnoreCase(*filter, value);
}

bool HasCategoryColumns(RecordFormat format) {
    return format == RecordFormat::Analytic || format == RecordFormat::Full;
}

}  // namespace

// The filters that are set must all hold, while any_address and any_port are each satisfied by a
// single matching side.
bool PassesFilters(const CsvFilters& f, const FlowRecord& r, RecordFormat format) {
    // Address texts are measured only when a filter compares them.
    if (f.any_address || f.source_address || f.destination_address || f.exporter_address) {
        const std::string_view source = TextOf(r.ID_008_sourceIPAddress);
        const std::string_view destination = TextOf(r.ID_012_destinationIPAddress);
        const std::string_view exporter = TextOf(r.Flow_Exporter);
        if (f.any_address && !EqualsIgnoreCase(*f.any_address, source) &&
            !EqualsIgnoreCase(*f.any_address, destination) &&
            !EqualsIgnoreCase(*f.any_address, exporter)) {
            return false;
        }
        if (Differs(f.source_address, source) || Differs(f.destination_address, destination) ||
            Differs(f.exporter_address, exporter)) {
            return false;
        }
    }
    if (HasCategoryColumns(format) && f.npar_pattern &&
        !ContainsIgnoreCase(TextOf(r.NPAR), *f.npar_pattern)) {
        return false;
    }
    // Port 0 stands for unset and is tested first. With any_port 53, a record from port 40000 to
    // port 53 passes through its destination.
    const std::uint16_t sport = r.ID_007_sourceTransportPort;
    const std::uint16_t dport = r.ID_011_destinationTransportPort;
    return (f.source_port == 0 || f.source_port == sport) &&
           (f.destination_port == 0 || f.destination_port == dport) &&
           (f.any_port == 0 || f.any_port == sport || f.any_port == dport);
}

namespace {

// Writes one field's value, without its quotes, straight into the output.
struct CsvValues {
    // Borrowed from the caller and shared by all lines, so that its remembered minutes carry over
    // from record to record.
    DateFormatter& dates;

    // Like the other writers here, returns the place after its last character and checks no
    // bounds: WriteLine has reserved room for the longest line.
    static char* Put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    // The largest 64-bit value has 20 digits, so 24 characters suffice and to_chars cannot run out
    // of room.
    static char* Number(char* at, std::uint64_t value) {
        return std::to_chars(at, at + 24, value).ptr;
    }
    // Times are taken as unsigned: 0xFFFFFFFF is in 2106.
    char* Date(char* at, std::uint32_t stored) {
        dates.Format(std::int64_t{stored}, at);
        return at + kDateLength;
    }
    // Embedded quotes are doubled so the field stays one field.
    template <std::size_t N>
    static char* Text(char* at, const std::array<char, N>& field) {
        // A field holding a"b comes out as a""b, which a CSV reader turns back into the original.
        return PutFieldText<Escaping::Csv>(at, field, [](char* out, char quote) {
            *out++ = quote;
            *out++ = quote;
            return out;
        });
    }
};

using PutValue = char* (*)(CsvValues&, char*, const FlowRecord&, RecordFormat);

// The member is a template argument, so each column gets a plain function of type PutValue and the
// table needs no captured state.
template <auto member>
char* Number(CsvValues&, char* at, const FlowRecord& r, RecordFormat) {
    return CsvValues::Number(at, r.*member);
}
template <auto member>
char* Date(CsvValues& v, char* at, const FlowRecord& r, RecordFormat) {
    return v.Date(at, r.*member);
}
template <auto member>
char* Text(CsvValues&, char* at, const FlowRecord& r, RecordFormat) {
    return CsvValues::Text(at, r.*member);
}
char* Direction(CsvValues&, char* at, const FlowRecord& r, RecordFormat) {
    return CsvValues::Put(at, CsvDirectionName(r.IP_FLOW_DIRECTION));
}
// FULL records name categories 1-14 only.
char* Category(CsvValues&, char* at, const FlowRecord& r, RecordFormat format) {
    // The same code can therefore have a name in an ANALYTIC file and be UNCLASSIFIED in a FULL
    // one, for instance 16.
    return CsvValues::Put(at, CategoryName(r.CATEGORY, format == RecordFormat::Full ? 14 : 18));
}

struct Column {
    std::string_view header;
    // Set for columns that are left out, header included, when the format is DEMO or COMPACT.
    bool analytic_and_full_only;
    PutValue value;
};

using R = FlowRecord;
// The order here is the order in the output. The last entry must be a column that all formats
// have, because WriteLine ends the line when it reaches it. Fields named here must also be among
// kCsvFields to be decoded.
constexpr std::array<Column, 21> kColumns{{
    {"FLOWID", false, Number<&R::FlowID>},
    {"IP_Version", false, Number<&R::IP_Version>},
    {"Netflow_Version", false, Number<&R::Netflow_Version>},
    {"IP_SRC_FLOWEXPORTER", false, Text<&R::Flow_Exporter>},
    {"FLOW_DATE_RECEIVED", false, Date<&R::Flow_Date_Received>},
    {"FLOWSEQUENCE", true, Number<&R::Flow_Sequence>},
    {"IP_PROTOCOL", false, Number<&R::ID_004_protocolIdentifier>},
    {"FLOW_START_DATE", false, Date<&R::ID_022_flowStartSysUpTime>},
    {"FLOW_END_DATE", false, Date<&R::ID_021_flowEndSysUpTime>},
    {"FLOW_BYTE_DELTA_COUNT", false, Number<&R::ID_001_byteDeltaCount>},
    {"FLOW_PACKET_DELTA_COUNT", false, Number<&R::ID_002_packetDeltaCount>},
    {"IP_CLASSOFSERVICE", false, Number<&R::ID_005_ipClassOfService>},
    {"TCP_CONTROL_BITS", false, Number<&R::ID_006_tcpControlBits>},
    {"IP_FLOW_DIRECTION", true, Direction},
    {"NPAR", true, Text<&R::NPAR>},
    {"CATEGORY", true, Category},
    {"SRC_PORT", false, Number<&R::ID_007_sourceTransportPort>},
    {"DST_PORT", false, Number<&R::ID_011_destinationTransportPort>},
    {"SRC_ADDRESS", false, Text<&R::ID_008_sourceIPAddress>},
    {"DST_ADDRESS", false, Text<&R::ID_012_destinationIPAddress>},
    {"NEXTHOP_ADDRESS", false, Text<&R::nexthopIPAddress>},
}};

// The longest line: every column quoted, numbers and names at their widest,
// texts made only of quotes, and the 16 bytes a text copy may store beyond
// its end.
constexpr std::size_t kMaxLine = kColumns.size() * (3 + 32) + std::size_t{2} * (4 * 41 + 256) + 16;
// The sum is 21 * 35 = 735 for the columns, 2 * 420 = 840 for the doubled texts and 16 more, 1591
// bytes in all. Reserve can grant at most kCapacity.
static_assert(kMaxLine <= OutputBuffer::kCapacity);

// Writes the columns of the format, each value between quotes.
template <class WriteValue>
void WriteLine(OutputBuffer& out, std::uint8_t format_code, WriteValue write) {
    const std::optional<RecordFormat> format = FormatFromCode(format_code);
    if (!format) {
        return;
    }
    const bool all = HasCategoryColumns(*format);
    // One reservation covers the line, so values are written through a bare pointer. Nothing else
    // may be appended to the buffer before the Commit, or it would land in the same place.
    char* const start = out.Reserve(kMaxLine);
    char* at = start;
    // Taken by reference because the last column is recognised by its address; a copy would not
    // compare equal and the line would lack its newline.
    for (const Column& column : kColumns) {
        if (column.analytic_and_full_only && !all) {
            continue;
        }
        *at++ = '"';
        at = write(at, column, *format);
        *at++ = '"';
        *at++ = &column == &kColumns.back() ? '\n' : ',';
    }
    // Counts just the characters really written; the rest of the reservation is free for the next
    // line.
    out.Commit(static_cast<std::size_t>(at - start));
}

}  // namespace

void PrintCSVHeader(OutputBuffer& output, std::uint8_t format_code) {
    WriteLine(output, format_code, [](char* at, const Column& column, RecordFormat) {
        return CsvValues::Put(at, column.header);
    });
}

void PrintCSVRecord(OutputBuffer& output, const FlowRecord& record, std::uint8_t format_code,
                    DateFormatter& dates) {
    CsvValues values{dates};
    WriteLine(output, format_code, [&](char* at, const Column& column, RecordFormat format) {
        return column.value(values, at, record, format);
    });
}

namespace {

void WriteUsage(std::ostream& err, std::string_view program) {
    err << "Usage:\n"
        << program
        << " < -s srcaddr> < -d dstaddr > < -e expaddr > < -a anyaddr> < -S srcport > < -D dstport "
           "> "
           "< -A aport > -i inputfile < -o outputfile >\n"
        << "-s = select only records where source address is srcaddr\n"
        << "-d = select only records where destination address is dstaddr\n"
        << "-e = select only records where exporter address is expaddr\n"
        << "-a = select only records where exporter,source or destination address is anyaddr\n"
        << "-S = select only records where source port is srcport\n"
        << "-D = select only records where destination port is dstport\n"
        << "-A = select only records where source or destination port is aport\n"
        << "-i = use inputfile for data processing (mandatory)\n"
        << "-o = output all results to outputfile (if missing, stdout)\n";
}

// Leading decimal digits, modulo 65536; no digits is 0 (unset).
std::uint16_t ParsePort(std::string_view text) {
    // Reducing at each digit gives the same result as reducing at the end and keeps the value at
    // most 655359 before the reduction, so it cannot overflow. "65616" becomes 80, "80x" stops at
    // the x and is 80, and "65536" becomes 0, which means no filter.
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = (value * 10 + static_cast<std::uint32_t>(c - '0')) % 65536;
    }
    return static_cast<std::uint16_t>(value);
}

// What the command line asked for. An absent input is refused by RunCsv, and an absent output
// means the stream passed to it.
struct CsvOptions {
    CsvFilters filters;
    bool quiet = false;
    std::optional<std::string> input;
    std::optional<std::string> output;
};

// Options in the manner of POSIX getopt with "s:d:e:a:n:S:D:A:q:i:o:":
// letters may share an argument, a value is the rest of the argument or the
// next one, "--" ends the options and other arguments are passed over.
// A fault is reported like getopt does; nullopt then.
std::optional<CsvOptions> ParseOptions(std::span<const std::string_view> args, std::ostream& err) {
    // There must be at least one argument, the program name; RunCsv supplies one when it was given
    // none.
    const std::string_view program = args[0];
    CsvOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            break;
        }
        // A lone "-" has no letter and is passed over like any other plain argument.
        if (arg.size() < 2 || arg[0] != '-') {
            continue;
        }
        const char letter = arg[1];
        // Checked before a value is looked for, so an unknown letter is reported as such even when
        // it is the last argument.
        if (std::string_view("sdeanSDAqio").find(letter) == std::string_view::npos) {
            err << program << ": invalid option -- '" << letter << "'\n";
            return std::nullopt;
        }
        std::string value;
        // "-S80" and "-S 80" mean the same. In the second form the index moves on, so that the
        // value is not read as an option; a value that starts with a dash is taken as it stands.
        if (arg.size() > 2) {
            value = arg.substr(2);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            err << program << ": option requires an argument -- '" << letter << "'\n";
            return std::nullopt;
        }
        CsvFilters& f = options.filters;
        // An option given twice keeps its last value.
        switch (letter) {
            case 's':
                f.source_address = value;
                break;
            case 'd':
                f.destination_address = value;
                break;
            case 'e':
                f.exporter_address = value;
                break;
            case 'a':
                f.any_address = value;
                break;
            case 'n':
                f.npar_pattern = value;
                break;
            case 'S':
                f.source_port = ParsePort(value);
                break;
            case 'D':
                f.destination_port = ParsePort(value);
                break;
            case 'A':
                f.any_port = ParsePort(value);
                break;
            case 'q':
                // The value that came with -q is consumed but not used.
                options.quiet = true;
                break;
            case 'i':
                options.input = value;
                break;
            case 'o':
                options.output = value;
                break;
            default:
                break;
        }
    }
    return options;
}

// Echoes the filters and refuses the combinations that make no sense;
// false when the run must end with status 1.
bool CheckFilters(const CsvFilters& f, std::string_view program, std::ostream& err) {
    // Address clashes are refused before any filter is echoed. The test for clashing ports comes
    // after the text filters, so those are already listed when it fails.
    if (f.any_address) {
        // The conditions are tried in order, so with several clashes just the first is reported.
        const char* clash =
            f.source_address        ? "Use <-a anyaddr > or <-s srcaddr > , not both !!!\n"
            : f.destination_address ? "Use <-a anyaddr > or <-d dstaddr > , not both !!!\n"
            : f.exporter_address    ? "Use <-a anyaddr > or <-e dstaddr > , not both !!!\n"
                                    : nullptr;
        if (clash != nullptr) {
            err << clash;
            WriteUsage(err, program);
            return false;
        }
    }
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"AnyFilter", &f.any_address},         {"SrcFilter", &f.source_address},
        {"DstFilter", &f.destination_address}, {"ExpFilter", &f.exporter_address},
        {"NPARFilter", &f.npar_pattern},
    };
    for (const auto& [name, value] : texts) {
        // Tests whether the filter is set, not whether its text is empty, so an empty one is
        // listed too.
        if (*value) {
            err << "Filter " << name << ": " << **value << '\n';
        }
    }
    if (f.any_port != 0 && (f.source_port != 0 || f.destination_port != 0)) {
        err << (f.source_port != 0 ? "Use <-A aport > or < -S sport > , not both !!!\n"
                                   : "Use <-A aport > or < -D dport > , not both !!!\n");
        WriteUsage(err, program);
        return false;
    }
    const std::pair<const char*, std::uint16_t> ports[] = {
        {"SrcPort", f.source_port}, {"DstPort", f.destination_port}, {"AnyPort", f.any_port}};
    for (const auto& [name, value] : ports) {
        if (value != 0) {
            err << "Filter " << name << ": " << value << '\n';
        }
    }
    err.flush();
    return true;
}

// The carriage return lets each message overwrite the one before, and the flush shows it although
// no newline follows.
void WriteProgress(std::ostream& out, std::uint64_t i, std::uint64_t n) {
    out << "Reading flow " << i << " of " << n << '\r' << std::flush;
}

}  // namespace

// Returns 255 for a bad option or header, 1 for other failures and 0 on success. The input's
// header is checked before the output is created, so a wrong input file does not cost the user an
// existing output file.
int RunCsv(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    const std::string_view program = args.empty() ? "ovf-csv" : args[0];
    static constexpr std::string_view kNoProgram[] = {"ovf-csv"};
    std::optional<CsvOptions> options = ParseOptions(args.empty() ? kNoProgram : args, err);
    if (!options) {
        err << "Invalid flag -?\n";
        WriteUsage(err, program);
        return 255;
    }
    const CsvFilters& filters = options->filters;
    if (!CheckFilters(filters, program, err)) {
        return 1;
    }
    if (!options->input) {
        err << "-i is missing !\n";
        WriteUsage(err, program);
        return 1;
    }

    OrExit<InputFile> input = OpenInput(*options->input, err);
    if (!input) {
        return input.status();
    }
    OrExit<RecordFormat> format = ReadHeader(*input, Tool::Csv, err);
    if (!format) {
        return format.status();
    }
    // Declared outside the block that holds the OutputBuffer, so the descriptor is still open when
    // the buffer's destructor flushes to it.
    UniqueFd output_fd;
    if (options->output) {
        output_fd = CreateOutputFile(*options->output, *input);
        // Also empty when the output would be the input file itself, which CreateOutputFile
        // refuses.
        if (!output_fd) {
            err << "Can't open " << *options->output << " for writing\n";
            return 1;
        }
    }
    WriteRecordType(Tool::Csv, *format, err);
    // PassesFilters skips the pattern for these formats, so records are kept whatever it says; the
    // run goes on with the other filters.
    if (filters.npar_pattern && !HasCategoryColumns(*format)) {
        err << "Warning, NPAR filter cannot be applied on " << Info(*format).name
            << " data files\n";
    }
    OrExit<std::uint64_t> count = CountRecords(*input, *format, err);
    if (!count) {
        return count.status();
    }
    err << "Decoding " << static_cast<long long>(*count) << " record\n" << std::flush;

    // Without an output file the records themselves go to out, where progress messages would mix
    // with them. This also keeps out from being used by this thread while the writing thread
    // prints to it.
    const bool progress = output_fd && !options->quiet;
    const auto code = static_cast<std::uint8_t>(*format);
    {
        OutputBuffer output =
            output_fd ? OutputBuffer::ToFd(output_fd.get()) : OutputBuffer::ToStream(out);
        DateFormatter dates;
        PrintCSVHeader(output, code);
        // Relies on ReadHeader having left the descriptor at the first record.
        RecordReader reader(input->fd.get(), RecordSize(*format), *count);
        std::uint64_t i = 0;
        // Decoding writes the same fields of every record of a file, texts whole,
        // so the fields its layout lacks stay zero from this one clearing.
        FlowRecord record{};
        while (const std::optional<RecordReader::Record> bytes = reader.Next()) {
            ++i;
            // The file became shorter after it was counted or could not be read further. The
            // record was padded with zeros, so it is counted but not printed.
            if (!bytes->whole) {
                continue;
            }
            DecodeRecord(*format, bytes->bytes, record, Fields::Csv);
            if (PassesFilters(filters, record, *format)) {
                PrintCSVRecord(output, record, code, dates);
            }
            if (progress) {
                WriteProgress(out, i, *count);
            }
            // Ends a run whose output is lost, such as on a full disk, without reading the rest of
            // the input. The writing thread may report the failure some records late.
            if (output.failed()) {
                break;
            }
        }
        // Waits for the writing thread, so a failure in the last buffers is still noticed and the
        // closing newlines below come after the last record.
        if (!output.Flush()) {
            err << "Error writing " << (options->output ? *options->output : "standard output")
                << '\n';
            return 1;
        }
    }
    out << "\n\n" << std::flush;
    return 0;
}

}  // namespace ovftools
