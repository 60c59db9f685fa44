/*
 * Lets tests call the tools as functions: each wrapper hands its entry point to RunTool, which
 * collects status and both streams as strings. Two further helpers compare text with golden files
 * and fill in message templates.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "flow_file_writer.h"
#include "ovftools/ovf_csv.h"
#include "ovftools/ovf_json.h"
#include "ovftools/ovf_timespan.h"

namespace ovftools::testing {

namespace {
// The expected texts are in UTC, however the binary is started.
const bool kInUtc = [] {
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the new TZ at once; this runs during static initialisation,
    // before main starts the tests.
    tzset();
    return true;
}();
}  // namespace

RunResult RunTool(const RunFunction& run, const std::vector<std::string>& args) {
    // The views point into args, which outlives the call to run.
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(views, out, err);
    return {status, out.str(), err.str()};
}

RunResult RunJsonTool(const std::vector<std::string>& args) {
    return RunTool(
        [](std::span<const std::string_view> a, std::ostream& out, std::ostream& err) {
            return RunJson(a, out, err, [] { return std::time_t{kFixedNow}; });
        },
        args);
}

RunResult RunCsvTool(const std::vector<std::string>& args) {
    return RunTool(RunCsv, args);
}
RunResult RunTimespanTool(const std::vector<std::string>& args) {
    return RunTool(RunTimespan, args);
}

void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = std::filesystem::path(OVFTOOLS_TEST_DIR) / "golden" / name;
    if (const char* update = std::getenv("OVFTOOLS_UPDATE_GOLDEN");
        update && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        WriteBytes(path, actual);
        return;
    }
    // Leaves only this function when it fails; the calling test goes on.
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing; set OVFTOOLS_UPDATE_GOLDEN=1";
    EXPECT_EQ(ReadBytes(path), actual) << "differs from " << path;
}

std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string placeholder = "{" + key + "}";
        // The search resumes behind the inserted value, so a value that contains its own
        // placeholder cannot loop for ever. Keys are handled in order, so a later key is also
        // replaced inside values inserted earlier.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

}  // namespace ovftools::testing
