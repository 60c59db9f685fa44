/*
 * Builds a constant table of dataset definitions from datasets.def and offers it whole, by name,
 * or in three separate orders for loading, saving and the command line. Each order is a sorted
 * list of pointers into the table, built on first use and kept, so the returned spans stay valid
 * while the program runs.
 */
#include <orvanenet/dataset_catalogue.h>

#include <algorithm>

namespace orvanenet {
namespace {

// Lets a row without a layout write None in that column; being a typed pointer, it selects the
// pointer overload of LayoutOf.
constexpr const ListLayout* None = nullptr;
using datasets::kCustomNetworks;
using datasets::kExporters;
using datasets::kFlowMatrix;
using datasets::kFlows;
using datasets::kHostCache4;
using datasets::kHostCache6;
using datasets::kHostList;
using datasets::kInternalNetworks;
using datasets::kNbarMappings;
using datasets::kNotifications;
using datasets::kNparTcp;
using datasets::kNparUdp;
using datasets::kTemplates;
using datasets::kTopHosts4;
using datasets::kTopHosts6;
using datasets::kTrafficRules;

// `None` stays a pointer; the named layouts become their addresses.
constexpr const ListLayout* LayoutOf(const ListLayout* layout) {
    return layout;
}
// Keeps the address, so the layout must have static storage for the constant table to be able to
// hold it.
constexpr const ListLayout* LayoutOf(const ListLayout& layout) {
    return &layout;
}

// Each ORV_DATASET row becomes one entry. Initialisation is by position, so the macro's values
// must follow the order of DatasetDef's members.
constexpr DatasetDef kCatalogue[] = {
#define ORV_DATASET(name, kind, request, full_request, text, full_text, error_name, delivery, \
                    layout, member, load_text, load_position, save_position, cli_request,     \
                    cli_text, cli_position)                                                   \
    {#name,       DatasetKind::kind, RequestId::request, RequestId::full_request, text,       \
     full_text,   error_name,        Delivery::delivery, LayoutOf(layout),        member,     \
     load_text,   load_position,     save_position,      RequestId::cli_request,  cli_text,   \
     cli_position},
#include <orvanenet/datasets.def>
};

// The rows that have a place in an order, sorted by it.
std::vector<const DatasetDef*> Ordered(int DatasetDef::*position) {
    std::vector<const DatasetDef*> rows;
    for (const DatasetDef& item : kCatalogue) {
        // A negative position leaves the row out: positions 2, -1 and 0 give the third row, then
        // the first. Rows with equal positions would come out in no guaranteed order.
        if (item.*position >= 0) {
            rows.push_back(&item);
        }
    }
    std::ranges::sort(rows, {}, [position](const DatasetDef* item) { return item->*position; });
    return rows;
}

}  // namespace

std::span<const DatasetDef> DatasetCatalogue() {
    return kCatalogue;
}

// The match is exact and case-sensitive; an unknown name gives nullptr, so callers must check.
const DatasetDef* FindDatasetDef(std::string_view name) {
    const auto* item = std::ranges::find(kCatalogue, name, &DatasetDef::name);
    return item == std::end(kCatalogue) ? nullptr : item;
}

std::span<const DatasetDef* const> SnapshotLoadOrder() {
    // Initialising a local static is thread-safe, so concurrent first calls build the list once.
    static const std::vector<const DatasetDef*> order = Ordered(&DatasetDef::load_position);
    return order;
}

std::span<const DatasetDef* const> SnapshotSaveOrder() {
    static const std::vector<const DatasetDef*> order = Ordered(&DatasetDef::save_position);
    return order;
}

std::span<const DatasetDef* const> CliSnapshotOrder() {
    static const std::vector<const DatasetDef*> order = Ordered(&DatasetDef::cli_position);
    return order;
}

}  // namespace orvanenet
