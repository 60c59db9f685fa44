#include "ovftools/ovf_json.h"

#include <array>
#include <charconv>
#include <string>

#include "ovftools/flow_file.h"

namespace ovftools {

void JSONPrintNameValue(OutputBuffer& output, std::string_view key, std::string_view value) {
    output.Append("\t\t\t\"");
    output.Append(key);
    output.Append("\" : \"");
    output.Append(value);
    output.Append("\",\n");
}

void JSONPrintLastNameValue(OutputBuffer& output, std::string_view key, std::string_view value) {
    output.Append("\t\t\t\"");
    output.Append(key);
    output.Append("\" : \"");
    output.Append(value);
    output.Append("\"\n");
}

namespace {

// Each value is formatted here before it is written; the longest, a
// 256-byte text of control characters, takes 1536.
using ValueBuffer = std::array<char, 2048>;

// Quote, backslash and control characters as JSON escapes; every other byte
// as it is.
std::string_view EscapeJson(std::string_view text, ValueBuffer& buffer) {
    static constexpr char kHex[] = "0123456789abcdef";
    char* out = buffer.data();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\') {
            *out++ = c;
            continue;
        }
        *out++ = '\\';
        switch (c) {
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
    }
    return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

struct Formatter {
    ValueBuffer& buffer;
    DateFormatter& dates;

    template <class T>
    std::string_view Number(T value) {
        return {buffer.data(),
                static_cast<std::size_t>(
                    std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr -
                    buffer.data())};
    }
    // Times are taken as signed: 0xFFFFFFFF is one second before 1970.
    std::string_view Date(std::uint32_t stored) {
        dates.Format(static_cast<std::int32_t>(stored), buffer.data());
        return {buffer.data(), kDateLength};
    }
    template <std::size_t N>
    std::string_view Text(const std::array<char, N>& field) {
        return EscapeJson(TextOf(field), buffer);
    }
};

using ValueOf = std::string_view (*)(Formatter&, const FlowRecord&);

template <auto member>
std::string_view Unsigned(Formatter& f, const FlowRecord& r) {
    return f.Number(r.*member);
}
template <auto member>
std::string_view Time(Formatter& f, const FlowRecord& r) {
    return f.Date(r.*member);
}
template <auto member>
std::string_view Text(Formatter& f, const FlowRecord& r) {
    return f.Text(r.*member);
}
std::string_view SignedFlowId(Formatter& f, const FlowRecord& r) {
    return f.Number(static_cast<std::int64_t>(r.FlowID));
}

struct Member {
    std::string_view key;
    ValueOf value;
};

using R = FlowRecord;
constexpr std::array<Member, 59> kMembers{{
    {"FlowID", SignedFlowId},
    {"IP_Version", Unsigned<&R::IP_Version>},
    {"Flow_Exporter", Text<&R::Flow_Exporter>},
    {"Flow_Date_Received", Time<&R::Flow_Date_Received>},
    {"Flow_Sequence", Unsigned<&R::Flow_Sequence>},
    {"ID_001_byteDeltaCount", Unsigned<&R::ID_001_byteDeltaCount>},
    {"ID_002_packetDeltaCount", Unsigned<&R::ID_002_packetDeltaCount>},
    {"ID_004_protocolIdentifier", Unsigned<&R::ID_004_protocolIdentifier>},
    {"ID_005_ipClassOfService", Unsigned<&R::ID_005_ipClassOfService>},
    {"ID_006_tcpControlBits", Unsigned<&R::ID_006_tcpControlBits>},
    {"ID_007_sourceTransportPort", Unsigned<&R::ID_007_sourceTransportPort>},
    {"ID_008_sourceIPAddress", Text<&R::ID_008_sourceIPAddress>},
    {"ID_009_sourceIPv4PrefixLength", Unsigned<&R::ID_009_sourceIPv4PrefixLength>},
    {"ID_010_ingressInterface", Unsigned<&R::ID_010_ingressInterface>},
    {"ID_011_destinationTransportPort", Unsigned<&R::ID_011_destinationTransportPort>},
    {"ID_012_destinationIPAddress", Text<&R::ID_012_destinationIPAddress>},
    {"ID_013_destinationIPv4PrefixLength", Unsigned<&R::ID_013_destinationIPv4PrefixLength>},
    {"nexthopIPAddress", Text<&R::nexthopIPAddress>},
    {"ID_016_bgpSourceAsNumber", Unsigned<&R::ID_016_bgpSourceAsNumber>},
    {"ID_017_bgpDestinationAsNumber", Unsigned<&R::ID_017_bgpDestinationAsNumber>},
    {"ID_018_bgpNextHopIPAddress", Text<&R::ID_018_bgpNextHopIPAddress>},
    {"ID_022_flowStartSysUpTime", Time<&R::ID_022_flowStartSysUpTime>},
    {"ID_021_flowEndSysUpTime", Time<&R::ID_021_flowEndSysUpTime>},
    {"NPAR", Text<&R::NPAR>},
    {"NBAR", Text<&R::NBAR>},
    {"RULE", Text<&R::RULE>},
    {"XINFO", Text<&R::XINFO>},
    {"srcHostname", Text<&R::srcHostname>},
    {"dstHostname", Text<&R::dstHostname>},
    {"srcOrganization", Text<&R::srcOrganization>},
    {"srcBeginIP", Text<&R::srcBeginIP>},
    {"srcEndIP", Text<&R::srcEndIP>},
    {"srcAssignedNetmask", Unsigned<&R::srcAssignedNetmask>},
    {"srcISP_AS", Text<&R::srcISP_AS>},
    {"srcCountryCode", Text<&R::srcCountryCode>},
    {"srcRegion", Text<&R::srcRegion>},
    {"srcRegionName", Text<&R::srcRegionName>},
    {"srcCity", Text<&R::srcCity>},
    {"srcPostalCode", Text<&R::srcPostalCode>},
    {"srcLongitude", Text<&R::srcLongitude>},
    {"srcLatitude", Text<&R::srcLatitude>},
    {"srcAreaCode", Unsigned<&R::srcAreaCode>},
    {"srcTimeZone", Text<&R::srcTimeZone>},
    {"dstOrganization", Text<&R::dstOrganization>},
    {"dstBeginIP", Text<&R::dstBeginIP>},
    {"dstEndIP", Text<&R::dstEndIP>},
    {"dstAssignedNetmask", Unsigned<&R::dstAssignedNetmask>},
    {"dstISP_AS", Text<&R::dstISP_AS>},
    {"dstCountryCode", Text<&R::dstCountryCode>},
    {"dstRegion", Text<&R::dstRegion>},
    {"dstRegionName", Text<&R::dstRegionName>},
    {"dstCity", Text<&R::dstCity>},
    {"dstPostalCode", Text<&R::dstPostalCode>},
    {"dstLongitude", Text<&R::dstLongitude>},
    {"dstLatitude", Text<&R::dstLatitude>},
    {"dstAreaCode", Unsigned<&R::dstAreaCode>},
    {"dstTimeZone", Text<&R::dstTimeZone>},
    {"netflow_TemplateID", Unsigned<&R::netflow_TemplateID>},
    {"observationDomain", Text<&R::observationDomain>},
}};

}  // namespace

void JSONPrintOutput(OutputBuffer* output, const FlowRecord* record, DateFormatter& dates) {
    if (output == nullptr || record == nullptr) {
        return;
    }
    ValueBuffer buffer;
    Formatter formatter{buffer, dates};
    output->Append("\t{\n\t\t\"FlowRecord\": {\n");
    for (std::size_t i = 0; i + 1 < kMembers.size(); ++i) {
        JSONPrintNameValue(*output, kMembers[i].key, kMembers[i].value(formatter, *record));
    }
    JSONPrintLastNameValue(*output, kMembers.back().key, kMembers.back().value(formatter, *record));
    output->Append("\t\t}\n\t}\n");
}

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
    const UniqueFd output_fd = CreateOutputFile(output_path);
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
    out << "Decoding " << n << " record, writing to file: " << output_path << '\n' << std::flush;
    const std::time_t started = clock();
    out << args[0] << " Started at " << FixedFormatTime(started) << '\n' << std::flush;

    OutputBuffer output = OutputBuffer::ToFd(output_fd.get());
    DateFormatter dates;
    RecordReader reader(input->fd.get(), RecordSize(*format), *count);
    output.Append("[\n");
    std::uint64_t written = 0;
    while (const std::optional<RecordReader::Record> bytes = reader.Next()) {
        FlowRecord record{};
        DecodeRecord(*format, bytes->bytes, record);
        JSONPrintOutput(&output, &record, dates);
        if (++written != *count) {
            output.Append("\t,\n");
        }
        if (output.failed()) {
            break;
        }
    }
    output.Append("]\n");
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
