// Names and times of the network snapshot archive.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace orcli {

// "orvane-netsnap-" day "-" month "-" year "_" hour "-" minute "-" second
// ".zip", numbers without leading zeros: "orvane-netsnap-5-3-2026_7-8-9.zip".
std::string DefaultSnapshotName(const std::tm& local);

// "05/03/2026 07:08:09" in local time, with ".123456" when the microseconds
// are not 0.
std::string RefreshTimeText(std::chrono::system_clock::time_point when);

// Whole seconds "." six digits of microseconds: "12.345678".
std::string ElapsedText(std::chrono::microseconds elapsed);

}  // namespace orcli
