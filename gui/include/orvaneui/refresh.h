// The data refresh as data: its fetch steps, and the texts of its times.
#pragma once

#include <orvaneui/datasets.h>

#include <orvanenet/requests.h>
#include <orvanenet/session.h>

#include <QString>

#include <chrono>
#include <span>
#include <string_view>

namespace orvaneui {

struct FetchStep {
    std::string_view text;       // the action and status text; empty: keep the last one
    std::string_view full_text;  // the text with the full-cache flag set
    orvanenet::RequestId request;
    // The request with the full-cache flag set; the same where the flag
    // changes nothing.
    orvanenet::RequestId full_request;
    orvanenet::Reply Datasets::*dataset;
    // Named in the error message of a step without a text of its own.
    std::string_view error_name;
};

// The 57 steps in order.
std::span<const FetchStep> FetchSteps();

using Clock = std::chrono::system_clock;
// "dd/MM/yyyy HH:MM:SS.ffffff" in local time; the fraction left out when zero.
QString RefreshTimeText(Clock::time_point when);
// "YYYY-MM-DD HH:MM:SS.ffffff" in local time, the same rule for the fraction.
QString CompletedTimeText(Clock::time_point when);
// Whole seconds plus microseconds / 1000000, as a decimal number ("2.5", "3.0").
QString ElapsedText(Clock::duration elapsed);
// Appended to the final status of a refresh some of whose requests failed.
QString IncompleteRefreshText(int failed, int steps);

}  // namespace orvaneui
