// Running the tools in-process and comparing against golden files.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovftools::testing {

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

using RunFunction =
    std::function<int(std::span<const std::string_view>, std::ostream&, std::ostream&)>;

RunResult RunTool(const RunFunction& run, const std::vector<std::string>& args);
RunResult RunJsonTool(const std::vector<std::string>& args);  // with a fixed clock
RunResult RunCsvTool(const std::vector<std::string>& args);
RunResult RunTimespanTool(const std::vector<std::string>& args);

// The fixed clock of RunJsonTool, and its text.
inline constexpr long kFixedNow = 1615107903;
inline constexpr std::string_view kFixedNowText = "Sun Mar  7 09:05:03 2021\n";

// Compares with tests/golden/<name>; OVFTOOLS_UPDATE_GOLDEN=1 rewrites the
// file instead (review the change with git diff).
void ExpectGolden(const std::string& name, const std::string& actual);

// Replaces every "{key}" of `text` by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace ovftools::testing
