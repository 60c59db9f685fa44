// A row of cells packed into one small block of memory.
//
// A refresh with full host caches fills lists of 100,000 rows each, about two
// million rows in all. Held as cells (32 bytes each, a text's characters in a
// block of their own) they took about 450 bytes and three blocks of fresh
// memory per row, and taking that memory made the rows slower to build than
// the server sent the records. Packed, a row is one block of about a quarter
// of that size; a cell is unpacked when a view shows it or a caller asks.
#pragma once

#include <orvaneui/cell.h>

#include <cstddef>
#include <memory>

namespace orvaneui {

class PackedRow {
  public:
    PackedRow() = default;
    explicit PackedRow(const Row& row);

    // The number of cells packed.
    std::size_t Size() const;
    // Cell `column`; empty past the last cell.
    Cell At(std::size_t column) const;
    // The first `columns` cells, empty ones added where the row is shorter.
    Row Unpack(std::size_t columns) const;

    // Rows with equal cells.
    friend bool operator==(const PackedRow& a, const PackedRow& b) {
        return a.Unpack(a.Size()) == b.Unpack(b.Size());
    }

  private:
    // The cell count, then each cell: a tag and its value (see packed_row.cpp).
    std::unique_ptr<unsigned char[]> bytes_;
};

}  // namespace orvaneui
