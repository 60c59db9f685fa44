/*
 * Turns CSV files of six kinds into checked rows of text values, and computes a file's digest as
 * it reads. A static table gives each kind its columns in file order, with value kinds and integer
 * limits, and drives both the header check and the conversions. BrickReader takes records from a
 * CsvReader, checks the header once and converts each row into a buffer that it reuses; the first
 * failure is kept and ends the reading. ExamineBrick runs such a reader over a whole file while a
 * tap feeds the bytes to SHA-256, so one pass gives both the row count and the digest.
 */
#include "bricks.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace pumper {
namespace {

using VK = ValueKind;
// Largest values of unsigned integer columns. ConvertInteger rejects anything above them, so an
// oversized number fails the row instead of being cut to fit.
constexpr std::uint64_t kU8 = 0xFF;
constexpr std::uint64_t kU16 = 0xFFFF;
constexpr std::uint64_t kU32 = 0xFFFFFFFF;
constexpr std::uint64_t kU64 = ~std::uint64_t{0};

// The order is that of the fields in the file, since BrickReader matches header and cells by
// position. Moving or inserting an entry changes which files are accepted.
constexpr Column kFlowColumns[] = {
    {"FLOWID", VK::Integer, kU64},
    {"IP_Version", VK::Integer, kU8},
    {"IP_SRC_FLOWEXPORTER", VK::Text},
    {"FLOW_DATE_RECEIVED", VK::DateTime},
    {"FLOWSEQUENCE", VK::Integer, kU64},
    {"IP_PROTOCOL", VK::Text},
    {"FLOW_START_DATE", VK::DateTime},
    {"FLOW_END_DATE", VK::DateTime},
    {"FLOW_BYTE_DELTA_COUNT", VK::Integer, kU64},
    {"FLOW_PACKET_DELTA_COUNT", VK::Integer, kU64},
    {"IP_CLASSOFSERVICE", VK::Integer, kU8},
    {"TCP_CONTROL_BITS", VK::Integer, kU8},
    {"IP_FLOW_DIRECTION", VK::Text},
    {"NPAR", VK::Text},
    {"CATEGORY", VK::Text},
    {"SRC_PORT", VK::Integer, kU16},
    {"DST_PORT", VK::Integer, kU16},
    {"SRC_ADDRESS", VK::Text},
    {"DST_ADDRESS", VK::Text},
    {"XINFO", VK::Text},
    {"RULE", VK::Text},
    {"SRC_ORGANIZATION", VK::Text},
    {"SRC_ISP_AS", VK::Text},
    {"SRC_COUNTRYCODE", VK::Text},
    {"SRC_REGION", VK::Text},
    {"SRC_REGION_NAME", VK::Text},
    {"SRC_CITY", VK::Text},
    {"SRC_POSTALCODE", VK::Text},
    {"SRC_LONGITUDE", VK::Real},
    {"SRC_LATITUDE", VK::Real},
    {"SRC_AREACODE", VK::Text},
    {"SRC_TIMEZONE", VK::Text},
    {"DST_ORGANIZATION", VK::Text},
    {"DST_ISP_AS", VK::Text},
    {"DST_COUNTRYCODE", VK::Text},
    {"DST_REGION", VK::Text},
    {"DST_REGION_NAME", VK::Text},
    {"DST_CITY", VK::Text},
    {"DST_POSTALCODE", VK::Text},
    {"DST_LONGITUDE", VK::Real},
    {"DST_LATITUDE", VK::Real},
    {"DST_AREACODE", VK::Text},
    {"DST_TIMEZONE", VK::Text},
    {"SRC_FQDN", VK::Text},
    {"DST_FQDN", VK::Text},
    {"USERNAME", VK::Text},
    {"RISK_INDEX", VK::Integer, kU16},
    {"NEXTHOP_ADDRESS", VK::Text},
    {"BGP_SRC_AS", VK::Text},
    {"BGP_DST_AS", VK::Text},
    {"VLAN_SRC", VK::Integer, kU32},
    {"VLAN_DST", VK::Integer, kU32},
    {"NBAR", VK::Text},
    {"FWD_STATUS", VK::Integer, kU8},
    {"SNMP_IN", VK::Integer, kU16},
    {"SNMP_OUT", VK::Integer, kU16},
    {"PLATFORM", VK::Text},
    {"PROCESS", VK::Text},
    {"PID", VK::Integer, kU32},
    {"COMMAND", VK::Text},
    {"DNS_QUERY", VK::Text},
    {"HTTP_URL", VK::Text},
    {"HTTP_CODE", VK::Integer, kU16},
    {"USER_AGENT", VK::Text},
    {"srcPrefix", VK::Text},
    {"dstPrefix", VK::Text},
    {"srcZone", VK::Text},
    {"dstZone", VK::Text},
    {"outOfMatrix", VK::Text},
    {"BidirectionalFlow", VK::Text},
    {"IN_PKTS", VK::Integer, kU64},
    {"OUT_PKTS", VK::Integer, kU64},
    {"IN_BYTES", VK::Integer, kU64},
    {"OUT_BYTES", VK::Integer, kU64},
};
static_assert(std::size(kFlowColumns) == 74);

constexpr Column kNotificationColumns[] = {
    {"EVENTID", VK::Integer, kU64}, {"TIMESTAMP", VK::DateTime}, {"LEVEL", VK::Text},
    {"CATEGORY", VK::Text},         {"SOURCE", VK::Text},        {"MESSAGE", VK::Text},
};

constexpr Column kDnsColumns[] = {
    {"DATE_RECEIVED", VK::DateTime}, {"HOSTNAME", VK::Text},       {"PLATFORM", VK::Text},
    {"SRC_ADDRESS", VK::Text},       {"SERVER_ADDRESS", VK::Text}, {"QUERY", VK::Text},
};

constexpr Column kHttpColumns[] = {
    {"DATE_RECEIVED", VK::DateTime}, {"HOSTNAME", VK::Text},       {"PLATFORM", VK::Text},
    {"SRC_ADDRESS", VK::Text},       {"SERVER_ADDRESS", VK::Text}, {"URL", VK::Text},
};

// Process identifiers and ports are Text here, so their content is not checked, unlike PID and
// SRC_PORT in the flow layout.
constexpr Column kSocketColumns[] = {
    {"DATE_RECEIVED", VK::DateTime}, {"HOSTNAME", VK::Text},      {"SOCKET_FAMILY", VK::Text},
    {"SOCKET_TYPE", VK::Text},       {"SOCKET_STATUS", VK::Text}, {"SOCKET_PID", VK::Text},
    {"LOCAL_ADDRESS", VK::Text},     {"LOCAL_PORT", VK::Text},    {"REMOTE_ADDRESS", VK::Text},
    {"REMOTE_PORT", VK::Text},       {"CMDLINE", VK::Text},       {"USERNAME", VK::Text},
};

constexpr Column kProcessColumns[] = {
    {"DATE_RECEIVED", VK::DateTime}, {"HOSTNAME", VK::Text},   {"PROCESS_NAME", VK::Text},
    {"PROCESS_PID", VK::Text},       {"PARENT_PID", VK::Text}, {"CMDLINE", VK::Text},
    {"WORKING_DIR", VK::Text},       {"EXECUTABLE", VK::Text}, {"CPU_PERCENT", VK::Text},
    {"USERNAME", VK::Text},
};

// Entries must stand in the order of BrickKind's values, because LayoutOf uses the value as an
// index; the assertion below checks only their number. KindOfPath also tries the words in this
// order.
constexpr BrickLayout kLayouts[] = {
    {BrickKind::Notifications, "notify", kNotificationColumns},
    {BrickKind::Flows, "flow", kFlowColumns},
    {BrickKind::DnsQueries, "dns", kDnsColumns},
    {BrickKind::HttpRequests, "http", kHttpColumns},
    {BrickKind::Sockets, "socket", kSocketColumns},
    {BrickKind::Processes, "process", kProcessColumns},
};
static_assert(std::size(kLayouts) == kBrickKindCount);

// Joins the pieces (plain appends, where chains of + trip a false warning of the compiler).
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

// Strips spaces and tabs only. The result is a view into the argument, empty if nothing else is
// there.
std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Writes the number back in plain decimal: ' +007 ' becomes '7', '-0' becomes '0', and a blank
// cell counts as '0'. '-5' is out of range, as is '300' in a column limited to kU8.
bool ConvertInteger(const Column& column, std::string_view cell, std::string& value,
                    std::string& why) {
    std::string_view digits = TrimBlanks(cell);
    if (digits.empty()) {
        value.assign(1, '0');
        return true;
    }
    bool negative = false;
    // from_chars accepts no plus sign, and no minus for an unsigned type, so the sign is taken off
    // by hand. A second sign then fails as an invalid literal.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Tested before the range: '12a' stops short of the end and is an invalid literal. Too many
    // digits still consume the whole cell, so such a number falls through to the range error.
    if (digits.empty() || end != digits.data() + digits.size() ||
        ec == std::errc::invalid_argument) {
        why = Join({"invalid literal for an integer: '", cell, "'"});
        return false;
    }
    if (ec == std::errc::result_out_of_range || number > column.maxValue ||
        (negative && number != 0)) {
        why = Join({"integer out of range: '", cell, "'"});
        return false;
    }
    // The largest 64-bit value has 20 digits; to_chars writes no terminator, so its end pointer
    // gives the length.
    char text[24];
    const auto written = std::to_chars(std::begin(text), std::end(text), number);
    value.assign(text, written.ptr);
    return true;
}

// Unlike an integer, a blank cell is an error here. from_chars ignores the locale, so the decimal
// separator is a point.
bool ConvertReal(std::string_view cell, std::string& value, std::string& why) {
    std::string_view text = TrimBlanks(cell);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also reads 'inf' and 'nan', which only the isfinite test turns away.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(number)) {
        why = Join({"could not convert to a real number: '", cell, "'"});
        return false;
    }
    char out[32];
    // Gives the shortest text that reads back as the same double, so '1.50' becomes '1.5'.
    const auto written = std::to_chars(std::begin(out), std::end(out), number);
    value.assign(out, written.ptr);
    return true;
}

// Reads 1 to maxDigits decimal digits.
bool TakeNumber(std::string_view& text, std::size_t maxDigits, int& number) {
    // Digits beyond maxDigits stay in text, where the caller's next step trips over them: a day of
    // '123' yields 12, and the expected slash meets '3'. With at most four digits asked for,
    // number cannot overflow.
    std::size_t n = 0;
    number = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') {
        number = number * 10 + (text[n] - '0');
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "%d/%m/%Y %H:%M:%S": day and month may have one digit, the year has four.
bool ConvertDateTime(std::string_view cell, std::string& value, std::string& why) {
    std::string_view text = cell;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool ok = TakeNumber(text, 2, day) && TakeChar(text, '/') && TakeNumber(text, 2, month) &&
              TakeChar(text, '/');
    // TakeNumber alone would accept a shorter year such as '24'. Comparing the remaining length
    // before and after demands exactly four digits.
    const std::size_t yearStart = text.size();
    ok = ok && TakeNumber(text, 4, year) && yearStart - text.size() == 4;
    ok = ok && TakeChar(text, ' ');
    // More spaces may follow the first one between date and time.
    while (ok && TakeChar(text, ' ')) {
    }
    ok = ok && TakeNumber(text, 2, hour) && TakeChar(text, ':') && TakeNumber(text, 2, minute) &&
         TakeChar(text, ':') && TakeNumber(text, 2, second) && text.empty();
    // The order matters: the short-circuit ensures that DaysInMonth sees only a month from 1 to
    // 12. Thus 29/02/2023 fails while 29/02/2024 passes.
    ok = ok && month >= 1 && month <= 12 && year >= 1 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 && second <= 59;
    if (!ok) {
        why = Join({"time data '", cell, "' does not match format '%d/%m/%Y %H:%M:%S'"});
        return false;
    }
    char out[64];
    // Day comes first in the input, year in the output: '5/3/2024 7:08:09' becomes '2024-03-05
    // 07:08:09'. The checks above bound each field, so the text is exactly 19 characters long.
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    value.assign(out, 19);
    return true;
}

}  // namespace

const BrickLayout& LayoutOf(BrickKind kind) {
    return kLayouts[static_cast<std::size_t>(kind)];
}

std::span<const BrickLayout> AllLayouts() {
    return kLayouts;
}

// The word may stand anywhere in the path, directories included, and the first match in table
// order wins: a path holding both 'flow' and 'dns' is taken as Flows.
std::optional<BrickKind> KindOfPath(std::string_view path) {
    for (const BrickLayout& layout : kLayouts) {
        if (path.find(layout.word) != std::string_view::npos) {
            return layout.kind;
        }
    }
    return std::nullopt;
}

// Callers name columns in code, so an unknown name is a programming error and throws instead of
// returning a marker.
std::size_t ColumnIndex(BrickKind kind, std::string_view name) {
    const auto columns = LayoutOf(kind).columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) {
            return i;
        }
    }
    throw std::logic_error("no column " + std::string(name));
}

// Sets value only when it returns true and why only when it returns false, so a caller can reuse
// both strings from cell to cell.
bool ConvertCell(const Column& column, std::string_view cell, std::string& value,
                 std::string& why) {
    switch (column.kind) {
        case ValueKind::Integer:
            return ConvertInteger(column, cell, value, why);
        case ValueKind::Real:
            return ConvertReal(cell, value, why);
        case ValueKind::DateTime:
            return ConvertDateTime(cell, value, why);
        case ValueKind::Text:
            value.assign(cell);
            return true;
    }
    // Reached only if kind holds none of the enumerators.
    return false;
}

// Members are initialised in the order of their declaration, so layout_ must be declared before
// csv_ and values_, which take their sizes from it.
BrickReader::BrickReader(BrickKind kind, const std::filesystem::path& path)
    : layout_(LayoutOf(kind)),
      csv_(path, layout_.columns.size()),
      values_(layout_.columns.size()) {}

std::string BrickReader::CheckHeader() const {
    const auto columns = layout_.columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Missing fields count as empty names, which match no column, so a short or blank first
        // line fails. Fields beyond the layout are not looked at.
        std::string_view name = i < csv_.FieldCount() ? std::string_view(csv_.Field(i)) : "";
        // The mark can only precede the first name of the file; left in place, it would make a
        // good header fail.
        if (i == 0 && name.starts_with("\xEF\xBB\xBF")) {
            name.remove_prefix(3);  // a byte-order mark
        }
        if (name != columns[i].name) {
            return Join({"line 1: the header does not name the columns of the kind: column ",
                         std::to_string(i + 1), " must be ", columns[i].name});
        }
    }
    return {};
}

// The text must not be empty, since Next takes an empty error_ to mean that nothing has failed.
RowStatus BrickReader::Fail(std::string why) {
    error_ = std::move(why);
    return RowStatus::Error;
}

// Delivers one row per call. After an Error, each further call returns Error again without
// touching the file, and the values are meant to be read only after Row.
RowStatus BrickReader::Next() {
    if (!error_.empty()) {
        return RowStatus::Error;
    }
    // Goes round again after the header and after each blank line, and leaves with the first
    // record that holds data.
    for (;;) {
        switch (csv_.Next()) {
            case CsvReader::Status::End:
                // If the input ends before any record, this is a normal end with zero rows; the
                // header is checked only once a record has come.
                return RowStatus::End;
            case CsvReader::Status::Error:
                return Fail(Join({"line ", std::to_string(csv_.Line()), ": ", csv_.Error()}));
            case CsvReader::Status::Record:
                // Leaves only the switch; the break further down leaves the loop.
                break;
        }
        if (headerSkipped_) {
            if (csv_.FieldCount() == 0) {
                continue;  // a blank line holds no row
            }
            break;
        }
        if (auto why = CheckHeader(); !why.empty()) {
            return Fail(std::move(why));
        }
        headerSkipped_ = true;
    }
    const auto columns = layout_.columns;
    // A record with too many fields passes, and its surplus is ignored.
    if (csv_.FieldCount() < columns.size()) {
        return Fail(
            Join({"line ", std::to_string(csv_.Line()), ": ", std::to_string(csv_.FieldCount()),
                  " columns, ", std::to_string(columns.size()), " needed"}));
    }
    std::string why;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Overwrites the previous row in place. If a cell fails, values_ holds a mix of this row
        // and the last one.
        if (!ConvertCell(columns[i], csv_.Field(i), values_[i], why)) {
            return Fail(Join(
                {"line ", std::to_string(csv_.Line()), ", column ", columns[i].name, ": ", why}));
        }
    }
    // Counts only rows whose cells were all converted; the header and blank lines are left out.
    ++rows_;
    return RowStatus::Row;
}

// Fills digest and rows only if the whole file was read without fault. Otherwise error or
// interrupted says why they are missing.
BrickExamination ExamineBrick(BrickKind kind, const std::filesystem::path& path,
                              const std::function<bool()>& stop) {
    BrickExamination result;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
        result.error = "cannot compute a digest";
        return result;
    }
    BrickReader reader(kind, path);
    // Has to be set before the first Next, or the digest would miss what was already read. The tap
    // holds sha by reference, so sha is declared before the reader.
    reader.Tap([&sha](std::string_view piece) {
        EVP_DigestUpdate(sha.get(), piece.data(), piece.size());
    });
    RowStatus status;
    while ((status = reader.Next()) == RowStatus::Row) {
        // Asks only every 65536 rows to keep the check cheap: a file of 200000 rows asks three
        // times. stop may be empty, and calling an empty function would throw, hence the test
        // first.
        if (stop && reader.RowsRead() % 65536 == 0 && stop()) {
            result.interrupted = true;
            return result;
        }
    }
    if (status == RowStatus::Error) {
        result.error = reader.Error();
        return result;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    // Receives the digest's real size, 32 bytes for SHA-256, so the hexadecimal text has 64
    // characters.
    unsigned int length = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xA3 gives 'a3'.
        result.digest += kHex[digest[i] >> 4];
        result.digest += kHex[digest[i] & 15];
    }
    result.rows = reader.RowsRead();
    return result;
}

}  // namespace pumper
