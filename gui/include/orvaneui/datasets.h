// The main window's datasets: the last reply of every request of a refresh,
// kept under the names the views, the detail windows and the snapshot files
// use, plus the server information and configuration replies, the record of
// the last refresh and the records the flow lists showed.
#pragma once

#include <orvanenet/dataset_catalogue.h>
#include <orvanenet/records.h>
#include <orvanenet/session.h>

#include <QString>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvaneui {

// Every dataset an empty Reply until a refresh, a full-cache download or a
// snapshot load fills it: one member per row of the dataset catalogue
// (datasets.def), the refresh steps in fetch order, then the server
// information and configuration replies (orvaneinfo, orvaneconf).
struct Datasets {
#define ORV_DATASET(name, ...) orvanenet::Reply name;
#include <orvanenet/datasets.def>
};

// One dataset by name, for code that walks them as data (snapshot members).
struct DatasetEntry {
    std::string_view name;  // the member's name above
    orvanenet::Reply Datasets::*member;
};

// Every dataset: the 57 of the refresh in fetch order, then orvaneinfo and
// orvaneconf.
std::span<const DatasetEntry> DatasetTable();
// nullptr for an unknown name.
orvanenet::Reply* FindDataset(Datasets& datasets, std::string_view name);
const orvanenet::Reply* FindDataset(const Datasets& datasets, std::string_view name);

// The record of the last refresh, stored in snapshots in this order.
struct LastRefresh {
    QString lastRefreshStart;
    QString lastRefreshStop;
    QString elapsedTime;
    QString server;
    QString port;
};

// The records one flow list shows, in row order: row r of the list is record
// Row(r) of the kept reply. The list holds its own copy of the reply, so a
// dataset replaced meanwhile does not invalidate it; the reply's records are
// looked up only when one is asked for.
class KeptRecords {
  public:
    void Keep(orvanenet::Reply reply, orvanenet::ListLayout layout) {
        reply_ = std::move(reply);
        layout_ = layout;
        records_.reset();
    }
    void AddRow(std::size_t record) { rows_.push_back(record); }
    // Appends the rows of `other` (records of the same reply), leaving it empty.
    void AppendRows(KeptRecords& other) {
        rows_.insert(rows_.end(), other.rows_.begin(), other.rows_.end());
        other.rows_.clear();
    }

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    orvanenet::Expected<orvanenet::Record> At(std::size_t row) const {
        const std::size_t record = rows_.at(row);
        if (!records_) {
            records_ = orvanenet::ReadRecordList(reply_, layout_);
        }
        return records_->At(record);
    }
    void clear() {
        reply_ = {};
        records_.reset();
        rows_.clear();
    }

  private:
    orvanenet::Reply reply_;
    orvanenet::ListLayout layout_{};
    mutable std::optional<orvanenet::RecordList> records_;
    std::vector<std::size_t> rows_;
};

// The kept record lists of the all-flows block, searched by the double-click
// handlers of the family lists.
struct KeptFlows {
    KeptRecords data_flows_tcp4;
    KeptRecords data_flows_udp4;
    KeptRecords data_flows_tcp6;
    KeptRecords data_flows_udp6;
    KeptRecords data_flows_othr;
};

}  // namespace orvaneui
