// A result table: named columns and rows of cell texts, and its CSV form.
#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace digestgen {

using Row = std::vector<std::string>;

struct Table {
    std::vector<std::string> columns;
    std::vector<Row> rows;

    // Index of a column by name; columns.size() when there is none.
    std::size_t ColumnIndex(std::string_view name) const;
};

// Writes CSV rows as they come: comma-separated, fields quoted only when they hold a comma,
// a quote or a line break, embedded quotes doubled, lines ended by "\n". Throws
// std::runtime_error when the file cannot be written.
class CsvWriter {
  public:
    explicit CsvWriter(const std::filesystem::path& path);
    void WriteRow(std::span<const std::string> fields);
    void Close();

  private:
    std::filesystem::path path_;
    std::ofstream out_;
    std::string line_;
};

void WriteCsv(const std::filesystem::path& path, const Table& table);

// Whole text file, replacing any earlier one; throws std::runtime_error on failure.
void WriteTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace digestgen
