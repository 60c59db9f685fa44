#include <orvanenet/grid_table.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace orvanenet {
namespace {

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Server texts are UTF-8: a column's width counts characters, not bytes.
std::size_t DisplayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A whole or decimal number, optionally signed, with an optional exponent.
bool IsNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent_start = i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
        }
        if (i == exponent_start) {
            return false;
        }
    }
    return i == text.size();
}

// Length of the part from the decimal point on (0 for whole numbers).
std::size_t FractionLength(std::string_view number) {
    const auto point = number.find('.');
    if (point == std::string_view::npos) {
        return 0;
    }
    return number.size() - point;
}

struct Column {
    std::string_view header;
    bool numeric = false;
    std::size_t fraction = 0;  // longest fraction part in a numeric column
    std::size_t width = 0;
};

std::string_view CellText(const GridRow& row, std::size_t c) {
    return c < row.size() && row[c] ? Trim(*row[c]) : std::string_view{};
}

bool IsAbsent(const GridRow& row, std::size_t c) {
    return c >= row.size() || !row[c];
}

// Spaces a numeric cell gets on its right so that the decimal points line up.
std::size_t FractionPadding(const Column& column, std::string_view text) {
    return column.numeric && !text.empty() ? column.fraction - FractionLength(text) : 0;
}

Column MeasureColumn(std::string_view header, std::span<const GridRow> rows, std::size_t c) {
    Column column{header};
    bool any_number = false;
    bool all_numbers = true;
    for (const auto& row : rows) {
        if (IsAbsent(row, c)) {
            continue;
        }
        const auto text = CellText(row, c);
        if (IsNumber(text)) {
            any_number = true;
            column.fraction = std::max(column.fraction, FractionLength(text));
        } else {
            all_numbers = false;
        }
    }
    column.numeric = any_number && all_numbers;
    column.width = DisplayWidth(header) + 2;
    for (const auto& row : rows) {
        const auto text = CellText(row, c);
        column.width = std::max(column.width, DisplayWidth(text) + FractionPadding(column, text));
    }
    return column;
}

void AppendRule(std::string& out, const std::vector<Column>& columns, char fill) {
    out += '+';
    for (const auto& column : columns) {
        out.append(column.width + 2, fill);
        out += '+';
    }
    out += '\n';
}

void AppendCell(std::string& out, const Column& column, std::string_view text,
                std::size_t right_padding) {
    const std::size_t padding = column.width - DisplayWidth(text) - right_padding;
    out += ' ';
    if (column.numeric) {
        out.append(padding, ' ');
        out += text;
        out.append(right_padding, ' ');
    } else {
        out += text;
        out.append(padding, ' ');
    }
    out += " |";
}

}  // namespace

std::string FormatGridTable(std::span<const std::string> headers, std::span<const GridRow> rows) {
    std::size_t column_count = headers.size();
    for (const auto& row : rows) {
        column_count = std::max(column_count, row.size());
    }
    if (column_count == 0) {
        return {};
    }

    std::vector<Column> columns;
    columns.reserve(column_count);
    for (std::size_t c = 0; c < column_count; ++c) {
        columns.push_back(MeasureColumn(
            c < headers.size() ? std::string_view(headers[c]) : std::string_view{}, rows, c));
    }

    // Every line is as long as a rule line, more only where text is not ASCII.
    std::size_t line_length = 2;
    for (const auto& column : columns) {
        line_length += column.width + 3;
    }
    std::string out;
    out.reserve(line_length * (2 * rows.size() + 4));
    AppendRule(out, columns, '-');
    out += '|';
    for (const auto& column : columns) {
        AppendCell(out, column, column.header, 0);
    }
    out += '\n';
    AppendRule(out, columns, '=');
    for (const auto& row : rows) {
        out += '|';
        for (std::size_t c = 0; c < column_count; ++c) {
            const auto text = CellText(row, c);
            AppendCell(out, columns[c], text, FractionPadding(columns[c], text));
        }
        out += '\n';
        AppendRule(out, columns, '-');
    }
    if (rows.empty()) {
        AppendRule(out, columns, '-');
    }
    return out;
}

}  // namespace orvanenet
