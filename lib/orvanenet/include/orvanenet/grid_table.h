// Text tables in the grid style that the console programs print.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanenet {

// One cell; nullopt prints as an empty cell.
using GridCell = std::optional<std::string>;
using GridRow = std::vector<GridCell>;

// A table built row by row, for tables of hundreds of thousands of rows: the
// cells are kept back to back in one block of text and the columns are
// measured as the rows arrive, so writing needs no second copy of the table.
class GridTable {
  public:
    explicit GridTable(std::span<const std::string> headers);

    // A row is its cells in column order, then EndRow().
    void AddCell(std::string_view text);
    void AddAbsentCell();
    void EndRow();
    void AddRow(std::span<const GridCell> row);

    std::size_t RowCount() const { return row_count_; }

    // The rows added after a mark can be dropped again, with their effect on
    // the column widths.
    class Mark;
    Mark Save() const;
    void DropSince(const Mark& mark);

    // The whole table, rule lines included, each line ending in "\n", handed
    // to `write` in pieces of about a megabyte.
    void Write(const std::function<void(std::string_view)>& write) const;
    std::string Format() const;

  private:
    struct Column {
        std::string header;
        bool any_number = false;
        bool all_numbers = true;
        std::size_t fraction = 0;       // longest fraction part of the numbers
        std::size_t widest = 0;         // widest cell
        std::size_t widest_before = 0;  // widest number without its fraction part
    };

  public:
    struct Layout {
        bool numeric = false;
        std::size_t fraction = 0;
        std::size_t width = 0;
    };

  private:
    Column& ColumnAt(std::size_t c);
    std::vector<Layout> Measure() const;

    std::vector<Column> columns_;
    std::string cells_;  // per cell: a length (LEB128, 0 = absent, n + 1 = n bytes), the text
    struct RowWidth {
        std::size_t first_row;
        std::size_t cells;  // cells stored per row from first_row on
    };
    std::vector<RowWidth> row_widths_;
    std::size_t row_count_ = 0;
    std::size_t cell_in_row_ = 0;
};

class GridTable::Mark {
    friend class GridTable;
    std::vector<Column> columns_;
    std::size_t cells_ = 0;
    std::size_t row_widths_ = 0;
    std::size_t row_count_ = 0;
};

// The whole table, rule lines included, each line ending in "\n".
std::string FormatGridTable(std::span<const std::string> headers, std::span<const GridRow> rows);

}  // namespace orvanenet
