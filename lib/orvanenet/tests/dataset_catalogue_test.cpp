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
    const auto first_info = std::ranges::find(catalogue, DatasetKind::Info, &DatasetDef::kind);
    EXPECT_EQ(first_info - catalogue.begin(), 57);
    EXPECT_TRUE(std::all_of(first_info, catalogue.end(),
                            [](const DatasetDef& s) { return s.kind == DatasetKind::Info; }));
    std::set<std::string_view> names;
    for (const DatasetDef& item : catalogue) {
        EXPECT_TRUE(names.insert(item.name).second) << item.name;
        EXPECT_EQ(FindDatasetDef(item.name), &item);
        // A streamed reply is filled row by row: it must be one record list.
        if (item.delivery == Delivery::Streamed) {
            EXPECT_NE(item.layout, nullptr) << item.name;
        }
        // Only a step with a full-cache variant has its text.
        EXPECT_EQ(item.HasFullCacheVariant(), !item.full_text.empty()) << item.name;
    }
    EXPECT_EQ(FindDatasetDef("no_such_dataset"), nullptr);
}

// Each order names every member it covers once, at places 0 .. n-1.
TEST(DatasetCatalogue, OrdersAreWholeAndCoverTheirMembers) {
    struct Order {
        const char* name;
        std::span<const DatasetDef* const> rows;
        int DatasetDef::*position;
        std::size_t size;
    };
    const Order orders[] = {
        {"load", SnapshotLoadOrder(), &DatasetDef::load_position, 54},
        {"save", SnapshotSaveOrder(), &DatasetDef::save_position, 54},
        {"orcli", CliSnapshotOrder(), &DatasetDef::cli_position, 51},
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
    for (const DatasetDef& item : DatasetCatalogue()) {
        EXPECT_EQ(item.load_position >= 0, item.save_position >= 0) << item.name;
        EXPECT_EQ(item.load_position >= 0, item.InSnapshot()) << item.name;
    }
}

TEST(DatasetCatalogue, OrcliAsksForTheRepliesOfTheFullCacheRefresh) {
    const auto line = [](RequestId id) {
        return RequestLine(RequestCatalogue()[static_cast<std::size_t>(id)]);
    };
    for (const DatasetDef* item : CliSnapshotOrder()) {
        // orcli keeps the full host caches, as the desktop client with its flag set.
        EXPECT_EQ(line(item->cli_request), line(item->full_request)) << item->name;
        EXPECT_FALSE(item->cli_text.empty()) << item->name;
    }
}

}  // namespace
