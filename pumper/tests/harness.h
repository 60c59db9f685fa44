// Runs the whole pump against a settings file and a spool directory of a test.
#pragma once

#include <sstream>
#include <string>

#include "brick_files.h"
#include "pump.h"

namespace pumper::testing {

struct PumpRun {
    int status = 0;
    std::string out;
    bool Says(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// Writes "pumper.ini" from the settings and runs the given number of passes.
inline PumpRun RunPumpOnce(const TempDir& work, const Settings& settings, std::size_t passes = 1) {
    if (WriteSettingsFile(work / "pumper.ini", settings)) {
        throw std::runtime_error("cannot write pumper.ini");
    }
    std::ostringstream out, err;
    RunContext context{.settingsFile = work / "pumper.ini", .out = out, .err = err};
    context.maxPasses = passes;
    context.pause = std::chrono::milliseconds{0};
    PumpRun run;
    run.status = RunPumper({}, context);
    run.out = out.str() + err.str();
    return run;
}

// A brick of the kind with the rows, old enough to be due.
inline void DueBrick(const std::filesystem::path& path, BrickKind kind,
                     const std::vector<std::vector<std::string>>& rows) {
    WriteFile(path, BrickText(kind, rows));
    Age(path, std::chrono::seconds{120});
}

}  // namespace pumper::testing
