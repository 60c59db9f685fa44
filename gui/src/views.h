// What the view rebuild hands to the statistics texts and the charts: the chart
// series, the chart objects, and the memory values only a refresh provides.
#pragma once

#include "orvaneui/Graph.h"
#include "orvaneui/datasets.h"
#include "orvaneui/mainwin_layout.h"

#include <orvanenet/array_stream.h>

#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvaneui {

struct ServerMemory {
    std::int64_t relations = 0;
    std::int64_t ip4cache = 0;
    std::int64_t ip6cache = 0;
};

class OrvaneUI;

// The rows a large dataset (the all-flows list, the host caches) gives its
// lists, made from its batches while the reply arrives, so that the rebuild
// neither waits for them nor needs the reply's whole document.
class PreparedRows {
  public:
    // nullptr for a dataset the rebuild reads whole.
    static std::unique_ptr<PreparedRows> For(orvanenet::Reply Datasets::*dataset);
    ~PreparedRows();
    PreparedRows(const PreparedRows&) = delete;
    PreparedRows& operator=(const PreparedRows&) = delete;

    void Add(const orvanenet::ElementBatch& batch);
    // The reply the batches came from: the rows stand for that reply only.
    void Finish(orvanenet::Reply source);
    orvanenet::Reply Datasets::*Dataset() const;
    // Appends the rows to the window's lists (and the kept flow records) when
    // `current` is still the reply they came from; false, and nothing done,
    // otherwise.
    bool MoveInto(OrvaneUI& window, const orvanenet::Reply& current, KeptFlows& kept);

    struct Impl;

  private:
    explicit PreparedRows(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct ViewState {
    PieSeries tcp_services;
    PieSeries udp_services;
    PieSeries other_protocols;
    PieSeries exporters;
    PieSeries direction_packets;
    PieSeries direction_bytes;

    std::optional<ServerMemory> memory;  // set by a refresh, never by a snapshot

    // Rows made while datasets arrived, taken (or dropped) by the next rebuild.
    std::vector<std::unique_ptr<PreparedRows>> prepared;

    // Created by the first feeding that succeeds; owned by their containers.
    std::array<QPointer<PieChart>, kPieChartCount> pies;
    std::array<QPointer<PlotData>, kTimeChartCount> plots;
};

// The "Traffic Statistics" texts and the "Infrastructure" counters from the
// datasets in hand (the memory rows only when a refresh provided them).
void ShowStatistics(OrvaneUI& window, const ViewState& state);

}  // namespace orvaneui
