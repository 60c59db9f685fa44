// Runs the three tools on one arbitrary byte string taken as a flow data
// file, and checks what must hold for any input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ovftools::fuzz {

// A description of the first broken promise, or nullopt.
std::optional<std::string> CheckFlowFile(std::span<const std::uint8_t> data);

}  // namespace ovftools::fuzz
