/*
 * Turns a flow data file into a JSON array with one object per record, every value printed as a
 * quoted string. RunJson opens both files, then reads, decodes and prints one record at a time
 * through a single output buffer. JSONPrintOutput walks a compile-time table that pairs the fixed
 * text before each value with the function that writes the value, so the order and spelling of the
 * keys live in that table. Room for the longest possible object is reserved before the first byte,
 * which is why the value writers never ask for more.
 */
#include "ovftools/ovf_json.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "ovftools/field_text.h"
#include "ovftools/flow_file.h"

namespace ovftools {

namespace {

// Returns the position after the copy so that calls can be chained. The room must be reserved
// beforehand, as nothing here checks it.
char* Put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Writes one quote, backslash or control character as its JSON escape.
char* EscapeJson(char* out, char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Where plain char is signed, bytes from 0x80 up would be negative and spoil the shift and the
    // index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    *out++ = '\\';
    switch (byte) {
        case '"':
        case '\\':
            *out++ = c;
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\r':
            *out++ = 'r';
            break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xF];
    }
    return out;
}

// The quote that closes a value belongs to the line end, so the choice between the two ends alone
// decides whether a comma follows.
constexpr std::string_view kLineStart = "\t\t\t\"";
constexpr std::string_view kNameEnd = "\" : \"";
constexpr std::string_view kLineEnd = "\",\n";
constexpr std::string_view kLastLineEnd = "\"\n";

// Key and value are copied byte for byte, so a caller must escape quotes and control characters
// beforehand.
void PrintLine(OutputBuffer& output, std::string_view key, std::string_view value,
               std::string_view end) {
    // The sum is the exact length of the line, so the commit below matches the reservation.
    char* const start = output.Reserve(kLineStart.size() + key.size() + kNameEnd.size() +
                                       value.size() + end.size());
    char* at = Put(start, kLineStart);
    at = Put(at, key);
    at = Put(at, kNameEnd);
    at = Put(at, value);
    at = Put(at, end);
    output.Commit(static_cast<std::size_t>(at - start));
}

}  // namespace

// Leaves a comma behind, so another member has to follow for the object to be valid JSON.
void JSONPrintNameValue(OutputBuffer& output, std::string_view key, std::string_view value) {
    PrintLine(output, key, value, kLineEnd);
}

// For the member that closes an object, after which JSON allows no comma.
void JSONPrintLastNameValue(OutputBuffer& output, std::string_view key, std::string_view value) {
    PrintLine(output, key, value, kLastLineEnd);
}

namespace {

// Each value is written straight into the output, after its line's start.
struct Values {
    // A reference, because a Values object lasts for one record while the formatter's remembered
    // minutes must carry over to the next.
    DateFormatter& dates;

    // The limit of 24 leaves room for the longest 64-bit number, the 20 characters of
    // -9223372036854775808. to_chars adds no terminator, so the returned end is where the next
    // text goes.
    template <class T>
    static char* Number(char* at, T value) {
        return std::to_chars(at, at + 24, value).ptr;
    }
    // Times are taken as signed: 0xFFFFFFFF is one second before 1970.
    char* Date(char* at, std::uint32_t stored) {
        dates.Format(static_cast<std::int32_t>(stored), at);
        return at + kDateLength;
    }
    // Quote, backslash and control characters as JSON escapes, every
    // other byte as it is.
    template <std::size_t N>
    static char* Text(char* at, const std::array<char, N>& field) {
        return PutFieldText<Escaping::Json>(at, field, EscapeJson);
    }
};

using PutValue = char* (*)(Values&, char*, const FlowRecord&);

// With the field as a template argument, each field gets a plain function of type PutValue whose
// address can stand in a constexpr table.
template <auto member>
char* Unsigned(Values&, char* at, const FlowRecord& r) {
    return Values::Number(at, r.*member);
}
template <auto member>
char* Time(Values& v, char* at, const FlowRecord& r) {
    return v.Date(at, r.*member);
}
template <auto member>
char* Text(Values&, char* at, const FlowRecord& r) {
    return Values::Text(at, r.*member);
}
// Prints the identifier as signed: with all 64 bits set it comes out as -1.
char* SignedFlowId(Values&, char* at, const FlowRecord& r) {
    return Values::Number(at, static_cast<std::int64_t>(r.FlowID));
}

struct Member {
    std::string_view line_start;  // tabs, quoted key, separator, opening quote
    PutValue value;
};

// Adjacent literals are joined by the compiler, so key must be a string literal and not a
// variable.
#define OVF_MEMBER(key, value)          \
    Member {                            \
        "\t\t\t\"" key "\" : \"", value \
    }

using R = FlowRecord;
// Rows are printed in this order. The size needs to change together with the rows: one row too
// many fails to compile, but one too few leaves an empty last entry whose null function
// JSONPrintOutput would call.
constexpr std::array<Member, 59> kMembers{{
    OVF_MEMBER("FlowID", SignedFlowId),
    OVF_MEMBER("IP_Version", Unsigned<&R::IP_Version>),
    OVF_MEMBER("Flow_Exporter", Text<&R::Flow_Exporter>),
    OVF_MEMBER("Flow_Date_Received", Time<&R::Flow_Date_Received>),
    OVF_MEMBER("Flow_Sequence", Unsigned<&R::Flow_Sequence>),
    OVF_MEMBER("ID_001_byteDeltaCount", Unsigned<&R::ID_001_byteDeltaCount>),
    OVF_MEMBER("ID_002_packetDeltaCount", Unsigned<&R::ID_002_packetDeltaCount>),
    OVF_MEMBER("ID_004_protocolIdentifier", Unsigned<&R::ID_004_protocolIdentifier>),
    OVF_MEMBER("ID_005_ipClassOfService", Unsigned<&R::ID_005_ipClassOfService>),
    OVF_MEMBER("ID_006_tcpControlBits", Unsigned<&R::ID_006_tcpControlBits>),
    OVF_MEMBER("ID_007_sourceTransportPort", Unsigned<&R::ID_007_sourceTransportPort>),
    OVF_MEMBER("ID_008_sourceIPAddress", Text<&R::ID_008_sourceIPAddress>),
    OVF_MEMBER("ID_009_sourceIPv4PrefixLength", Unsigned<&R::ID_009_sourceIPv4PrefixLength>),
    OVF_MEMBER("ID_010_ingressInterface", Unsigned<&R::ID_010_ingressInterface>),
    OVF_MEMBER("ID_011_destinationTransportPort", Unsigned<&R::ID_011_destinationTransportPort>),
    OVF_MEMBER("ID_012_destinationIPAddress", Text<&R::ID_012_destinationIPAddress>),
    OVF_MEMBER("ID_013_destinationIPv4PrefixLength",
               Unsigned<&R::ID_013_destinationIPv4PrefixLength>),
    OVF_MEMBER("nexthopIPAddress", Text<&R::nexthopIPAddress>),
    OVF_MEMBER("ID_016_bgpSourceAsNumber", Unsigned<&R::ID_016_bgpSourceAsNumber>),
    OVF_MEMBER("ID_017_bgpDestinationAsNumber", Unsigned<&R::ID_017_bgpDestinationAsNumber>),
    OVF_MEMBER("ID_018_bgpNextHopIPAddress", Text<&R::ID_018_bgpNextHopIPAddress>),
    OVF_MEMBER("ID_022_flowStartSysUpTime", Time<&R::ID_022_flowStartSysUpTime>),
    OVF_MEMBER("ID_021_flowEndSysUpTime", Time<&R::ID_021_flowEndSysUpTime>),
    OVF_MEMBER("NPAR", Text<&R::NPAR>),
    OVF_MEMBER("NBAR", Text<&R::NBAR>),
    OVF_MEMBER("RULE", Text<&R::RULE>),
    OVF_MEMBER("XINFO", Text<&R::XINFO>),
    OVF_MEMBER("srcHostname", Text<&R::srcHostname>),
    OVF_MEMBER("dstHostname", Text<&R::dstHostname>),
    OVF_MEMBER("srcOrganization", Text<&R::srcOrganization>),
    OVF_MEMBER("srcBeginIP", Text<&R::srcBeginIP>),
    OVF_MEMBER("srcEndIP", Text<&R::srcEndIP>),
    OVF_MEMBER("srcAssignedNetmask", Unsigned<&R::srcAssignedNetmask>),
    OVF_MEMBER("srcISP_AS", Text<&R::srcISP_AS>),
    OVF_MEMBER("srcCountryCode", Text<&R::srcCountryCode>),
    OVF_MEMBER("srcRegion", Text<&R::srcRegion>),
    OVF_MEMBER("srcRegionName", Text<&R::srcRegionName>),
    OVF_MEMBER("srcCity", Text<&R::srcCity>),
    OVF_MEMBER("srcPostalCode", Text<&R::srcPostalCode>),
    OVF_MEMBER("srcLongitude", Text<&R::srcLongitude>),
    OVF_MEMBER("srcLatitude", Text<&R::srcLatitude>),
    OVF_MEMBER("srcAreaCode", Unsigned<&R::srcAreaCode>),
    OVF_MEMBER("srcTimeZone", Text<&R::srcTimeZone>),
    OVF_MEMBER("dstOrganization", Text<&R::dstOrganization>),
    OVF_MEMBER("dstBeginIP", Text<&R::dstBeginIP>),
    OVF_MEMBER("dstEndIP", Text<&R::dstEndIP>),
    OVF_MEMBER("dstAssignedNetmask", Unsigned<&R::dstAssignedNetmask>),
    OVF_MEMBER("dstISP_AS", Text<&R::dstISP_AS>),
    OVF_MEMBER("dstCountryCode", Text<&R::dstCountryCode>),
    OVF_MEMBER("dstRegion", Text<&R::dstRegion>),
    OVF_MEMBER("dstRegionName", Text<&R::dstRegionName>),
    OVF_MEMBER("dstCity", Text<&R::dstCity>),
    OVF_MEMBER("dstPostalCode", Text<&R::dstPostalCode>),
    OVF_MEMBER("dstLongitude", Text<&R::dstLongitude>),
    OVF_MEMBER("dstLatitude", Text<&R::dstLatitude>),
    OVF_MEMBER("dstAreaCode", Unsigned<&R::dstAreaCode>),
    OVF_MEMBER("dstTimeZone", Text<&R::dstTimeZone>),
    OVF_MEMBER("netflow_TemplateID", Unsigned<&R::netflow_TemplateID>),
    OVF_MEMBER("observationDomain", Text<&R::observationDomain>),
}};

#undef OVF_MEMBER

constexpr std::string_view kObjectStart = "\t{\n\t\t\"FlowRecord\": {\n";
constexpr std::string_view kObjectEnd = "\t\t}\n\t}\n";

// The text before each value, the previous line's end included, padded to
// a fixed size: copying the whole padded text takes a few stores, where
// copying its exact length is a call to memcpy per value.
struct Lead {
    // The longest lead, for ID_013_destinationIPv4PrefixLength, takes 46 bytes: 3 to end the
    // previous line, 3 tabs, a quote, 34 for the key and 5 up to the value. A lead beyond 64 stops
    // the build, since MakeLeads is evaluated at compile time.
    std::array<char, 64> bytes{};
    std::size_t size = 0;
};

constexpr std::array<Lead, kMembers.size()> MakeLeads() {
    std::array<Lead, kMembers.size()> leads{};
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        Lead& lead = leads[i];
        // Row 0 has no earlier value to close, so it opens the object instead.
        for (const std::string_view text :
             {i == 0 ? kObjectStart : kLineEnd, kMembers[i].line_start}) {
            for (const char c : text) {
                lead.bytes[lead.size++] = c;
            }
        }
    }
    return leads;
}
constexpr std::array<Lead, kMembers.size()> kLeads = MakeLeads();

// The longest record object: every lead, every value at its widest (texts
// of control characters, six bytes each), the end, and the bytes written
// beyond: a whole padded lead, or 16 after a text.
constexpr std::size_t MaxRecordObject() {
    std::size_t size = kLastLineEnd.size() + kObjectEnd.size() + Lead{}.bytes.size();
    for (const Lead& lead : kLeads) {
        size += lead.size;
    }
    // Six bytes per byte of record cover numbers and dates too: a one-byte number has at most 3
    // digits against 6 counted, and a four-byte time prints 19 characters against 24.
    return size + 6 * sizeof(FlowRecord);
}
// A record is reserved in one piece, so a new or wider field that outgrows the buffer has to fail
// here, at compile time.
static_assert(MaxRecordObject() <= OutputBuffer::kCapacity);

}  // namespace

// Prints nothing when output or record is null. The separator between objects is left to RunJson.
void JSONPrintOutput(OutputBuffer* output, const FlowRecord* record, DateFormatter& dates) {
    if (output == nullptr || record == nullptr) {
        return;
    }
    Values values{dates};
    char* const start = output->Reserve(MaxRecordObject());
    char* at = start;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        // Copies all 64 bytes, then lets the value overwrite the padding. For FlowID the value
        // starts at offset 36, after 21 bytes of object start and 15 of its own line start.
        std::memcpy(at, kLeads[i].bytes.data(), kLeads[i].bytes.size());
        at = kMembers[i].value(values, at + kLeads[i].size, *record);
    }
    // Each lead closes the value before it, so the last value has to be closed here, without a
    // comma.
    at = Put(at, kLastLineEnd);
    at = Put(at, kObjectEnd);
    // Only the bytes up to the final position count; the rest of the reservation and any padding
    // past it are dropped.
    output->Commit(static_cast<std::size_t>(at - start));
}

// Returns 0 on success, 1 for wrong usage or an output that can't be opened or written, and
// otherwise the status handed over by the step that failed.
int RunJson(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            Clock clock) {
    if (args.size() < 3) {
        err << "Usage: " << (args.empty() ? "ovf-json" : args[0])
            << " <netflowfile> <outputfile>\n";
        return 1;
    }
    const std::string_view data_path = args[1];
    const std::string_view output_path = args[2];

    OrExit<InputFile> input = OpenInput(data_path, err);
    if (!input) {
        return input.status();
    }
    // The output exists (empty) before the data file is validated.
    const UniqueFd output_fd = CreateOutputFile(output_path, *input);
    if (!output_fd) {
        err << "Can't open " << output_path << " for writing\n";
        return 1;
    }
    OrExit<RecordFormat> format = ReadHeader(*input, Tool::Json, err);
    if (!format) {
        return format.status();
    }
    WriteRecordType(Tool::Json, *format, err);
    OrExit<std::uint64_t> count = CountRecords(*input, *format, err);
    if (!count) {
        return count.status();
    }

    const auto n = static_cast<long long>(*count);
    // Flushed so that the line is visible before a long decode begins.
    out << "Decoding " << n << " record, writing to file: " << output_path << '\n' << std::flush;
    const std::time_t started = clock();
    out << args[0] << " Started at " << FixedFormatTime(started) << '\n' << std::flush;

    OutputBuffer output = OutputBuffer::ToFd(output_fd.get());
    DateFormatter dates;
    RecordReader reader(input->fd.get(), RecordSize(*format), *count);
    output.Append("[\n");
    std::uint64_t written = 0;
    // Decoding writes the same fields of every record of a file, texts whole,
    // so the fields its layout lacks stay zero from this one clearing.
    FlowRecord record{};
    while (const std::optional<RecordReader::Record> bytes = reader.Next()) {
        DecodeRecord(*format, bytes->bytes, record);
        // Asks for the next record's memory while this one is being formatted, so that it may be
        // in cache by the time it is decoded.
        if (const unsigned char* next = reader.Upcoming()) {
            PrefetchRecord(*format, next);
        }
        JSONPrintOutput(&output, &record, dates);
        // Separates objects without a trailing comma: with a count of 3, one follows records 1 and
        // 2 but not 3. A count of 0 gives an empty array.
        if (++written != *count) {
            output.Append("\t,\n");
        }
        // Decoding on after a failed write would be wasted work; the flush below settles the exit
        // status.
        if (output.failed()) {
            break;
        }
    }
    output.Append("]\n");
    // Output may still sit in the buffer, so success can't be reported before this flush.
    if (!output.Flush()) {
        err << "Error writing " << output_path << '\n';
        return 1;
    }

    const std::time_t finished = clock();
    out << "\nFinished at " << FixedFormatTime(finished) << " - elapsed "
        << static_cast<std::int32_t>(finished - started) << " seconds for " << n << " records\n";
    return 0;
}

}  // namespace ovftools
