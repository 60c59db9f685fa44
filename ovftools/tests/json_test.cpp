/*
 * Runs the JSON converter through RunJsonTool on encoded flow files and checks its report and the
 * file it writes. For the four layouts, one test compares the output with a golden file and
 * another parses it with simdjson and compares selected texts with the flows that went in. Plain
 * tests cover a file without records, a missing argument and outputs that can't be opened or
 * written.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "flow_file_writer.h"
#include "test_support.h"

namespace ovftools::testing {
namespace {

// Codes other than the first three count as "full". The name selects the golden file and labels
// the test.
const char* FormatName(std::uint8_t format) {
    switch (format) {
        case kDemo:
            return "demo";
        case kCompact:
            return "compact";
        case kAnalytic:
            return "analytic";
        default:
            return "full";
    }
}

class JsonFormatTest : public ::testing::TestWithParam<std::uint8_t> {};

// Every byte of the output for a record with distinct values in every field
// and one with boundary values; the layouts that lack a field give zero or
// empty text for it.
TEST_P(JsonFormatTest, WritesTheExactFileAndReport) {
    const TempDir dir;
    const std::string in = (dir / "in.ovf").string();
    const std::string out = (dir / "out.json").string();
    WriteBytes(in, EncodeFile(GetParam(), {RichFlow(), EdgeFlow()}));

    const RunResult result = RunJsonTool({"ovf-json", in, out});

    EXPECT_EQ(result.status, 0);
    // Start and finish show the same fixed time, hence the 0 seconds; {out} and {now} are filled
    // in before comparing.
    EXPECT_EQ(result.out, Fill("Decoding 2 record, writing to file: {out}\n"
                               "ovf-json Started at {now}\n"
                               "\nFinished at {now} - elapsed 0 seconds for 2 records\n",
                               {{"out", out}, {"now", std::string(kFixedNowText)}}));
    EXPECT_EQ(result.err.substr(0, 15), "Header correct\n");
    ExpectGolden(std::string("json_") + FormatName(GetParam()) + ".json", ReadBytes(out));
}

// The output is valid JSON whose texts read back as they were written.
TEST_P(JsonFormatTest, OutputParsesBackToTheRecords) {
    const TempDir dir;
    const std::string in = (dir / "in.ovf").string();
    const std::string out = (dir / "out.json").string();
    // Three records put EdgeFlow in the middle, so separators are tested on both sides of a
    // record.
    WriteBytes(in, EncodeFile(GetParam(), {RichFlow(), EdgeFlow(), RichFlow()}));
    ASSERT_EQ(RunJsonTool({"ovf-json", in, out}).status, 0);

    // Declared before the document and kept alive with it, because simdjson elements point into
    // memory the parser owns.
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    ASSERT_EQ(parser.load(out).get(document), simdjson::SUCCESS);
    simdjson::dom::array records;
    ASSERT_EQ(document.get_array().get(records), simdjson::SUCCESS);
    ASSERT_EQ(records.size(), 3u);
    for (simdjson::dom::element entry : records) {
        simdjson::dom::object outer;
        ASSERT_EQ(entry.get_object().get(outer), simdjson::SUCCESS);
        EXPECT_EQ(outer.size(), 1u);
        simdjson::dom::object record;
        ASSERT_EQ(outer["FlowRecord"].get_object().get(record), simdjson::SUCCESS);
        // The same 59 members appear in each layout; fields a layout lacks are still written.
        EXPECT_EQ(record.size(), 59u);
        for (auto member : record) {
            // Numbers are written as JSON strings too.
            EXPECT_TRUE(member.value.is_string()) << member.key;
        }
    }
    const Flow rich = RichFlow();
    const bool full = GetParam() == kFull;
    // Looks up one text of record i. A missing key or a value that isn't a string makes value()
    // throw, which fails the test.
    auto text = [&](std::size_t i, const char* key) {
        return std::string(records.at(i)["FlowRecord"][key].get_string().value());
    };
    EXPECT_EQ(text(0, "Flow_Exporter"), rich.exporter);
    EXPECT_EQ(text(1, "Flow_Exporter"), EdgeFlow().exporter);
    EXPECT_EQ(text(0, "srcOrganization"), full ? rich.src_geo.organization : "");
    EXPECT_EQ(text(0, "srcISP_AS"), full ? rich.src_geo.isp_as : "");
    EXPECT_EQ(text(0, "RULE"), full ? rich.rule : "");
    // This text holds the control characters 0x07 and 0x1B, which JSON allows only in escaped
    // form.
    EXPECT_EQ(text(0, "XINFO"), full ? rich.xinfo : "");
    // NPAR exists in the analytic layout as well as in the full one, unlike the texts above.
    EXPECT_EQ(text(0, "NPAR"), GetParam() >= kAnalytic ? rich.npar : "");
}

INSTANTIATE_TEST_SUITE_P(Formats, JsonFormatTest,
                         ::testing::Values(kDemo, kCompact, kAnalytic, kFull),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

TEST(Json, ZeroRecordsGiveAnEmptyArray) {
    const TempDir dir;
    WriteBytes(dir / "in", EncodeFile(kCompact, {}));
    const RunResult result =
        RunJsonTool({"ovf-json", (dir / "in").string(), (dir / "out").string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadBytes(dir / "out"), "[\n]\n");
    // Only the first 18 characters are compared, since the output path and times follow.
    EXPECT_EQ(result.out.substr(0, 18), "Decoding 0 record,");
}

TEST(Json, UsageAndOutputFailures) {
    const TempDir dir;
    WriteBytes(dir / "in", EncodeFile(kCompact, {RichFlow()}));
    const std::string in = (dir / "in").string();

    RunResult result = RunJsonTool({"ovf-json", in});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Usage: ovf-json <netflowfile> <outputfile>\n");
    EXPECT_EQ(result.out, "");

    // Neither parent directory exists, so the open fails.
    const std::string unwritable = (dir / "no" / "such" / "dir").string();
    result = RunJsonTool({"ovf-json", in, unwritable});
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is this line, without "Header correct", so the output is opened
    // before the header is reported.
    EXPECT_EQ(result.err, "Can't open " + unwritable + " for writing\n");

    // A full disk is a failure, not a finished conversion.
    result = RunJsonTool({"ovf-json", in, "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error writing /dev/full\n"), std::string::npos) << result.err;
    // The closing report must not appear once writing has failed.
    EXPECT_EQ(result.out.find("Finished"), std::string::npos);
}

}  // namespace
}  // namespace ovftools::testing
