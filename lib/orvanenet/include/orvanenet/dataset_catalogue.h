// The dataset catalogue (datasets.def) as data: what each dataset is fetched
// with, how it is shown while it loads, and where snapshots keep it.
#pragma once

#include <orvanenet/records.h>
#include <orvanenet/requests.h>

#include <span>
#include <string_view>
#include <vector>

namespace orvanenet {

enum class DatasetKind {
    Step,  // a fetch step of the desktop refresh
    Info,  // fetched on its own: server information and configuration
};

enum class Delivery {
    Whole,     // decoded whole
    Streamed,  // rows filled while the reply arrives
};

struct DatasetDef {
    std::string_view name;
    DatasetKind kind;
    RequestId request;
    RequestId full_request;  // with the full-cache flag set
    std::string_view text;   // status text of the refresh step; empty keeps the last
    std::string_view full_text;
    std::string_view error_name;  // names a step without a text of its own
    Delivery delivery;
    const ListLayout* layout;  // nullptr: not one record list
    std::string_view member;   // snapshot member; empty when snapshots leave it out
    std::string_view load_text;
    int load_position;  // -1: not in a snapshot
    int save_position;
    RequestId cli_request;
    std::string_view cli_text;  // orcli /snapshot progress text
    int cli_position;           // -1: orcli's snapshot leaves it out

    bool HasFullCacheVariant() const { return full_request != request; }
    bool InSnapshot() const { return !member.empty(); }
};

// Every dataset: the refresh steps in fetch order, then the others.
std::span<const DatasetDef> DatasetCatalogue();
// nullptr for an unknown name.
const DatasetDef* FindDatasetDef(std::string_view name);

// The snapshot members in the order the desktop client loads them, and in the
// order it writes them; orcli's snapshot steps in the order it makes them.
std::span<const DatasetDef* const> SnapshotLoadOrder();
std::span<const DatasetDef* const> SnapshotSaveOrder();
std::span<const DatasetDef* const> CliSnapshotOrder();

}  // namespace orvanenet
