// CSV files made from record lists by column tables: every field quoted,
// embedded quotes doubled, "," between fields, LF or CRLF line ends.
#pragma once

#include <orvanenet/records.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orcli {

enum class CellKind {
    Text,     // the field as received
    Whole,    // a whole number, in decimal
    Joined,   // the text field, "/" and the whole number `second` ("10.0.0.0/24")
    Literal,  // the column's `field` text itself
    TextOr,   // the text field, or `second` when it is empty
};

struct CsvColumn {
    std::string_view header;
    std::string_view field;
    CellKind kind = CellKind::Text;
    std::string_view second = {};
};

enum class LineEnd { LF, CRLF };

struct CsvTable {
    std::span<const CsvColumn> columns;
    LineEnd line_end;
    bool header_row = true;
    // Records whose whole-number field of this name is 0 are left out.
    std::string_view skip_when_zero = {};
};

// Turns records into rows of one table, reading the table's fields of each
// record in one pass.
class CsvWriter {
  public:
    explicit CsvWriter(const CsvTable& table);

    // The header row, when the table has one.
    void AppendHeader(std::string& out) const;
    // The record's row; the error of the first cell that cannot be read.
    std::optional<orvanenet::RecordError> AppendRow(const orvanenet::Record& record,
                                                    std::string& out);

  private:
    void EndLine(std::string& out) const;

    CsvTable table_;
    // Per column, the positions of its fields in the lookup (repeated fields read once).
    std::vector<std::size_t> first_, second_;
    std::size_t skip_ = 0;
    orvanenet::FieldLookup lookup_;
    std::vector<std::optional<simdjson::dom::element>> values_;
};

// The whole file: the header row and one row per record. An error when a
// record cannot be read.
orvanenet::Expected<std::string> CsvFile(const orvanenet::RecordList& records,
                                         const CsvTable& table);

// Appends `text` as one quoted field.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace orcli
