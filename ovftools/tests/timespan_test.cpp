/*
 * Writes flows with chosen receive times to a file, runs the timespan tool on it and checks
 * status, report and anomaly line, repeating each sequence in four record layouts. The flows are
 * numbered through their source port, which shows which record an anomaly line names. Two separate
 * tests cover a standard output that refuses every byte and a call without a file name.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "flow_file_writer.h"
#include "ovftools/ovf_timespan.h"
#include "test_support.h"

namespace ovftools::testing {
namespace {

struct SpanCase {
    const char* name;
    // Held unsigned, but the expected dates read them as signed: 0xFFFFFFFF is -1, one second
    // before 1970.
    std::vector<std::uint32_t> times;  // receive times, in file order
    int status;
    std::string out;     // after "Decoding n record\n"
    // Stays -1 when no record may be reported.
    int anomalous = -1;  // index of the record reported on standard error
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

// Spaces the times evenly, both ends included, rounding down: with 100 times over 30 seconds,
// index 50 lies 30 * 50 / 99 = 15 seconds in. The 64-bit product cannot wrap before the division.
// A count of 1 would divide by zero.
std::vector<std::uint32_t> Spread(int count, std::uint32_t from, std::uint32_t seconds) {
    std::vector<std::uint32_t> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(from +
                        static_cast<std::uint32_t>(std::uint64_t{seconds} * i / (count - 1)));
    }
    return times;
}

// Rates are whole numbers rounded down, 100 / 30 giving 3 and 4 / 30 giving 0, and a span of 0
// seconds gives 0. Leading zeros count as records but do not set the first time. A later time may
// lower the first one while it stays positive, as in OutOfOrder; zero or a negative time there is
// an anomaly. A negative time in first place is accepted, so that span is 1615107903 - (-1) =
// 1615107904 seconds.
const SpanCase kCases[] = {
    {"NoRecords",
     {},
     0,
     "First record at: 01/01/1970 00:00:00\nLast record at: 01/01/1970 00:00:00\n"
     "Elapsed: 0 seconds, 0 record, 0 flows per second\n"},
    {"OneRecord",
     {1615107903},
     0,
     "First record at: 07/03/2021 09:05:03\nLast record at: 07/03/2021 09:05:03\n"
     "Elapsed: 0 seconds, 1 record, 0 flows per second\n"},
    {"HundredOverThirtySeconds", Spread(100, 1615107903, 30), 0,
     "First record at: 07/03/2021 09:05:03\nLast record at: 07/03/2021 09:05:33\n"
     "Elapsed: 30 seconds, 100 record, 3 flows per second\n"},
    {"OutOfOrder",
     {1615107910, 1615107900, 1615107930, 1615107905},
     0,
     "First record at: 07/03/2021 09:05:00\nLast record at: 07/03/2021 09:05:30\n"
     "Elapsed: 30 seconds, 4 record, 0 flows per second\n"},
    {"LeadingZerosPassedOver",
     {0, 0, 1615107903, 1615107905},
     0,
     "First record at: 07/03/2021 09:05:03\nLast record at: 07/03/2021 09:05:05\n"
     "Elapsed: 2 seconds, 4 record, 2 flows per second\n"},
    {"ZeroAfterPositive",
     {1615107903, 0, 1615107999},
     255,
     "Anomaly record at: 01/01/1970 00:00:00\n",
     1},
    {"NegativeAfterPositive",
     {1615107903, 0x80000000},
     255,
     "Anomaly record at: 13/12/1901 20:45:52\n",
     1},
    {"NegativeFirstTakenWithoutReport",
     {0xFFFFFFFF, 1615107903},
     0,
     "First record at: 31/12/1969 23:59:59\nLast record at: 07/03/2021 09:05:03\n"
     "Elapsed: 1615107904 seconds, 2 record, 0 flows per second\n"},
    {"LoweringANegativeFirstIsAnAnomaly",
     {0xFFFFFFFF, 1615107903, 0xFFFFFFF0},
     255,
     "Anomaly record at: 31/12/1969 23:59:44\n",
     2},
};

class TimespanTest : public ::testing::TestWithParam<std::tuple<SpanCase, std::uint8_t>> {};

// Every layout gives the same report for the same flows.
TEST_P(TimespanTest, ReportsTheSpan) {
    const auto& [c, format] = GetParam();
    std::vector<Flow> flows;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        Flow flow = RichFlow();
        flow.received = c.times[i];
        // Record i gets port 1000 + i, so an anomaly at index 1 must show port 1001.
        flow.src_port = static_cast<std::uint16_t>(1000 + i);
        flows.push_back(flow);
    }
    const TempDir dir;
    WriteBytes(dir / "in", EncodeFile(format, flows));

    const RunResult result = RunTimespanTool({"ovf-timespan", (dir / "in").string()});

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "Decoding " + std::to_string(c.times.size()) + " record\n" + c.out);
    // The opening messages come first on standard error, so the comparison starts at the anomaly
    // line.
    const std::string::size_type anomaly = result.err.find("Exporter:");
    if (c.anomalous < 0) {
        EXPECT_EQ(anomaly, std::string::npos);
    } else {
        // If the line is missing, substr throws on npos and the test fails that way.
        EXPECT_EQ(
            result.err.substr(anomaly),
            "Exporter: 192.0.2.1 Netflow Version: 9 Src: 10.1.2.3/" +
                std::to_string(1000 + c.anomalous) +
                " Dst: 2001:db8::dead:beef/50000 bytes: 12648430 packets: 48879 protocol: 6\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, TimespanTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(kDemo, kCompact, kAnalytic, kFull)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_format" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Standard output that takes nothing, as a full disk does.
class FullDisk : public std::streambuf {
    // The buffer has no put area, so the first character written already arrives here, and
    // end-of-file marks the write as failed.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(Timespan, ReportThatCannotBeWrittenEndsWithStatusOne) {
    const TempDir dir;
    const std::string in = (dir / "in").string();
    // The zero after a positive time would normally end with status 255; the failed write must
    // turn both runs into status 1.
    for (const std::uint32_t second : {1615107999u, 0u}) {  // a report, then an anomaly
        Flow early = RichFlow();
        early.received = 1615107903;
        Flow late = RichFlow();
        late.received = second;
        WriteBytes(in, EncodeFile(kCompact, {early, late}));
        // The view refers to in, which is declared outside the loop and outlives the call.
        const std::string_view args[] = {"ovf-timespan", in};
        FullDisk full;
        std::ostream out(&full);
        std::ostringstream err;
        EXPECT_EQ(RunTimespan(args, out, err), 1) << second;
        EXPECT_TRUE(err.str().ends_with("Error writing standard output\n")) << err.str();
    }
}

TEST(Timespan, Usage) {
    const RunResult result = RunTimespanTool({"ovf-timespan"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Usage: ovf-timespan <netflowfile>\n");
}

}  // namespace
}  // namespace ovftools::testing
