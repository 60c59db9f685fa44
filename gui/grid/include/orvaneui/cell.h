// Plain cell values shared by the client's lists and its data grid.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvaneui {

// A value as the views hold it: nothing, a whole number, a fraction, a text or a
// point in time. The views never reformat what they are given.
using Cell = std::variant<std::monostate, std::int64_t, double, QString, QDateTime>;
using Row = std::vector<Cell>;

// The text a cell shows: numbers in decimal (a fraction in its shortest exact form,
// "2.0" when integral), a date as dd/MM/yyyy HH:mm:ss.
QString CellText(const Cell& cell);

// Total order used for sorting: nothing, then numbers (whole and fractional compared
// by value, NaN first), then dates, then texts (by UTF-16 code units).
std::weak_ordering CompareCells(const Cell& a, const Cell& b);

// Whether the cell holds a whole number or a fraction.
bool IsNumber(const Cell& cell);
// The numeric value of a number cell, nullopt for anything else.
std::optional<double> NumberValue(const Cell& cell);

// Reads "%d/%m/%Y %H:%M:%S" (two-digit day, month, hour, minute, second, four-digit
// year) as local time. nullopt for any other form or an impossible date.
std::optional<QDateTime> ParseDateTime(QStringView text);

}  // namespace orvaneui
