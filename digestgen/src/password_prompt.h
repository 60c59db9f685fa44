#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace digestgen {

// Reads one line from the terminal with echo off; nullopt without a terminal.
std::optional<std::string> PromptWithoutEcho(std::string_view prompt);

}  // namespace digestgen
