/*
 * Turns the stored bytes of a record into a FlowRecord. The field list in flow_fields.def is
 * expanded once for each layout and choice of fields, so offsets and missing fields are settled at
 * compile time and DecodeRecord merely selects the right expansion. DEMO has no layout of its own:
 * it is read as a COMPACT record at kDemoInnerOffset, a shift that decoding, prefetching and
 * ReceiveTime all have to apply.
 */
#include "ovftools/flow_record.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <type_traits>

namespace ovftools {

std::optional<RecordFormat> FormatFromCode(std::uint8_t code) {
    for (const FormatInfo& info : kFormats) {
        if (static_cast<std::uint8_t>(info.format) == code) {
            return info.format;
        }
    }
    return std::nullopt;
}

// Indexes the table by distance from Demo, so kFormats must begin with Demo and follow the codes
// without gaps.
const FormatInfo& Info(RecordFormat format) {
    return kFormats[static_cast<std::size_t>(format) -
                    static_cast<std::size_t>(RecordFormat::Demo)];
}

namespace {

enum class Order { Big, Little };
// Marks a field that a layout does not have.
constexpr int kNo = -1;

template <class T>
T ByteSwap(T value) {
    if constexpr (sizeof(T) == 1) {
        return value;
    } else if constexpr (sizeof(T) == 2) {
        return __builtin_bswap16(value);
    } else if constexpr (sizeof(T) == 4) {
        return __builtin_bswap32(value);
    } else {
        return __builtin_bswap64(value);
    }
}

// Copies the bytes out because a field may lie at an unaligned address, then swaps them if the
// stored order is not the host's. The big-endian bytes 00 00 01 BB give 443 on either kind of
// host.
template <class T, Order order>
T Load(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    constexpr bool stored_big = order == Order::Big;
    constexpr bool host_big = std::endian::native == std::endian::big;
    if constexpr (stored_big != host_big) {
        value = ByteSwap(value);
    }
    return value;
}

enum class Layout { Full, Analytic, Compact };

constexpr int OffsetIn(Layout layout, int full, int analytic, int compact) {
    switch (layout) {
        case Layout::Full:
            return full;
        case Layout::Analytic:
            return analytic;
        case Layout::Compact:
            return compact;
    }
    return kNo;
}

// Size in bytes of a record in each layout, against which the static_asserts below check every
// field's end.
constexpr int LayoutSize(Layout layout) {
    return OffsetIn(layout, 3360, 480, 216);
}

// Fields are matched by name during compilation. A member newly used by the CSV output must also
// be in kCsvFields, or Fields::Csv leaves it undecoded.
constexpr bool Wanted(Fields fields, std::string_view name) {
    return fields == Fields::All ||
           std::find(std::begin(kCsvFields), std::end(kCsvFields), name) != std::end(kCsvFields);
}

template <Layout layout, Fields fields>
void DecodeLayout(const unsigned char* at, FlowRecord& record) {
// A field that the layout lacks or the caller does not want produces no code, so the member keeps
// its former value. Callers that reuse a record depend on having cleared it once.
#define OVF_NUMBER(name, type, order, full, analytic, compact)                      \
    if constexpr (constexpr int offset = OffsetIn(layout, full, analytic, compact); \
                  offset != kNo && Wanted(fields, #name)) {                         \
        static_assert(offset + sizeof(type) <= LayoutSize(layout));                 \
        record.name = Load<type, Order::order>(at + offset);                        \
    }
// The full stored width is copied, so no remains of a longer text from the previous record
// survive.
#define OVF_TEXT(name, width, full, analytic, compact)                              \
    if constexpr (constexpr int offset = OffsetIn(layout, full, analytic, compact); \
                  offset != kNo && Wanted(fields, #name)) {                         \
        static_assert(offset + width <= LayoutSize(layout));                        \
        std::memcpy(record.name.data(), at + offset, width);                        \
    }
#include "ovftools/flow_fields.def"
#undef OVF_NUMBER
#undef OVF_TEXT
}

template <Fields fields>
void DecodeFields(RecordFormat format, const unsigned char* bytes, FlowRecord& record) {
    switch (format) {
        case RecordFormat::Demo:
            DecodeLayout<Layout::Compact, fields>(bytes + kDemoInnerOffset, record);
            break;
        case RecordFormat::Compact:
            DecodeLayout<Layout::Compact, fields>(bytes, record);
            break;
        case RecordFormat::Analytic:
            DecodeLayout<Layout::Analytic, fields>(bytes, record);
            break;
        case RecordFormat::Full:
            DecodeLayout<Layout::Full, fields>(bytes, record);
            break;
    }
}

}  // namespace

// The span must hold a complete record of the given format, since decoding uses fixed offsets and
// does not consult its length.
void DecodeRecord(RecordFormat format, std::span<const unsigned char> bytes, FlowRecord& record,
                  Fields fields) {
    if (fields == Fields::Csv) {
        DecodeFields<Fields::Csv>(format, bytes.data(), record);
    } else {
        DecodeFields<Fields::All>(format, bytes.data(), record);
    }
}

void PrefetchRecord(RecordFormat format, const unsigned char* bytes) {
    // A DEMO record is decoded from the COMPACT record inside it.
    const bool demo = format == RecordFormat::Demo;
    const unsigned char* start = demo ? bytes + kDemoInnerOffset : bytes;
    const std::size_t size = demo ? LayoutSize(Layout::Compact) : RecordSize(format);
    // One request per 64 bytes: the 216 bytes of a COMPACT layout take four, at 0, 64, 128 and
    // 192.
    for (std::size_t at = 0; at < size; at += 64) {
        __builtin_prefetch(start + at);
    }
}

// Reads this one number without decoding the record; the bytes must reach at least 56 past the
// start of the layout.
std::uint32_t ReceiveTime(RecordFormat format, std::span<const unsigned char> bytes) {
    // Every layout keeps the receive time at offset 52.
    constexpr std::size_t kOffset = 52;
    const std::size_t inner = format == RecordFormat::Demo ? kDemoInnerOffset : 0;
    return Load<std::uint32_t, Order::Big>(bytes.data() + inner + kOffset);
}

}  // namespace ovftools
