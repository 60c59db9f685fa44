// The reporter's run: settings, report directory, ClickHouse, the sections, the index page and
// the PDF, in that order.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf.h"
#include "sections.h"
#include "settings.h"

namespace digestgen {

struct RunContext {
    std::filesystem::path working_dir;  // where "flowreports.ini" is read and written
    std::ostream& out;
    PasswordPrompt prompt;
    PdfTools pdf;
    // The moment the window ends; nullopt: the time of the run.
    std::optional<std::chrono::system_clock::time_point> now;
};

struct TimeWindow {
    std::string from, to;  // as ClickHouse reads date-times, local time
    std::string text;      // " FROM: " + from + " TO: " + to, shown on every page
};

TimeWindow MakeTimeWindow(std::chrono::system_clock::time_point now, long days);

// The index page body after the texts: the two lists of section links.
std::string IndexLinks(std::span<const SectionLink> infrastructure,
                       std::span<const SectionLink> security);

// The whole run; the exit status.
int RunDigestgen(std::span<const std::string_view> args, const RunContext& context);

}  // namespace digestgen
