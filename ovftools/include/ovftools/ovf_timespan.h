// ovf-timespan: the time span a flow data file covers and its flow rate.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace ovftools {

// args: program name and the data file. Returns the exit status.
int RunTimespan(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace ovftools
