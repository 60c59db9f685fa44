/*
 * Checks how a JSON flow record becomes one line of text, and how a byte stream cut at arbitrary
 * places becomes whole documents again. The formatter tests take the text from FlowDocument,
 * change or remove single members in it, and compare the resulting line or problem text. The
 * assembler tests go through Assemble, which feeds the reads in order and drains the assembler
 * after each one, so that a test compares one list of tagged pieces.
 */
#include <livetap/flow_line.h>

#include <gtest/gtest.h>

#include "flow_record.h"

#include <string>
#include <vector>

namespace livetap {
namespace {

using testing::FlowDocument;
using testing::FlowLineIPv4;

// The version is pasted into the JSON unquoted, so a text value must bring its own quotes.
struct AddressCase {
    const char* ip_version;
    const char* source;
    const char* destination;
};

class FlowLineAddressTest : public ::testing::TestWithParam<AddressCase> {};

// The document carries the addresses of both families, so the line shows which pair was picked:
// version 6 must give "2001:db8::1:443" although an IPv4 source is present too.
TEST_P(FlowLineAddressTest, IpVersionPicksTheAddressMembers) {
    const AddressCase& c = GetParam();
    FlowLineFormatter formatter;
    const auto result = formatter.Format(FlowDocument(c.ip_version));
    ASSERT_TRUE(result) << result.problem;
    const std::string expected =
        "Exp: 10.0.0.1 - Bytes: 1500 - Direction: inbound - Category: Web - Src: EXT "
        "(8.8.8.0/24) - US/California " +
        std::string(c.source) + ":443 - Dst: INT (10.1.0.0/16) " + c.destination +
        ":51234 - DE/Berlin NPAR: HTTPS";
    EXPECT_EQ(result.line, expected);
}

// Numbers and texts in either letter case count alike. A version without a 4 or a 6 gives "nonIP",
// and the port still follows it, as in "nonIP:443".
INSTANTIATE_TEST_SUITE_P(
    Families, FlowLineAddressTest,
    ::testing::Values(AddressCase{"4", "8.8.8.8", "10.1.2.3"},
                      AddressCase{"\"IPv4\"", "8.8.8.8", "10.1.2.3"},
                      AddressCase{"6", "2001:db8::1", "fd00::2"},
                      AddressCase{"\"ipv6\"", "2001:db8::1", "fd00::2"},
                      AddressCase{"46", "8.8.8.8", "10.1.2.3"},  // 4 is looked for first
                      AddressCase{"0", "nonIP", "nonIP"}, AddressCase{"\"\"", "nonIP", "nonIP"},
                      AddressCase{"null", "nonIP", "nonIP"}));

TEST(FlowLineTest, ValuesInPlainTextForm) {
    FlowLineFormatter formatter;
    // Negative, large unsigned and fractional numbers; ISO-8859-1 bytes.
    std::string doc = FlowDocument("4", "r\xE9seau");
    // Each find takes the first match in the text, so the inserted number must not contain "443",
    // or the next replacement would hit the wrong place. The value is 2^64 - 1, which does not fit
    // a signed 64-bit integer.
    doc.replace(doc.find("1500"), 4, "18446744073709551615");
    doc.replace(doc.find("443"), 3, "-1");
    // The fraction must survive as written: "2.0" may not shrink to "2".
    doc.replace(doc.find("51234"), 5, "2.0");
    const auto result = formatter.Format(doc);
    ASSERT_TRUE(result) << result.problem;
    EXPECT_NE(result.line.find("Exp: r\xC3\xA9seau - Bytes: 18446744073709551615 -"),
              std::string_view::npos)
        << result.line;
    EXPECT_NE(result.line.find("8.8.8.8:-1 "), std::string_view::npos) << result.line;
    EXPECT_NE(result.line.find("10.1.2.3:2.0 "), std::string_view::npos) << result.line;
}

// Each erased text includes its trailing comma and blank, which keeps the rest valid JSON. Both
// source addresses go; only a formatter that does not ask for them can still succeed.
TEST(FlowLineTest, NonIpNeedsNoAddressMembers) {
    std::string doc = FlowDocument("0");
    for (const char* member : {"\"ID_008_sourceIPv4Address\": \"8.8.8.8\", ",
                               "\"ID_027_sourceIPv6Address\": \"2001:db8::1\", "}) {
        doc.erase(doc.find(member), std::string_view(member).size());
    }
    FlowLineFormatter formatter;
    EXPECT_TRUE(formatter.Format(doc));
}

struct ProblemCase {
    std::string document;
    std::string problem;
};

class FlowLineProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(FlowLineProblemTest, IsReportedNotPrinted) {
    FlowLineFormatter formatter;
    const auto result = formatter.Format(GetParam().document);
    EXPECT_FALSE(result);
    EXPECT_NE(result.problem.find(GetParam().problem), std::string_view::npos) << result.problem;
    // The formatter recovers for the next document.
    EXPECT_TRUE(formatter.Format(FlowDocument("4")));
}

// Cuts from the member's name through the next comma and blank: for "srcZone" that is the 18
// characters of name, value and separator. The member must be present, must not be the last one,
// and its value must not contain a comma followed by a blank.
std::string Without(std::string doc, std::string_view member) {
    const auto at = doc.find(member);
    doc.erase(at, doc.find(", ", at) + 2 - at);
    return doc;
}

// An array under the right name counts as no record at all. The IPv6 case needs version 6, because
// the version decides which addresses are required.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowLineProblemTest,
    ::testing::Values(ProblemCase{"{\"FlowRecord\": {\"a\": }}", "not JSON"},
                      ProblemCase{"{\"Other\": {}}", "no \"FlowRecord\""},
                      ProblemCase{"{\"FlowRecord\": [1, 2]}", "no \"FlowRecord\""},
                      ProblemCase{Without(FlowDocument("4"), "\"srcZone\""), "\"srcZone\""},
                      ProblemCase{Without(FlowDocument("4"), "\"IP_Version\""), "\"IP_Version\""},
                      ProblemCase{Without(FlowDocument("6"), "\"ID_028_destinationIPv6Address\""),
                                  "\"ID_028_destinationIPv6Address\""}));

// Feeds `reads` and collects what the assembler hands out, as "D:" or "S:" lines.
std::vector<std::string> Assemble(const std::vector<std::string>& reads,
                                  std::size_t limit = DocumentAssembler::kDefaultLimit) {
    // One assembler serves all the reads, so a document begun in one read can be completed by a
    // later one.
    DocumentAssembler assembler(limit);
    std::vector<std::string> pieces;
    for (const std::string& read : reads) {
        assembler.Append(read);
        // A single read can complete several pieces, hence the loop. The bytes are copied into a
        // string before the next call, so the list does not depend on the assembler's buffer.
        while (auto piece = assembler.Next()) {
            const char* tag = piece->kind == DocumentAssembler::Piece::Document ? "D:" : "S:";
            pieces.push_back(tag + std::string(piece->bytes));
        }
    }
    return pieces;
}

TEST(DocumentAssemblerTest, EverySplitOfTwoDocumentsGivesEachOnceAndWhole) {
    // Braces and escaped quotes inside strings must not end a document.
    const std::string first = R"({"a": "}{\"", "b": [{"c": "\\"}]})";
    const std::string second = FlowDocument("4");
    // The newline between the documents must not show up as a skipped piece: the expected list
    // holds the two documents alone.
    const std::string stream = first + "\n" + second;
    // The first cut visits each position, both ends included, so empty reads occur as well. The
    // second moves in steps of 31 to keep the number of combinations down.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 31) {
            const auto pieces = Assemble(
                {stream.substr(0, cut), stream.substr(cut, cut2 - cut), stream.substr(cut2)});
            ASSERT_EQ(pieces, (std::vector<std::string>{"D:" + first, "D:" + second}))
                << "cuts at " << cut << ", " << cut2;
        }
    }
}

// Skipped bytes are handed out without waiting for the next object: "] oops" comes before "{}" has
// been fed. Its leading blank is dropped, while the newline after "garbage" is kept.
TEST(DocumentAssemblerTest, BytesOutsideADocumentAreSkippedUpToTheNextObject) {
    EXPECT_EQ(Assemble({"garbage\n{\"a\": 1}", " ] oops", "{}"}),
              (std::vector<std::string>{"S:garbage\n", "D:{\"a\": 1}", "S:] oops", "D:{}"}));
}

// The unfinished document is 107 bytes long, 7 plus 100, against a limit of 64, so it is given up
// before its end arrives. Its tail then lies outside any document and is skipped too, until the
// next opening brace starts afresh.
TEST(DocumentAssemblerTest, OversizedDocumentIsDroppedAndTheStreamResynchronises) {
    const std::string big = "{\"a\": \"" + std::string(100, 'x');
    const auto pieces = Assemble({big, "\"}", "{\"b\": 2}"}, 64);
    EXPECT_EQ(pieces, (std::vector<std::string>{"S:" + big, "S:\"}", "D:{\"b\": 2}"}));
}

}  // namespace
}  // namespace livetap
