// File generators: flow data files and data bricks from the synthetic network, laid out
// byte for byte as the server writes them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network.h"

namespace orvane::sim {

enum class FlowFileFormat : std::uint8_t { kDemo = 3, kCompact = 4, kAnalytic = 5, kFull = 6 };

std::size_t RecordSize(FlowFileFormat format);
std::optional<FlowFileFormat> FlowFileFormatNamed(std::string_view name);

// Edge values a generated file can carry, one record each, at the start of the file.
enum class FlowEdge { kQuotes, kTimeZero, kTimeHigh, kFlowIdHigh };
std::optional<FlowEdge> FlowEdgeNamed(std::string_view name);

// Codes of the file format.
std::uint8_t FileCategoryCode(int category);    // category index -> CATEGORY code
std::uint8_t FileDirectionCode(int direction);  // direction index -> IP_FLOW_DIRECTION bit

// One record of the layout for flow `index` of the network.
std::string FlowFileRecord(const Network& network, FlowFileFormat format, std::size_t index,
                           std::optional<FlowEdge> edge = std::nullopt);

enum class BrickKind { kFlow, kNotify, kDns, kHttp, kSocket, kProcess };
enum class BadRow { kDate, kReal, kShort };

std::optional<BrickKind> BrickKindNamed(std::string_view word);
std::string_view BrickWord(BrickKind kind);
std::optional<BadRow> BadRowNamed(std::string_view name);

// Header line plus `rows` records; each bad row kind replaces one record in the middle.
// Fails (empty) for a bad row the kind cannot have (a real cell in a brick without one).
std::optional<std::string> Brick(const Network& network, BrickKind kind, std::size_t rows,
                                 std::span<const BadRow> bad_rows);

// "07/03/2021 09:05:03" (UTC), the date-time form of the bricks.
std::string BrickTime(std::int64_t epoch_seconds);

bool IsGeneratorCommand(std::string_view command);

// `args` starts with the sub-command ("gen-flowfile", "gen-brick"); returns the exit status.
int RunGenerator(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace orvane::sim
