// File generators: flow data files and data bricks from the synthetic network.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace orvane::sim {

bool IsGeneratorCommand(std::string_view command);

// `args` starts with the sub-command ("gen-flowfile", "gen-brick"); returns the exit status.
int RunGenerator(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace orvane::sim
