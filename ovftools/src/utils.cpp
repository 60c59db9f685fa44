/*
 * Helpers that turn times into local-time text, codes into names and big-endian bytes into
 * integers. ConvertDate and DateFormatter produce the same fixed-width date through LocalTime and
 * WriteDate, but the formatter keeps recently used minutes so that most of the work is skipped
 * when times cluster. The names returned are views of string literals, so they stay valid for the
 * whole run.
 */
#include "ovftools/utils.h"

#include <array>
#include <cstdio>

namespace ovftools {

// Takes the first byte as the most significant, whatever the host's order: six zero bytes followed
// by 1 and 2 give 258.
std::uint64_t ntoh64(std::span<const unsigned char, 8> bytes) {
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

std::uint64_t hton64(std::span<const unsigned char, 8> bytes) {
    // Swapping or keeping the byte order is its own inverse, so one routine serves both
    // directions.
    return ntoh64(bytes);
}

namespace {

// Writes "DD/MM/YYYY hh:mm:ss" of a broken-down time.
void WriteDate(const std::tm& tm, char* out) {
    auto two = [](int value, char* at) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    const int year = tm.tm_year + 1900;
    two(tm.tm_mday, out);
    out[2] = '/';
    two(tm.tm_mon + 1, out + 3);
    out[5] = '/';
    // Printed as two pairs of digits: 2024 gives 20 and 24.
    two(year / 100, out + 6);
    two(year % 100, out + 8);
    out[10] = ' ';
    two(tm.tm_hour, out + 11);
    out[13] = ':';
    two(tm.tm_min, out + 14);
    out[16] = ':';
    two(tm.tm_sec, out + 17);
}

// localtime_r fills the caller's tm and returns null when the year doesn't fit in it.
bool LocalTime(std::int64_t seconds, std::tm& tm) {
    const auto t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &tm) != nullptr;
}

}  // namespace

std::string ConvertDate(std::int64_t seconds) {
    std::tm tm{};
    if (!LocalTime(seconds, tm)) {
        return "00/00/0000 00:00:00";
    }
    std::string text(kDateLength, '\0');
    WriteDate(tm, text.data());
    return text;
}

void DateFormatter::Format(std::int64_t seconds, char* out) {
    // Slots are keyed by the UTC minute; a local minute can straddle two
    // UTC minutes when the zone's offset has seconds, so check the range.
    Minute& slot = minutes_[static_cast<std::uint64_t>(seconds / 60) % kSlots];
    const std::int64_t second = seconds - slot.start;
    // On a hit only the two second digits change: with a minute starting at 120, time 125 reuses
    // the text and writes 05.
    if (slot.valid && second >= 0 && second < 60) {
        std::memcpy(out, slot.text, kDateLength);
        out[17] = static_cast<char>('0' + second / 10);
        out[18] = static_cast<char>('0' + second % 10);
        return;
    }
    std::tm tm{};
    if (!LocalTime(seconds, tm)) {
        std::memcpy(out, "00/00/0000 00:00:00", kDateLength);
        return;
    }
    WriteDate(tm, out);
    // Remember the minute only when no change of offset falls inside it.
    const std::int64_t start = seconds - tm.tm_sec;
    std::tm first{};
    std::tm last{};
    // A leap second, tm_sec 60, is not remembered, since a slot covers seconds 0 to 59. When this
    // test fails the date is already written and the slot keeps its old content.
    if (tm.tm_sec < 60 && LocalTime(start, first) && LocalTime(start + 59, last) &&
        first.tm_gmtoff == tm.tm_gmtoff && last.tm_gmtoff == tm.tm_gmtoff) {
        slot.valid = true;
        slot.start = start;
        std::memcpy(slot.text, out, kDateLength);
        slot.text[17] = '0';
        slot.text[18] = '0';
    }
}

namespace {

// The CSV name is stored because it can't be built from the other by adding a prefix, as code 64
// shows.
struct Direction {
    std::uint8_t code;
    std::string_view name;
    std::string_view csv_name;
};

constexpr std::array<Direction, 7> kDirections{{
    {1, "INTERNET_TO_INTERNAL", "FLOW_INTERNET_TO_INTERNAL"},
    {2, "INTERNAL_TO_INTERNET", "FLOW_INTERNAL_TO_INTERNET"},
    {4, "INTERNET_TO_INTERNET", "FLOW_INTERNET_TO_INTERNET"},
    {8, "INTERNAL_TO_INTERNAL", "FLOW_INTERNAL_TO_INTERNAL"},
    {16, "INTERNAL_TO_UNKNOWN", "FLOW_INTERNAL_TO_UNKNOWN"},
    {32, "INTERNET_TO_UNKNOWN", "FLOW_INTERNET_TO_UNKNOWN"},
    {64, "HOST_INTERNAL", "FLOW_UNKNOWN_DIRECTION"},
}};

// Indexed by code; 15 has no category.
constexpr std::array<std::string_view, 19> kCategories{
    "UNCLASSIFIED",      "VPN",          "MAIL",           "WEB",
    "MANAGEMENT",        "DATA STORAGE", "AUTHENTICATION", "NETWORK OPERATION",
    "SYSTEMS OPERATION", "P2P",          "VOICE/VIDEO",    "PRINTING",
    "NETWORK TUNNEL",    "DATABASE",     "SOCIAL",         "UNCLASSIFIED",
    "UNWANTED",          "TRADING",      "AUTOMATION",
};

}  // namespace

// Null gives no value, while an unlisted code gives a name. Codes are compared whole and not bit
// by bit, so 3 matches neither 1 nor 2.
std::optional<std::string_view> GetDirectionString(const FlowRecord* record) {
    if (record == nullptr) {
        return std::nullopt;
    }
    for (const Direction& direction : kDirections) {
        if (direction.code == record->IP_FLOW_DIRECTION) {
            return direction.name;
        }
    }
    return "UNKNOWN_DIRECTION";
}

std::string_view CsvDirectionName(std::uint8_t code) {
    for (const Direction& direction : kDirections) {
        if (direction.code == code) {
            return direction.csv_name;
        }
    }
    return "FLOW_UNKNOWN_DIRECTION";
}

// The caller's limit can hide later categories: code 17 is TRADING with a limit of 18 but
// UNCLASSIFIED with 16. The size test guards the table when the limit exceeds it.
std::string_view CategoryName(std::uint8_t code, std::uint8_t highest_known) {
    return code <= highest_known && code < kCategories.size() ? kCategories[code] : "UNCLASSIFIED";
}

// The text ends in a newline, so whatever a caller prints next starts on a new line.
std::string FixedFormatTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    std::array<char, 64> text{};
    const std::size_t length =
        std::strftime(text.data(), text.size(), "%a %b %e %H:%M:%S %Y\n", &tm);
    return {text.data(), length};
}

std::time_t CurrentTime() {
    return std::time(nullptr);
}

}  // namespace ovftools
