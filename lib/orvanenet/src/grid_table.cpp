/*
 * Builds a text table with ruled borders from cells that arrive one at a time. Cells are packed
 * into one string while each column gathers its widths and whether it holds only numbers; the
 * layout is worked out only when the table is written, since a late cell can still change it.
 * Cells go in from left to right and EndRow closes the row, which must happen before the table is
 * saved or written. Writing changes nothing, so it can be repeated or followed by more rows.
 */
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
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // as 1.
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
    // Digits on either side of the point are enough: "5." and ".5" are numbers, "." and "+" are
    // not.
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
    // The point itself and an exponent behind the fraction are included: "12.50" gives 3 and
    // "1.5e3" gives 4.
    return number.size() - point;
}

// Writes the number seven bits at a time, lowest first, with the high bit set while more bytes
// follow. Lengths below 128 take one byte; 300 becomes 0xAC 0x02.
void AppendLength(std::string& out, std::size_t n) {
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

// Reverses AppendLength and leaves pos on the byte after the length. Only a byte with a clear high
// bit ends the loop, so pos must stand at the start of a stored length.
std::size_t ReadLength(std::string_view in, std::size_t& pos) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[pos++]);
        n |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return n;
        }
    }
}

}  // namespace

GridTable::GridTable(std::span<const std::string> headers) {
    columns_.reserve(headers.size());
    for (const auto& header : headers) {
        columns_.push_back(Column{header});
    }
}

// A row longer than the headers widens the table here. Growth can move the columns, so the
// returned reference holds only until the next call that adds one.
GridTable::Column& GridTable::ColumnAt(std::size_t c) {
    if (c >= columns_.size()) {
        columns_.resize(c + 1);
    }
    return columns_[c];
}

void GridTable::AddCell(std::string_view text) {
    text = Trim(text);
    Column& column = ColumnAt(cell_in_row_++);
    if (IsNumber(text)) {
        column.any_number = true;
        const std::size_t fraction = FractionLength(text);
        column.fraction = std::max(column.fraction, fraction);
        // The widths before and after the point are tracked apart because their maxima may come
        // from different cells.
        column.widest_before = std::max(column.widest_before, DisplayWidth(text) - fraction);
    } else {
        column.all_numbers = false;
    }
    column.widest = std::max(column.widest, DisplayWidth(text));
    // The stored length is one more than the text's, which leaves 0 free for an absent cell: "abc"
    // is stored as 4 and three bytes, an empty text as 1 alone.
    AppendLength(cells_, text.size() + 1);
    cells_ += text;
}

// An absent cell leaves the column's statistics alone, so a column of numbers with gaps stays
// numeric; an empty text passed to AddCell would end that.
void GridTable::AddAbsentCell() {
    ColumnAt(cell_in_row_++);
    AppendLength(cells_, 0);
}

void GridTable::EndRow() {
    // Rows shorter than the table end early; the missing cells print empty.
    for (; cell_in_row_ < columns_.size(); ++cell_in_row_) {
        AppendLength(cells_, 0);
    }
    // One entry covers a run of rows with the same number of stored cells. If rows 0 and 1 have
    // three cells and row 2 has five, the entries are {0, 3} and {2, 5}.
    if (row_widths_.empty() || row_widths_.back().cells != columns_.size()) {
        row_widths_.push_back({row_count_, columns_.size()});
    }
    cell_in_row_ = 0;
    ++row_count_;
}

void GridTable::AddRow(std::span<const GridCell> row) {
    for (const auto& cell : row) {
        if (cell) {
            AddCell(*cell);
        } else {
            AddAbsentCell();
        }
    }
    EndRow();
}

// The columns are copied whole because a maximum or a cleared flag cannot be undone; cells and row
// widths are only appended to, so their sizes are enough. Take a mark between rows: DropSince
// restarts at the first cell of a row.
GridTable::Mark GridTable::Save() const {
    Mark mark;
    mark.columns_ = columns_;
    mark.cells_ = cells_.size();
    mark.row_widths_ = row_widths_.size();
    mark.row_count_ = row_count_;
    return mark;
}

// The mark must come from this table and lie on its present history. After going back to an
// earlier mark, a later one no longer matches the stored cells.
void GridTable::DropSince(const Mark& mark) {
    columns_ = mark.columns_;
    cells_.resize(mark.cells_);
    row_widths_.resize(mark.row_widths_);
    row_count_ = mark.row_count_;
    cell_in_row_ = 0;
}

std::vector<GridTable::Layout> GridTable::Measure() const {
    std::vector<Layout> layouts;
    layouts.reserve(columns_.size());
    for (const auto& column : columns_) {
        Layout layout;
        layout.numeric = column.any_number && column.all_numbers;
        layout.fraction = column.fraction;
        layout.width = DisplayWidth(column.header) + 2;
        // A numeric column can need more room than its widest cell: "100" and "1.25" line up on
        // the point only in 3 + 3 = 6 characters.
        layout.width = std::max(
            layout.width, layout.numeric ? column.widest_before + column.fraction : column.widest);
        layouts.push_back(layout);
    }
    return layouts;
}

void GridTable::Write(const std::function<void(std::string_view)>& write) const {
    const std::size_t column_count = columns_.size();
    // Without columns the callback is not called at all.
    if (column_count == 0) {
        return;
    }
    const std::vector<Layout> layouts = Measure();

    std::string rule;
    rule += '+';
    for (const auto& layout : layouts) {
        rule.append(layout.width + 2, '-');
        rule += '+';
    }
    rule += '\n';

    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string out;
    out.reserve(kPiece + 2 * rule.size());
    const auto cell = [&](const Layout& layout, std::string_view text, std::size_t right) {
        // Measure made the width at least as large as the text plus its right padding; without
        // that this unsigned subtraction would wrap around.
        const std::size_t padding = layout.width - DisplayWidth(text) - right;
        out += ' ';
        if (layout.numeric) {
            out.append(padding, ' ');
            out += text;
            out.append(right, ' ');
        } else {
            out += text;
            out.append(padding, ' ');
        }
        out += " |";
    };

    out += rule;
    out += '|';
    for (std::size_t c = 0; c < column_count; ++c) {
        cell(layouts[c], columns_[c].header, 0);
    }
    out += '\n';
    out += '+';
    for (const auto& layout : layouts) {
        out.append(layout.width + 2, '=');
        out += '+';
    }
    out += '\n';

    const std::string_view cells(cells_);
    std::size_t pos = 0;
    std::size_t segment = 0;
    for (std::size_t r = 0; r < row_count_; ++r) {
        // Rows are visited in the order they were stored, so both the segment and the read
        // position only move forward.
        while (segment + 1 < row_widths_.size() && row_widths_[segment + 1].first_row <= r) {
            ++segment;
        }
        // Rows added before a wider row arrived hold fewer cells.
        const std::size_t stored = row_widths_[segment].cells;
        out += '|';
        for (std::size_t c = 0; c < column_count; ++c) {
            std::string_view text;
            if (c < stored) {
                const std::size_t length = ReadLength(cells, pos);
                if (length > 0) {
                    text = cells.substr(pos, length - 1);
                    pos += length - 1;
                }
            }
            const Layout& layout = layouts[c];
            // Shorter fractions are filled up on the right so that the points line up. With a
            // longest fraction of ".25", the cell "100" gets 3 spaces after it and "1.25" none.
            cell(layout, text,
                 layout.numeric && !text.empty() ? layout.fraction - FractionLength(text) : 0);
        }
        out += '\n';
        out += rule;
        if (out.size() >= kPiece) {
            // The view points into the buffer that is cleared next, so the callback must use or
            // copy the piece before it returns.
            write(out);
            out.clear();
        }
    }
    // Each row brings the rule below it; with no rows the header still needs a closing one.
    if (row_count_ == 0) {
        out += rule;
    }
    // This piece is empty when the last row has just filled and flushed the buffer, so the
    // callback must accept an empty view.
    write(out);
}

std::string GridTable::Format() const {
    std::string text;
    Write([&](std::string_view piece) { text += piece; });
    return text;
}

std::string FormatGridTable(std::span<const std::string> headers, std::span<const GridRow> rows) {
    GridTable table(headers);
    for (const auto& row : rows) {
        table.AddRow(row);
    }
    return table.Format();
}

}  // namespace orvanenet
