/*
 * Checks the step from raw query tables and decoded JSON replies to report tables, together with
 * the bilingual page texts and the out of matrix figures. Builder functions that can refuse a
 * reply return either a table or a string, so tests assert the table alternative before reading
 * cells. ExporterJson and MatrixEntry build the replies whose optional fields vary. The flow
 * matrix is checked in two stages, as a full table with raw values and then as the shortened page
 * made from it. Expected cells are compared as text, because tables hold strings even where the
 * JSON held numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "digestgen_comments.h"
#include "sections.h"

namespace digestgen {
namespace {

using orvanenet::Reply;

// The two rows differ on purpose. The first is a complete IPv4 flow with plain values, while the
// second covers IPv6, a size under one KByte and empty optional cells.
TEST(FlowView, PagesShowTypesSizesAndAddressPortPairs) {
    Table raw{{"FLOW_DATE_RECEIVED", "IP_Version", "IP_SRC_FLOWEXPORTER", "IP_PROTOCOL",
               "FLOW_BYTE_DELTA_COUNT", "FLOW_PACKET_DELTA_COUNT", "IP_FLOW_DIRECTION", "NPAR",
               "CATEGORY", "SRC_ADDRESS", "SRC_PORT", "DST_ADDRESS", "DST_PORT", "srcPrefix",
               "dstPrefix"},
              {{"2021-03-07 09:05:03", "4", "10.0.0.1", "TCP", "10752", "12", "FLOW_INTERNAL",
                "https", "WEB", "10.1.1.1", "50000", "192.0.2.7", "443", "10.1.0.0/16", "none"},
               {"2021-03-07 09:05:04", "6", "10.0.0.1", "UDP", "1023", "1", "X", "", "",
                "2001:db8::1", "53", "2001:db8::2", "5353", "", ""}}};
    const Table view = FlowView(raw);
    EXPECT_EQ(view.columns,
              (std::vector<std::string>{"Timestamp", "Type", "Exporter", "Protocol", "Bytes",
                                        "Packets", "Direction", "NPAR", "CATEGORY", "Source",
                                        "Destination", "srcPrefix", "dstPrefix"}));
    // Sizes are divided by 1024 and shown with one decimal, so 10752 / 1024 gives 10.5 KBytes. The
    // packet count stays a plain number.
    EXPECT_EQ(view.rows[0], (Row{"2021-03-07 09:05:03", "IPv4", "10.0.0.1", "TCP", "10.5 KBytes",
                                 "12", "FLOW_INTERNAL", "https", "WEB", "10.1.1.1/50000",
                                 "192.0.2.7/443", "10.1.0.0/16", "none"}));
    EXPECT_EQ(view.rows[1][1], "IPv6");
    // 1023 is the largest size below the 1024 step and keeps the bytes unit, which pins the
    // boundary between the two formats.
    EXPECT_EQ(view.rows[1][4], "1023 bytes");
    // A slash separates the port, so it stays distinguishable from the colons of an IPv6 address.
    EXPECT_EQ(view.rows[1][9], "2001:db8::1/53");
}

// A grouped query may return addresses with no port columns, and may already name its totals Bytes
// and Packets. The address must then stand alone with no trailing slash, and the size is still
// scaled: 1536 / 1024 gives 1.5 KBytes.
TEST(FlowView, GroupedRowsWithoutPortsKeepTheirAddresses) {
    const Table raw{{"IP_Version", "SRC_ADDRESS", "DST_ADDRESS", "Bytes", "Packets"},
                    {{"4", "10.1.1.1", "192.0.2.7", "1536", "3"}}};
    const Table view = FlowView(raw);
    EXPECT_EQ(view.columns,
              (std::vector<std::string>{"Type", "Source", "Destination", "Bytes", "Packets"}));
    EXPECT_EQ(view.rows[0], (Row{"IPv4", "10.1.1.1", "192.0.2.7", "1.5 KBytes", "3"}));
}

// The reply lists LAN with 5 hits before DC with 70, and the table must reverse them. Netmask and
// hits each appear once as a number and once as text, so both JSON forms have to be accepted and
// give the same kind of cell.
TEST(ServerTables, InternalNetworksByHitsWithSubnetAndMask) {
    const Reply reply = Reply::FromJson(
        R"([{"Network0": {"name": "LAN", "subnet": "10.1.0.0", "netmask": 16, "ipVersion": 4,
             "description": "Office", "zone": "INSIDE", "hits": "5", "bytes": 1536, "packets": 9}},
            {"Network1": {"name": "DC", "subnet": "10.2.0.0", "netmask": "24", "ipVersion": 4,
             "description": "Servers", "zone": "DC", "hits": 70, "bytes": 10, "packets": 1}}])");
    const auto table = InternalNetworksTable(reply);
    // The streamed std::get runs only when the assertion fails, which is when the variant holds
    // the error string. On success it is not evaluated, so it cannot throw.
    ASSERT_TRUE(std::holds_alternative<Table>(table)) << std::get<std::string>(table);
    EXPECT_EQ(std::get<Table>(table).rows,
              (std::vector<Row>{{"DC", "DC", "10.2.0.0/24", "4", "Servers", "70", "10"},
                                {"LAN", "INSIDE", "10.1.0.0/16", "4", "Office", "5", "1536"}}));

    // A network with only its name yields the error string rather than a row with blank cells.
    const Reply broken = Reply::FromJson(R"([{"Network0": {"name": "LAN"}}])");
    EXPECT_TRUE(std::holds_alternative<std::string>(InternalNetworksTable(broken)));
}

// Builds one exporter record under the key exporter plus its index. nf10packets is written as text
// among numeric fields, and sf5packets is left out on request so that a test can check its
// default.
std::string ExporterJson(int i, const char* address, int v4_bytes, bool with_sflow) {
    std::string json = "{\"exporter" + std::to_string(i) + "\": {\"exporterAddress\": \"" +
                       address + "\", \"IPv4TrafficBytes\": " + std::to_string(v4_bytes) +
                       ", \"IPv6TrafficBytes\": 2, \"IPv4TrafficPackets\": 3, "
                       "\"IPv6TrafficPackets\": 4, \"nf1packets\": 5, \"nf5packets\": 6, "
                       "\"nf9packets\": 7, \"nf10packets\": \"8\", \"avgFlowSec\": 10, "
                       "\"avgPktSec\": 11";
    // The object is still open here, so the optional field can be appended before the return line
    // closes both braces.
    if (with_sflow) {
        json += ", \"sf5packets\": 9";
    }
    return json + "}}";
}

// Both replies end with an element that is not an exporter, {"end": 1} in one and {} in the other.
// These must be skipped without failing the reply, leaving 2 + 1 = 3 rows.
TEST(ServerTables, ExportersOfBothFamiliesWithoutClosingElements) {
    const Reply v4 = Reply::FromJson("[" + ExporterJson(0, "10.0.0.9", 100, true) + ", " +
                                     ExporterJson(1, "10.0.0.1", 300, false) + ", {\"end\": 1}]");
    const Reply v6 = Reply::FromJson("[" + ExporterJson(0, "2001:db8::1", 200, true) + ", {}]");
    const auto table = ExportersTable(v4, v6);
    ASSERT_TRUE(std::holds_alternative<Table>(table)) << std::get<std::string>(table);
    const Table& t = std::get<Table>(table);
    EXPECT_EQ(t.columns,
              (std::vector<std::string>{"Exporter", "IPV4_Traffic", "IPv6_Traffic", "IPV4_Packets",
                                        "IPV6_Packets", "Netflow1_Packets", "Netflow5_Packets",
                                        "Netflow9_Packets", "IPFIX_Packets", "SFlowV5_Packets",
                                        "AverageFPS", "AveragePPS"}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0],
              (Row{"10.0.0.9", "100", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(t.rows[1][0], "10.0.0.1");
    EXPECT_EQ(t.rows[1][9], "0") << "an exporter without sf5packets shows 0";
    // The IPv6 reply reuses the key exporter0, and its exporter must still get a row of its own
    // after the IPv4 ones.
    EXPECT_EQ(t.rows[2][0], "2001:db8::1");
}

// Builds one matrix record whose hits value decides its place in the sorted table. NPAR and RULE
// are present or absent together, so one flag covers both missing-field cases.
std::string MatrixEntry(int i, int hits, bool with_rule_and_npar) {
    std::string json =
        "{\"FlowMatrixEntry" + std::to_string(i) +
        "\": {\"srcZone\": \"IN\", \"dstZone\": \"DC\", \"srcSubnet\": \"10.1.0.0\", "
        "\"srcNetmask\": 16, \"dstSubnet\": \"10.2.0.0\", \"dstNetmask\": \"24\", "
        "\"srcDescr\": \"Office\", \"dstDescr\": \"Servers\", \"FlowDirection\": "
        "\"FLOW_INTERNAL_TO_INTERNAL\", \"ipProtocol\": \"TCP\", \"dstPort\": 443, "
        "\"hits\": " +
        std::to_string(hits) +
        ", \"bytes\": 2048, \"packets\": 4, \"FirstSeen\": \"f\", \"LastSeen\": \"l\", "
        "\"action\": 0, \"trafficCategory\": \"WEB\", \"risklevel\": \"low\", "
        "\"risktype\": \"\", \"classification\": \"Allowed\"";
    if (with_rule_and_npar) {
        json += ", \"NPAR\": \"https\", \"RULE\": \"R1\"";
    }
    return json + "}}";
}

// Of 55 entries, number 7 gets 1000 hits and lacks NPAR and RULE, while each other entry has its
// index as its hits. The sort therefore brings the incomplete record to row 0, where its defaults
// can be checked.
TEST(ServerTables, FlowMatrixKeepsEveryEntryForCsvAndShowsTheFirstOnPages) {
    std::string json = "[";
    for (int i = 0; i < 55; ++i) {
        // The separator is written before each record except the first, which keeps the array
        // valid JSON.
        json += (i ? ", " : "") + MatrixEntry(i, i == 7 ? 1000 : i, i != 7);
    }
    const auto matrix = FlowMatrixTable(Reply::FromJson(json + "]"));
    ASSERT_TRUE(std::holds_alternative<MatrixTable>(matrix)) << std::get<std::string>(matrix);
    const Table& all = std::get<MatrixTable>(matrix).table;
    EXPECT_EQ(all.columns.size(), 22u);
    ASSERT_EQ(all.rows.size(), 55u);
    // The full table keeps subnet and mask, and protocol and port, in separate cells and leaves
    // bytes unscaled. The missing NPAR and RULE are empty here.
    EXPECT_EQ(all.rows[0], (Row{"IN",     "DC",       "10.1.0.0",
                                "16",     "10.2.0.0", "24",
                                "Office", "Servers",  "FLOW_INTERNAL_TO_INTERNAL",
                                "TCP",    "443",      "",
                                "",       "1000",     "2048",
                                "4",      "f",        "l",
                                "WEB",    "low",      "",
                                "Allowed"}));
    // Column 13 is hits. Finding 54 right after 1000 shows a numeric order, since comparing as
    // text would put 54 before 1000.
    EXPECT_EQ(all.rows[1][13], "54");

    // The page is cut to 50 of the 55 rows. Its 22 columns shrink to 16: three pairs are joined,
    // and risk level, risk type and classification are dropped.
    const Table page = MatrixView(std::get<MatrixTable>(matrix), 50);
    EXPECT_EQ(page.columns,
              (std::vector<std::string>{"srcZone", "dstZone", "srcSubnet", "dstSubnet",
                                        "srcDescription", "dstDescription", "FlowDirection",
                                        "Protocol", "NPAR", "RULE", "hits", "bytes", "packets",
                                        "firstSeen", "lastSeen", "trafficCategory"}));
    ASSERT_EQ(page.rows.size(), 50u);
    // The same record in page form: 2048 bytes read 2.0 KBytes, and port 443 joins the protocol as
    // TCP/443. A missing RULE is shown as None, whereas a missing NPAR stays blank.
    EXPECT_EQ(page.rows[0], (Row{"IN", "DC", "10.1.0.0/16", "10.2.0.0/24", "Office", "Servers",
                                 "FLOW_INTERNAL_TO_INTERNAL", "TCP/443", "", "None", "1000",
                                 "2.0 KBytes", "4", "f", "l", "WEB"}));
    EXPECT_EQ(page.rows[1][9], "R1");
}

// A matrix reply whose record has an unexpected key must give the error string, so it cannot pass
// for an empty matrix.
TEST(ServerTables, ARecordUnderTheWrongKeyIsADecodingFailure) {
    EXPECT_TRUE(std::holds_alternative<std::string>(
        FlowMatrixTable(Reply::FromJson(R"([{"Other0": {"hits": 1}}])"))));
}

TEST(Comments, EveryKeyHasDistinctEnglishAndItalianTexts) {
    // The set holds views and not copies, so the key text has to outlive the loop below.
    std::set<std::string_view> keys;
    for (const CommentText& text : CommentTexts()) {
        keys.insert(text.key);
        // This entry is only white space, so the checks for a filled and translated text do not
        // apply to it.
        if (text.key != "Comment_IndexBody") {
            EXPECT_FALSE(text.english.empty()) << text.key;
            EXPECT_NE(text.english, text.italian) << text.key;
        }
    }
    std::vector<std::string_view> needed{"Comment_Index",
                                         "Comment_IndexBody",
                                         "Comment_InternalNetworks",
                                         "Comment_ExportersTraffic",
                                         "Comment_ExportersOrigin",
                                         "Comment_Matrix",
                                         OutOfMatrixSection().comment_key};
    // Keys are taken from the sections themselves, so a security section added without a matching
    // comment text makes this test fail.
    for (const QuerySection& section : SecuritySections()) {
        needed.push_back(section.comment_key);
    }
    for (std::string_view key : needed) {
        EXPECT_TRUE(keys.count(key)) << key;
    }
    EXPECT_EQ(Comment("Comment_IndexBody", true), "\n\t\t");
}

TEST(Comments, IndexLinksThePdfOfTheReport) {
    EXPECT_THAT(IndexComment("report_IT.pdf", true),
                ::testing::HasSubstr("<a href=\"report_IT.pdf\">report_IT.pdf</a>"));
    EXPECT_THAT(IndexComment("report_EN.pdf", false), ::testing::HasSubstr("href=\"csvdata/\""));
}

TEST(Comments, DatasetSummaryGroupsDigitsAndKeepsEveryDecimal) {
    // The values follow the order of the printed lines: four counts, then the overall ratio and
    // the timelapse ratio. The zero and the fractional ratios check that grouping leaves small
    // numbers alone and that decimals are not rounded.
    const DatasetFigures figures{1234567, 1000, 12, 0, 1234.5678, 0.25};
    EXPECT_EQ(DatasetComment(figures, false),
              "<p><b>General considerations about observed traffic</b></p>\n"
              "<b>Total Flows received: 1,234,567</b><br>\n"
              "<b>Total Flows for timelapse: 1,000</b><br>\n"
              "<b>Total Out of Matrix flows: 12</b><br>\n"
              "<b>Total Out of Matrix flows for timelapse: 0</b><br>\n"
              "<b>Ratio of OOM Flows against Total Flows: 1,234.5678%</b><br>\n"
              "<b>Ratio of OOM Flows against Total Flows for timelapse: 0.25%</b><br>\n"
              "A low share of out of matrix flows indicates regular traffic: the network carries "
              "the services that the flow matrix already knows. A high or growing share deserves "
              "a look at the Out of Matrix Flows page.");
    // Passing true selects the Italian text, with the number format unchanged.
    EXPECT_THAT(DatasetComment(figures, true),
                ::testing::HasSubstr("<b>Rapporto Flussi fuori matrice sul totale nel timelapse: "
                                     "0.25%</b><br>"));
}

// Four input counts and the two percentages expected from them.
struct FigureCase {
    std::int64_t total, window, oom, oom_window;
    double ratio, ratio_window;
};

class Figures : public ::testing::TestWithParam<FigureCase> {};

// The ratios are out of matrix flows as a percentage of all flows, once overall and once for the
// window. Counts of 8, 4, 2 and 1 give 2 / 8 and 1 / 4, both 25.
TEST_P(Figures, RatiosAreZeroWhenEitherDivisionFails) {
    const FigureCase& c = GetParam();
    const DatasetFigures figures = ComputeFigures(c.total, c.window, c.oom, c.oom_window);
    EXPECT_DOUBLE_EQ(figures.ratio, c.ratio);
    EXPECT_DOUBLE_EQ(figures.ratio_window, c.ratio_window);
}

// The last case shows that the ratios fall together: 5 of 10 would be 50 percent overall, but the
// empty window makes both 0.
INSTANTIATE_TEST_SUITE_P(Cases, Figures,
                         ::testing::Values(FigureCase{8, 4, 2, 1, 25.0, 25.0},
                                           FigureCase{3, 3, 1, 1, 100.0 / 3, 100.0 / 3},
                                           FigureCase{0, 0, 0, 0, 0, 0},
                                           FigureCase{10, 0, 5, 0, 0, 0}));

// The counts arrive as text from the store; anything but four counts in one row is refused,
// never a crash.
TEST(FiguresFromCounts, TakesOneRowOfFourCountsOnly) {
    const std::vector<std::string> columns{"a", "b", "c", "d"};
    const auto figures = FiguresFromCounts(Table{columns, {{"8", "4", "2", "1"}}});
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->total, 8);
    EXPECT_EQ(figures->oom_window, 1);
    EXPECT_DOUBLE_EQ(figures->ratio, 25.0);
    // Refused in turn: no row, two rows, a missing cell, a letter, an empty cell, a fraction, a
    // negative count, and a number too large for 64 bits. One bad cell discards the whole result.
    for (const std::vector<Row>& rows :
         std::vector<std::vector<Row>>{{},
                                       {{"8", "4", "2", "1"}, {"8", "4", "2", "1"}},
                                       {{"8", "4", "2"}},
                                       {{"8", "4", "2", "x"}},
                                       {{"8", "4", "", "1"}},
                                       {{"8", "4", "2", "1.5"}},
                                       {{"8", "-4", "2", "1"}},
                                       {{"99999999999999999999", "4", "2", "1"}}}) {
        EXPECT_FALSE(FiguresFromCounts(Table{columns, rows})) << ::testing::PrintToString(rows);
    }
}

}  // namespace
}  // namespace digestgen
