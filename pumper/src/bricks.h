// Data bricks: the CSV files the Orvane server exports into the spool directory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"

namespace pumper {

// In the order the kind words are tried against a path.
enum class BrickKind { Notifications, Flows, DnsQueries, HttpRequests, Sockets, Processes };
inline constexpr std::size_t kBrickKindCount = 6;

enum class ValueKind { Integer, Real, DateTime, Text };

struct Column {
    std::string_view name;
    ValueKind kind;
    std::uint64_t maxValue = 0;  // integers: the largest value the store column holds
};

struct BrickLayout {
    BrickKind kind;
    std::string_view word;  // found anywhere in the path
    std::span<const Column> columns;
};

const BrickLayout& LayoutOf(BrickKind kind);
std::span<const BrickLayout> AllLayouts();

// The kind of the first kind word that the whole path (directory part included) contains.
std::optional<BrickKind> KindOfPath(std::string_view path);

// Index of a column of the kind by its brick name; the name must exist.
std::size_t ColumnIndex(BrickKind kind, std::string_view name);

// Cell conversions of the row readers. On success the value is the canonical text the stores
// take: integers without sign or leading zeros, reals in shortest round-trip form, date-times as
// "YYYY-MM-DD hh:mm:ss". On failure the reason.
bool ConvertCell(const Column& column, std::string_view cell, std::string& value, std::string& why);

enum class RowStatus { Row, End, Error };

// Reads a brick row by row: the header line must name the kind's columns in order (further
// columns may follow), every further line is converted column by column by position; extra
// columns are read past without being kept. Memory stays constant whatever the brick's size or
// the length of a line. The first line that fails ends the brick with an error.
class BrickReader {
  public:
    BrickReader(BrickKind kind, const std::filesystem::path& path);

    RowStatus Next();
    // The converted values of the last row, one per column of the kind.
    const std::vector<std::string>& Values() const { return values_; }
    const std::string& Error() const { return error_; }
    std::size_t RowsRead() const { return rows_; }
    // Every piece of the file as it is read.
    void Tap(std::function<void(std::string_view)> tap) { csv_.Tap(std::move(tap)); }

  private:
    RowStatus Fail(std::string why);
    std::string CheckHeader() const;

    const BrickLayout& layout_;
    CsvReader csv_;
    std::vector<std::string> values_;
    std::string error_;
    std::size_t rows_ = 0;
    bool headerSkipped_ = false;
};

// What the pump learns of a brick before any store sees it, reading it once.
struct BrickExamination {
    std::string digest;  // SHA-256 of the content, hexadecimal
    std::size_t rows = 0;
    std::string error;  // non-empty: the brick cannot be loaded as it stands
    bool interrupted = false;
};

// Reads the brick once; `stop` is asked now and then, and a true answer ends the reading.
BrickExamination ExamineBrick(BrickKind kind, const std::filesystem::path& path,
                              const std::function<bool()>& stop = {});

}  // namespace pumper
