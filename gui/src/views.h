// What the view rebuild hands to the statistics texts and the charts: the chart
// series, the chart objects, and the memory values only a refresh provides.
#pragma once

#include "orvaneui/Graph.h"
#include "orvaneui/mainwin_layout.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>

namespace orvaneui {

struct ServerMemory {
    std::int64_t relations = 0;
    std::int64_t ip4cache = 0;
    std::int64_t ip6cache = 0;
};

struct ViewState {
    PieSeries tcp_services;
    PieSeries udp_services;
    PieSeries other_protocols;
    PieSeries exporters;
    PieSeries direction_packets;
    PieSeries direction_bytes;

    std::optional<ServerMemory> memory;  // set by a refresh, never by a snapshot

    // Created by the first feeding that succeeds; owned by their containers.
    std::array<QPointer<PieChart>, kPieChartCount> pies;
    std::array<QPointer<PlotData>, kTimeChartCount> plots;
};

class OrvaneUI;

// The "Traffic Statistics" texts and the "Infrastructure" counters from the
// datasets in hand (the memory rows only when a refresh provided them).
void ShowStatistics(OrvaneUI& window, const ViewState& state);

}  // namespace orvaneui
