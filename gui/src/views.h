// What the view rebuild hands to the statistics texts and the charts: the chart
// series, the chart objects, and the memory values only a refresh provides.
#pragma once

#include "orvaneui/Graph.h"
#include "orvaneui/datasets.h"
#include "orvaneui/mainwin_layout.h"

#include <orvaneui/datagrid.h>
#include <orvaneui/mlistbox.h>

#include <orvanenet/array_stream.h>

#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <future>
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

// The rows a host cache (hundreds of MB with full caches) gives its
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
    // Appends the rows to the rebuild's lists (and the kept flow records) when
    // `current` is still the reply they came from; false, and nothing done,
    // otherwise.
    bool MoveInto(struct ViewRows& rows, const orvanenet::Reply& current);

    struct Impl;

  private:
    explicit PreparedRows(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The pie series the lists' records give.
struct ListSeries {
    PieSeries tcp_services;
    PieSeries udp_services;
    PieSeries other_protocols;
    PieSeries exporters;
    PieSeries direction_packets;
    PieSeries direction_bytes;
};

// One pie chart's page, title and unit.
struct PieFeed {
    PieChartPage page;
    const char* title;
    bool bytes;
};
// What every pie shows; nullopt for a pie whose dataset is empty (it keeps
// what it shows).
using PieFeeds = std::vector<std::pair<PieFeed, std::optional<PieSeries>>>;
// Reads nothing of the window: runs off the window thread.
PieFeeds MakePieFeeds(const Datasets& data, const ListSeries& series);

// How often the window thread looks whether a refresh's pie feeds are in.
inline constexpr int kPieFeedsPollMs = 10;

// What a view rebuild makes off the window thread from the datasets in hand:
// every list's rows, the flow-matrix rows, the kept flow records behind the
// flow lists, and the pie series.
// One list's rows, packed as they are made, ready for its model.
using ListRows = std::vector<MultiListModel::Entry>;

struct ViewRows {
    std::vector<ListRows> lists = std::vector<ListRows>(kListCount);
    std::vector<Row> flow_matrix;
    std::optional<DataTable> flow_table;  // the flow-matrix rows as its grid shows them
    KeptFlows kept;
    ListSeries series;

    ListRows& List(ListId id) { return lists[static_cast<std::size_t>(id)]; }
};

// Which lists a rebuild makes: all of them, those whose datasets a refresh
// fetches before its last steps (the host caches, the NPAR tables and the top
// relations), or those of the last steps. No list takes rows from both.
enum class RowParts { All, BeforeLastSteps, LastSteps };

// Whether a dataset is one the LastSteps lists read.
bool ReadByLastSteps(orvanenet::Reply Datasets::*dataset);

// Makes the rows of the lists of `parts` from `data`, taking the rows in
// `prepared` that still stand for their replies. Reads nothing of the window:
// runs on a worker.
ViewRows BuildViewRows(const Datasets& data, std::vector<std::unique_ptr<PreparedRows>> prepared,
                       RowParts parts = RowParts::All);

// The lists the refresh's earlier datasets give, made on a thread of their own
// while the last steps download (the host caches take seconds), from a copy of
// the datasets as they stood then.
class EarlyRows {
  public:
    // `matrix`: the flow-matrix grid's columns, for its table.
    EarlyRows(const Datasets& data, std::vector<std::unique_ptr<PreparedRows>> prepared,
              std::span<const GridColumn> matrix);
    ~EarlyRows();
    EarlyRows(const EarlyRows&) = delete;
    EarlyRows& operator=(const EarlyRows&) = delete;

    // Waits for the rows; nullopt when a dataset they read is no longer the
    // one in `data` (the caller then makes them anew).
    std::optional<ViewRows> Take(const Datasets& data);
    // What the pies will show if the rebuild finds the same datasets, made
    // once the rows are.
    std::shared_future<PieFeeds> Pies() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ViewState : ListSeries {
    std::optional<ServerMemory> memory;  // set by a refresh, never by a snapshot

    // Rows made while datasets arrived, taken (or dropped) by the next rebuild.
    std::vector<std::unique_ptr<PreparedRows>> prepared;

    // Created by the first feeding that succeeds; owned by their containers.
    std::array<QPointer<PieChart>, kPieChartCount> pies;
    std::array<QPointer<PlotData>, kTimeChartCount> plots;
    // Drive PrepareHistoryCharts and PreparePieCharts until RefreshGraphs
    // takes over.
    std::unique_ptr<QTimer> chart_preparation;
    std::unique_ptr<QTimer> pie_preparation;
};

// The "Traffic Statistics" texts and the "Infrastructure" counters from the
// datasets in hand (the memory rows only when a refresh provided them).
void ShowStatistics(OrvaneUI& window, const ViewState& state);

}  // namespace orvaneui
