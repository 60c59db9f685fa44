/*
 * Holds the rules the grid uses for a cell: how it reads as text, how two cells compare, and how
 * date text becomes a date. The functions branch on the variant's index (0 empty, 1 whole number,
 * 2 fraction, 3 text, 4 date), so reordering Cell's alternatives breaks the switches here.
 * CellText writes dates in the same day-first layout that ParseDateTime reads.
 */
#include "orvaneui/cell.h"

#include <charconv>
#include <cmath>

namespace orvaneui {

namespace {

QString FractionText(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, ec == std::errc{} ? end - buffer : 0);
    // Integral fractions keep a visible fraction so they do not read as whole numbers.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");
    }
    return text;
}

// 0 nothing, 1 number, 2 date, 3 text.
int KindRank(const Cell& cell) {
    switch (cell.index()) {
        case 0:
            return 0;
        case 1:
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return 3;
    }
}

// Both cells must be numbers, which CompareCells ensures by rank. Two whole numbers compare as
// integers because a double can't tell neighbours apart above 2^53.
std::weak_ordering CompareNumbers(const Cell& a, const Cell& b) {
    if (a.index() == 1 && b.index() == 1) {
        return std::get<std::int64_t>(a) <=> std::get<std::int64_t>(b);
    }
    const double x = *NumberValue(a);
    const double y = *NumberValue(b);
    const bool x_nan = std::isnan(x);
    const bool y_nan = std::isnan(y);
    if (x_nan || y_nan) {
        return y_nan <=> x_nan;  // NaN sorts first, NaNs are equivalent
    }
    if (x < y) {
        return std::weak_ordering::less;
    }
    return x > y ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Returns -1 unless both characters are ASCII digits; isDigit alone would also accept digits of
// other scripts. The text must reach at least to at + 1.
int TwoDigits(QStringView text, qsizetype at) {
    const QChar a = text[at];
    const QChar b = text[at + 1];
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9') {
        return -1;
    }
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

}  // namespace

QString CellText(const Cell& cell) {
    switch (cell.index()) {
        case 1:
            return QString::number(std::get<std::int64_t>(cell));
        case 2:
            return FractionText(std::get<double>(cell));
        case 3:
            return std::get<QString>(cell);
        case 4:
            return std::get<QDateTime>(cell).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        default:
            return {};
    }
}

bool IsNumber(const Cell& cell) {
    return cell.index() == 1 || cell.index() == 2;
}

std::optional<double> NumberValue(const Cell& cell) {
    if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
        return static_cast<double>(*whole);
    }
    if (const auto* fraction = std::get_if<double>(&cell)) {
        return *fraction;
    }
    return std::nullopt;
}

std::weak_ordering CompareCells(const Cell& a, const Cell& b) {
    const int ka = KindRank(a);
    const int kb = KindRank(b);
    // Past this test both cells have the same rank, so the std::get calls below match what the
    // cells hold.
    if (ka != kb) {
        return ka <=> kb;
    }
    switch (ka) {
        case 1:
            return CompareNumbers(a, b);
        case 2:
            // Compares instants, so 12:00 UTC equals 13:00 at an offset of one hour.
            return std::get<QDateTime>(a).toMSecsSinceEpoch() <=>
                   std::get<QDateTime>(b).toMSecsSinceEpoch();
        case 3:
            return QString::compare(std::get<QString>(a), std::get<QString>(b)) <=> 0;
        default:
            return std::weak_ordering::equivalent;
    }
}

std::optional<QDateTime> ParseDateTime(QStringView text) {
    // dd/mm/yyyy HH:MM:SS
    if (text.size() != 19 || text[2] != u'/' || text[5] != u'/' || text[10] != u' ' ||
        text[13] != u':' || text[16] != u':') {
        return std::nullopt;
    }
    const int day = TwoDigits(text, 0);
    const int month = TwoDigits(text, 3);
    const int century = TwoDigits(text, 6);
    const int year_in_century = TwoDigits(text, 8);
    const int hour = TwoDigits(text, 11);
    const int minute = TwoDigits(text, 14);
    const int second = TwoDigits(text, 17);
    if (day < 0 || month < 0 || century < 0 || year_in_century < 0 || hour < 0 || minute < 0 ||
        second < 0) {
        return std::nullopt;
    }
    // Ranges are left to Qt: 31/02/2024 gives an invalid date and hour 24 an invalid time.
    const QDate date(century * 100 + year_in_century, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // Without a time zone argument the result is in local time.
    return QDateTime(date, time);
}

}  // namespace orvaneui
