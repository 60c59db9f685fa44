#include <orvanenet/dataset_catalogue.h>

#include <algorithm>

namespace orvanenet {
namespace {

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
constexpr const ListLayout* LayoutOf(const ListLayout& layout) {
    return &layout;
}

constexpr DatasetSpec kCatalogue[] = {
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
std::vector<const DatasetSpec*> Ordered(int DatasetSpec::*position) {
    std::vector<const DatasetSpec*> rows;
    for (const DatasetSpec& spec : kCatalogue) {
        if (spec.*position >= 0) {
            rows.push_back(&spec);
        }
    }
    std::ranges::sort(rows, {}, [position](const DatasetSpec* spec) { return spec->*position; });
    return rows;
}

}  // namespace

std::span<const DatasetSpec> DatasetCatalogue() {
    return kCatalogue;
}

const DatasetSpec* FindDatasetSpec(std::string_view name) {
    const auto* spec = std::ranges::find(kCatalogue, name, &DatasetSpec::name);
    return spec == std::end(kCatalogue) ? nullptr : spec;
}

std::span<const DatasetSpec* const> SnapshotLoadOrder() {
    static const std::vector<const DatasetSpec*> order = Ordered(&DatasetSpec::load_position);
    return order;
}

std::span<const DatasetSpec* const> SnapshotSaveOrder() {
    static const std::vector<const DatasetSpec*> order = Ordered(&DatasetSpec::save_position);
    return order;
}

std::span<const DatasetSpec* const> CliSnapshotOrder() {
    static const std::vector<const DatasetSpec*> order = Ordered(&DatasetSpec::cli_position);
    return order;
}

}  // namespace orvanenet
