// The column tables are edited by hand: every output must have its places
// 1 .. n once each, and the text outputs must keep their column counts.
#include <orvanenet/record_columns.h>
#include <orvanenet/vocabulary.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvanenet;

struct TableCase {
    const char* name;
    std::span<const ColumnDef> table;
    std::size_t outputs;
    // Columns of the outputs that are files or tables (the first ones).
    std::vector<std::size_t> text_columns;
};

TEST(RecordColumns, EveryOutputHasWholePlacesAndTheTextOutputsTheirWidths) {
    const TableCase cases[] = {
        {"hosts", HostColumnTable(), 8, {27, 25, 27}},
        {"exporters", ExporterColumnTable(), 10, {22, 20, 20, 22}},
        {"flows", FlowColumnTable(), 24, {14, 18, 15}},
        {"flow matrix", FlowMatrixColumnTable(), 8, {18, 18, 16, 19, 19, 21, 17}},
        {"networks", NetworkColumnTable(), 5, {3, 6, 3, 3}},
        {"services", ServiceColumnTable(), 7, {6, 6, 6, 6, 6}},
        {"templates", TemplateColumnTable(), 2, {12}},
    };
    for (const TableCase& c : cases) {
        for (std::size_t output = 0; output < kMaxColumnOutputs; ++output) {
            const auto columns = ColumnsIn(c.table, output);
            if (output >= c.outputs) {
                EXPECT_TRUE(columns.empty()) << c.name << " output " << output;
                continue;
            }
            ASSERT_FALSE(columns.empty()) << c.name << " output " << output;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                EXPECT_EQ(columns[i]->positions[output], i + 1) << c.name << " output " << output;
            }
            if (output < c.text_columns.size()) {
                EXPECT_EQ(columns.size(), c.text_columns[output]) << c.name << " output " << output;
                for (const ColumnDef* column : columns) {
                    EXPECT_FALSE(column->header.empty()) << c.name << " " << column->field;
                }
            }
        }
    }
}

// The category columns follow the server's category order.
TEST(RecordColumns, CategoryColumnsFollowTheVocabulary) {
    const auto traffic = ColumnsIn(HostColumnTable(), HostOutput::TrafficList);
    const auto file = ColumnsIn(ExporterColumnTable(), ExporterOutput::DesktopCsv);
    ASSERT_EQ(traffic.size(), 2 + vocabulary::kListedCategories);
    for (std::size_t i = 0; i < vocabulary::kListedCategories; ++i) {
        const std::string name(vocabulary::kCategoryCapitalised[i]);
        EXPECT_EQ(traffic[2 + i]->field, "bytesTraffic" + name);
        EXPECT_EQ(file[1 + i]->field, "traffic" + name);
    }
    // The two host files differ in the storage header and the last two categories.
    const auto cli = ColumnsIn(HostColumnTable(), HostOutput::CliCsv);
    const auto desktop = ColumnsIn(HostColumnTable(), HostOutput::DesktopCsv);
    EXPECT_EQ(cli[15]->header, "NAS/SAN");
    EXPECT_EQ(desktop[15]->header, "Storage");
    EXPECT_EQ(desktop[26]->field, "bytesTrafficUnwanted");
}

}  // namespace
