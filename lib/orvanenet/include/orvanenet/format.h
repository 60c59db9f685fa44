// Number formatting shared by the library's callers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanenet {

// "1,000,000"; a leading "-" for negatives; fractions keep their shortest
// exact decimal form ("1,000.5").
std::string comma_format(std::int64_t b);
std::string comma_format(double b);

// Binary units with one decimal: "1023 bytes", "1.0 KBytes" ... "PBytes".
std::string size_format(double b);
std::string size_format(std::int64_t b);

// The reporter's variant: accepts a decimal text or a number, drops any
// fraction first. Text that is not a number formats as 0.
std::string size_format_text(std::string_view b);

}  // namespace orvanenet
