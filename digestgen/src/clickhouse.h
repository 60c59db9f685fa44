// Queries to ClickHouse over its HTTP interface. Results arrive as tab-separated rows with a
// header of column names and are handed over row by row as they are read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

namespace digestgen {

class ClickHouse {
  public:
    ClickHouse(std::string host, int port, std::string user, std::string password);

    // Asks the server whether it answers; the reason when it does not.
    std::optional<std::string> Ping() const;

    using HeaderSink = std::function<void(const std::vector<std::string>& columns)>;
    using RowSink = std::function<void(const Row& row)>;

    // Runs one SELECT (without a FORMAT clause); the header once, then every row. The reason
    // on failure, an error that the server reports after the rows began included.
    std::optional<std::string> Select(std::string_view sql, const HeaderSink& header,
                                      const RowSink& row) const;

    // The whole result in memory, for small results.
    std::optional<std::string> SelectTable(std::string_view sql, Table& table) const;

  private:
    std::string base_url_;
    std::string user_, password_;
};

// Splits one line of tab-separated output into unescaped fields.
void SplitTsvLine(std::string_view line, Row& fields);

}  // namespace digestgen
