// The main window's datasets: the last reply of every request of a refresh,
// kept under the names the views, the detail windows and the snapshot files
// use, plus the server information and configuration replies, the record of
// the last refresh and the records the flow lists showed.
#pragma once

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
// snapshot load fills it.
struct Datasets {
    orvanenet::Reply data_intnets;
    orvanenet::Reply data_customnets;
    orvanenet::Reply data_rules;
    orvanenet::Reply data_exporters4;
    orvanenet::Reply data_exporters6;
    orvanenet::Reply data_templates;
    orvanenet::Reply nbar_templates;
    orvanenet::Reply protocol_data_bytes;
    orvanenet::Reply data_topsrcbytes4;
    orvanenet::Reply data_topdstbytes4;
    orvanenet::Reply data_topsrcbytes6;
    orvanenet::Reply data_topdstbytes6;
    orvanenet::Reply data_all_flows;
    orvanenet::Reply data_top100flowsbytes;
    orvanenet::Reply data_top100flowspackets;
    orvanenet::Reply data_top100flowsduration;
    orvanenet::Reply data_lastflowsbogons;
    orvanenet::Reply data_lastflowsreputation;
    orvanenet::Reply data_lastflowstor;
    orvanenet::Reply data_lastflowsp2p;
    orvanenet::Reply data_lastflowsrisky;
    orvanenet::Reply data_lastflowsunusual;
    orvanenet::Reply data_lastflowsunclassified;
    orvanenet::Reply data_lastflowsvpn;
    orvanenet::Reply data_lastflowsauthentication;
    orvanenet::Reply data_lastflowstunnel;
    orvanenet::Reply data_lastflowsvtep;
    orvanenet::Reply data_lastflowssdncontroller;
    orvanenet::Reply data_lastflowsmulticast;
    orvanenet::Reply data_lastflowsuser;
    orvanenet::Reply data_lastflowshttp;
    orvanenet::Reply data_lastflowsagent;
    orvanenet::Reply data_lastflowssflow;
    orvanenet::Reply data_lastflowsdns;
    orvanenet::Reply data_unknowndns;
    orvanenet::Reply data_unknownntp;
    orvanenet::Reply data_unknownbgp;
    orvanenet::Reply data_unknownvtep;
    orvanenet::Reply data_unknownsdncontroller;
    orvanenet::Reply data_icmplonglivedflows;
    orvanenet::Reply data_lastflowsextmgmt;
    orvanenet::Reply data_scanners;
    orvanenet::Reply data_targets;
    orvanenet::Reply data_lastscanflows;
    orvanenet::Reply data_flooders;
    orvanenet::Reply data_floodvictims;
    orvanenet::Reply data_lastfloodflows;
    orvanenet::Reply flowstat;
    orvanenet::Reply data_last24h;
    orvanenet::Reply data_notifications;
    orvanenet::Reply data_flowmatrix;
    orvanenet::Reply data_ipcache4;
    orvanenet::Reply data_ipcache6;
    orvanenet::Reply npar_tcp;
    orvanenet::Reply npar_udp;
    orvanenet::Reply relations4;
    orvanenet::Reply relations6;

    // The last replies to the server information and configuration requests.
    orvanenet::Reply orvaneinfo;
    orvanenet::Reply orvaneconf;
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
