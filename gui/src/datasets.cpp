/*
 * Expands the included dataset list into a table of names and member pointers, which the lookups
 * search by exact name.
 */
#include "orvaneui/datasets.h"

#include <algorithm>

namespace orvaneui {

namespace {

constexpr DatasetEntry kDatasets[] = {
#define ORV_DATASET(name, ...) {#name, &Datasets::name},
#include <orvanenet/datasets.def>
};

// Deducing Store lets one body serve const and mutable callers. The result points into the
// caller's object, or is null for an unknown name.
template <typename Store>
auto* Find(Store& datasets, std::string_view name) {
    const auto* entry = std::ranges::find(kDatasets, name, &DatasetEntry::name);
    return entry == std::end(kDatasets) ? nullptr : &(datasets.*(entry->member));
}

}  // namespace

std::span<const DatasetEntry> DatasetTable() {
    return kDatasets;
}

orvanenet::Reply* FindDataset(Datasets& datasets, std::string_view name) {
    return Find(datasets, name);
}

const orvanenet::Reply* FindDataset(const Datasets& datasets, std::string_view name) {
    return Find(datasets, name);
}

}  // namespace orvaneui
