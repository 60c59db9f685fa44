/*
 * Turns numbers into text for people, either with commas between the thousands or as a size in
 * steps of 1024. The size functions form a chain: text is parsed and passed on as an integer or a
 * double, and the integer form prints small values itself and leaves the rest to the double form.
 * The functions share no state.
 */
#include <orvanenet/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvanenet {
namespace {

// A comma follows a digit when the count of digits still to come is a multiple of three, so
// "1234567" becomes "1,234,567". The input must be bare digits: a sign would be counted as one and
// "-123" would become "-,123".
std::string GroupThousands(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[i];
        const std::size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0) {
            out += ',';
        }
    }
    return out;
}

// Room for any finite double in fixed notation with one decimal or its
// shortest fraction: up to 309 integer digits, or "0." and 324 decimals.
constexpr std::size_t kFixedTextSize = 400;

std::string Fixed(double v, int decimals) {
    std::array<char, kFixedTextSize> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.*f", decimals, v);
    // snprintf returns the length it wanted, or a negative number on failure, so the result is
    // clamped to what the buffer really holds.
    return std::string(buf.data(),
                       std::min(static_cast<std::size_t>(std::max(n, 0)), buf.size() - 1));
}

std::string OneDecimal(double v) {
    return Fixed(v, 1);
}

}  // namespace

std::string comma_format(std::int64_t b) {
    // The magnitude of INT64_MIN does not fit in int64: format it unsigned.
    const bool negative = b < 0;
    // For -5 the cast gives 2^64 - 5, its complement is 4, and adding 1 gives 5; INT64_MIN comes
    // out as 2^63.
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(b) + 1 : static_cast<std::uint64_t>(b);
    std::string out = negative ? "-" : "";
    out += GroupThousands(std::to_string(magnitude));
    return out;
}

std::string comma_format(double b) {
    if (!std::isfinite(b)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", b);
        return buf;
    }
    // Shortest text that reads back as the same value.
    std::array<char, kFixedTextSize> buf{};
    // The fixed form has no exponent, so the text is digits with at most one point and can be
    // split there: 1234567.25 ends as "1,234,567.25".
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), b, std::chars_format::fixed);
    std::string text(buf.data(), ec == std::errc() ? end : buf.data());
    std::string sign;
    if (!text.empty() && text.front() == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    std::string fraction;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        fraction = text.substr(dot);
        text.resize(dot);
    }
    return sign + GroupThousands(text) + fraction;
}

std::string size_format(double b) {
    static constexpr const char* kUnits[] = {"KBytes", "MBytes", "GBytes", "TBytes", "PBytes"};
    if (b < 1024.0) {
        const double whole = std::trunc(b);
        // The comparison also holds for negative zero: -0.5 truncates to -0.0, which would
        // otherwise print as "-0 bytes".
        return Fixed(whole == 0.0 ? 0.0 : whole, 0) + " bytes";
    }
    double scale = 1024.0;
    for (int i = 0; i < 5; ++i) {
        // 1536 stops at the first unit as "1.5 KBytes", while 1048576 is not below 1024 * 1024 and
        // moves on to "1.0 MBytes". The last unit takes whatever is left, so the loop returns by
        // its fifth pass.
        if (i == 4 || b < scale * 1024.0) {
            return OneDecimal(b / scale) + " " + kUnits[i];
        }
        scale *= 1024.0;
    }
    return {};
}

std::string size_format(std::int64_t b) {
    if (b < 1024) {
        return std::to_string(b) + " bytes";
    }
    return size_format(static_cast<double>(b));
}

std::string size_format_text(std::string_view b) {
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy. It
    // stops at the first character that does not fit, so "12abc" counts as 12.
    std::string text(b);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) {
        return size_format(std::int64_t{0});
    }
    // Converting a double outside the int64 range is undefined. The limit lies a little below
    // 2^63, so whatever passes it can be cast.
    if (std::fabs(value) >= 9.0e18) {
        return size_format(std::trunc(value));
    }
    return size_format(static_cast<std::int64_t>(std::trunc(value)));
}

}  // namespace orvanenet
