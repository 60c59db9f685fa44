// The dataset catalogue is edited by hand: its orders must stay whole and its
// rows consistent with the request catalogue.
#include <orvanenet/dataset_catalogue.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace orvanenet;

TEST(DatasetCatalogue, RefreshStepsComeFirstAndInfoRowsLast) {
    const auto catalogue = DatasetCatalogue();
    const auto first_info = std::ranges::find(catalogue, DatasetKind::Info, &DatasetSpec::kind);
    EXPECT_EQ(first_info - catalogue.begin(), 57);
    EXPECT_TRUE(std::all_of(first_info, catalogue.end(),
                            [](const DatasetSpec& s) { return s.kind == DatasetKind::Info; }));
    std::set<std::string_view> names;
    for (const DatasetSpec& spec : catalogue) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_EQ(FindDatasetSpec(spec.name), &spec);
        // A streamed reply is filled row by row: it must be one record list.
        if (spec.delivery == Delivery::Streamed) {
            EXPECT_NE(spec.layout, nullptr) << spec.name;
        }
        // Only a step with a full-cache variant has its text.
        EXPECT_EQ(spec.HasFullCacheVariant(), !spec.full_text.empty()) << spec.name;
    }
    EXPECT_EQ(FindDatasetSpec("no_such_dataset"), nullptr);
}

// Each order names every member it covers once, at places 0 .. n-1.
TEST(DatasetCatalogue, OrdersAreWholeAndCoverTheirMembers) {
    struct Order {
        const char* name;
        std::span<const DatasetSpec* const> rows;
        int DatasetSpec::*position;
        std::size_t size;
    };
    const Order orders[] = {
        {"load", SnapshotLoadOrder(), &DatasetSpec::load_position, 54},
        {"save", SnapshotSaveOrder(), &DatasetSpec::save_position, 54},
        {"orcli", CliSnapshotOrder(), &DatasetSpec::cli_position, 51},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        ASSERT_EQ(order.rows.size(), order.size);
        std::set<std::string_view> members;
        for (std::size_t i = 0; i < order.rows.size(); ++i) {
            EXPECT_EQ(order.rows[i]->*order.position, static_cast<int>(i));
            EXPECT_TRUE(order.rows[i]->InSnapshot());
            EXPECT_TRUE(members.insert(order.rows[i]->member).second) << order.rows[i]->member;
        }
    }
    // The two desktop orders hold the same members.
    for (const DatasetSpec& spec : DatasetCatalogue()) {
        EXPECT_EQ(spec.load_position >= 0, spec.save_position >= 0) << spec.name;
        EXPECT_EQ(spec.load_position >= 0, spec.InSnapshot()) << spec.name;
    }
}

TEST(DatasetCatalogue, OrcliAsksForTheRepliesOfTheFullCacheRefresh) {
    const auto line = [](RequestId id) {
        return RequestLine(RequestCatalogue()[static_cast<std::size_t>(id)]);
    };
    for (const DatasetSpec* spec : CliSnapshotOrder()) {
        // orcli keeps the full host caches, as the desktop client with its flag set.
        EXPECT_EQ(line(spec->cli_request), line(spec->full_request)) << spec->name;
        EXPECT_FALSE(spec->cli_text.empty()) << spec->name;
    }
}

}  // namespace
