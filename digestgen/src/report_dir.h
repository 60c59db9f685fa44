// The report directory: emptied at every run, so it is checked first. Only a directory that
// holds nothing, or nothing but an earlier report of this program, is ever emptied.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace digestgen {

// Left in every report directory, so that a later run knows it may empty it.
inline constexpr std::string_view kReportMarker = ".digestgen-report";

// Why the directory must not be emptied; nullopt when it may.
std::optional<std::string> RefusalReason(const std::filesystem::path& dir);

enum class PrepareResult { Ready, Refused, CannotCreate };

// Checks, empties and recreates the directory with its "csvdata" subdirectory and the marker,
// writing the messages of each outcome.
PrepareResult PrepareReportDirectory(const std::filesystem::path& dir, std::string_view shown,
                                     std::ostream& out);

}  // namespace digestgen
