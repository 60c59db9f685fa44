// The flow data file format: header, the four record layouts and the
// normalised record that every layout decodes into.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace ovftools {

// Header: 'K', 'W', record format code, file format version.
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr unsigned char kSignature0 = 0x4B;
inline constexpr unsigned char kSignature1 = 0x57;

enum class RecordFormat : std::uint8_t { Demo = 3, Compact = 4, Analytic = 5, Full = 6 };

struct FormatInfo {
    RecordFormat format;
    std::string_view name;
    std::size_t record_size;
};

inline constexpr std::array<FormatInfo, 4> kFormats{{
    {RecordFormat::Demo, "DEMO", 16600},
    {RecordFormat::Compact, "COMPACT", 216},
    {RecordFormat::Analytic, "ANALYTIC", 480},
    {RecordFormat::Full, "FULL", 3360},
}};

// The format for a header's code byte, if it names one.
std::optional<RecordFormat> FormatFromCode(std::uint8_t code);
const FormatInfo& Info(RecordFormat format);
inline std::size_t RecordSize(RecordFormat format) {
    return Info(format).record_size;
}

// A DEMO record is filler around one COMPACT record at this offset.
inline constexpr std::size_t kDemoInnerOffset = 8192;

// Every field of the FULL layout, in FULL order, numbers in host order.
// Text fields hold the bytes of their field; TextOf reads them.
struct FlowRecord {
#define OVF_NUMBER(name, type, order, full, analytic, compact) type name = 0;
#define OVF_TEXT(name, width, full, analytic, compact) std::array<char, width> name{};
#include "ovftools/flow_fields.def"
#undef OVF_NUMBER
#undef OVF_TEXT
};

// The text of a field: up to its first NUL, never past its end.
template <std::size_t N>
std::string_view TextOf(const std::array<char, N>& field) {
    // Most texts are short: look at the first bytes here, the rest by memchr.
    constexpr std::size_t kInline = N < 16 ? N : 16;
    for (std::size_t i = 0; i < kInline; ++i) {
        if (field[i] == '\0') {
            return {field.data(), i};
        }
    }
    const void* nul = std::memchr(field.data() + kInline, '\0', N - kInline);
    return {field.data(),
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field.data()) : N};
}

// The fields a decode fills: all, or only those the CSV converter writes
// and filters on (a FULL record is then read in a few places instead of
// being copied whole).
enum class Fields { All, Csv };
inline constexpr std::string_view kCsvFields[] = {
    "FlowID",
    "IP_Version",
    "Netflow_Version",
    "Flow_Exporter",
    "Flow_Date_Received",
    "Flow_Sequence",
    "CATEGORY",
    "IP_FLOW_DIRECTION",
    "ID_001_byteDeltaCount",
    "ID_002_packetDeltaCount",
    "ID_004_protocolIdentifier",
    "ID_005_ipClassOfService",
    "ID_006_tcpControlBits",
    "ID_007_sourceTransportPort",
    "ID_008_sourceIPAddress",
    "ID_011_destinationTransportPort",
    "ID_012_destinationIPAddress",
    "nexthopIPAddress",
    "ID_021_flowEndSysUpTime",
    "ID_022_flowStartSysUpTime",
    "NPAR",
};

// Fills `record` from one record of `format` (exactly RecordSize bytes).
// Fields the layout does not carry, and those `fields` leaves out, are left
// as they are: clear the record first.
void DecodeRecord(RecordFormat format, std::span<const unsigned char> bytes, FlowRecord& record,
                  Fields fields = Fields::All);

// Asks the processor to fetch what DecodeRecord reads of all fields of the
// record at `bytes` (RecordSize bytes), so the wait for memory overlaps
// other work. Only a hint: nothing is read.
void PrefetchRecord(RecordFormat format, const unsigned char* bytes);

// The receive time of a record of any layout, as stored (unsigned).
std::uint32_t ReceiveTime(RecordFormat format, std::span<const unsigned char> bytes);

}  // namespace ovftools
