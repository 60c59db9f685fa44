// Text tables in the grid style that the console programs print.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvanenet {

// One cell; nullopt prints as an empty cell.
using GridCell = std::optional<std::string>;
using GridRow = std::vector<GridCell>;

// The whole table, rule lines included, each line ending in "\n".
std::string FormatGridTable(std::span<const std::string> headers, std::span<const GridRow> rows);

}  // namespace orvanenet
