// Small helpers shared by the flow data file tools.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovftools/flow_record.h"

namespace ovftools {

// The 64-bit number stored big-endian at `bytes`, in host order. hton64 is
// the same conversion (it is its own inverse).
std::uint64_t ntoh64(std::span<const unsigned char, 8> bytes);
std::uint64_t hton64(std::span<const unsigned char, 8> bytes);

// Local time as "DD/MM/YYYY hh:mm:ss".
std::string ConvertDate(std::int64_t seconds);
inline constexpr std::size_t kDateLength = 19;

// ConvertDate for long runs of nearby times: remembers the local minutes it
// has broken down, so most calls skip the time-zone rules. Gives the same
// text as ConvertDate.
class DateFormatter {
  public:
    // Writes exactly kDateLength characters.
    void Format(std::int64_t seconds, char* out);

  private:
    struct Minute {
        bool valid = false;
        std::int64_t start = 0;  // local minute start, in epoch seconds
        char text[kDateLength];  // with seconds "00"
    };
    static constexpr std::size_t kSlots = 8;
    Minute minutes_[kSlots];
};

// Name of the record's direction code; no name without a record.
std::optional<std::string_view> GetDirectionString(const FlowRecord* record);
// Direction names as the CSV writes them ("FLOW_" names; 64 has none).
std::string_view CsvDirectionName(std::uint8_t code);
// Category name; codes above `highest_known` are "UNCLASSIFIED".
std::string_view CategoryName(std::uint8_t code, std::uint8_t highest_known = 18);

// The C library's fixed-format local time text with its newline,
// e.g. "Sun Mar  7 09:05:03 2021\n".
std::string FixedFormatTime(std::time_t when);

// Seconds since the epoch; tests pass their own.
using Clock = std::time_t (*)();
std::time_t CurrentTime();

}  // namespace ovftools
