/*
 * Runs the CSV converter through RunCsvTool on files that EncodeFile builds in a temporary
 * directory, then compares the status, standard output, standard error and written file with
 * expected values. One parameterised suite goes through the four layouts and checks exact text and
 * shared columns. A second goes through a table of filter options and compares the FLOWIDs that
 * remain, and a third goes through refused command lines. Two plain tests cover progress text and
 * output errors. Lines and Fields undo the CSV form so that records can be compared by value.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "flow_file_writer.h"
#include "test_support.h"

namespace ovftools::testing {
namespace {

// Compared whole wherever an expected text holds {usage}, so spacing and line breaks must match
// what the tool prints, down to the last newline.
const char* const kUsage =
    "Usage:\n"
    "ovf-csv < -s srcaddr> < -d dstaddr > < -e expaddr > < -a anyaddr> < -S srcport > < -D dstport "
    "> "
    "< -A aport > -i inputfile < -o outputfile >\n"
    "-s = select only records where source address is srcaddr\n"
    "-d = select only records where destination address is dstaddr\n"
    "-e = select only records where exporter address is expaddr\n"
    "-a = select only records where exporter,source or destination address is anyaddr\n"
    "-S = select only records where source port is srcport\n"
    "-D = select only records where destination port is dstport\n"
    "-A = select only records where source or destination port is aport\n"
    "-i = use inputfile for data processing (mandatory)\n"
    "-o = output all results to outputfile (if missing, stdout)\n";

// Takes codes 3 to 6 only: the index is the distance from kDemo, so kAnalytic gives 5 - 3 = 2,
// "analytic". The name becomes part of golden file names and test names, and in upper case part of
// the expected record type line.
const char* FormatName(std::uint8_t format) {
    const char* names[] = {"demo", "compact", "analytic", "full"};
    return names[format - kDemo];
}

// A closing newline adds no extra entry, but an empty line does: "h\nr\n\n\n" gives "h", "r", ""
// and "". That is how the two empty lines at the end of the output can be counted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits a line of quoted fields (quotes inside doubled).
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Must come before the plain quote test, or a doubled quote would close and reopen the
        // field and lose the character. It applies inside quotes only, so the empty field "" opens
        // and closes instead of yielding a quote. "exp""orter" becomes exp"orter.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is emptied before the next field
            // is collected.
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it and is added here. An empty line therefore gives one
    // empty field, not zero fields.
    fields.push_back(field);
    return fields;
}

// The parameter is the format code written into the file header, which also picks the record
// layout.
class CsvFormatTest : public ::testing::TestWithParam<std::uint8_t> {};

// To standard output: header, one line per record, two empty lines, no
// progress; every byte checked against the golden file.
TEST_P(CsvFormatTest, WritesTheExactTextToStandardOutput) {
    const TempDir dir;
    const std::string in = (dir / "in.ovf").string();
    WriteBytes(in, EncodeFile(GetParam(), {RichFlow(), EdgeFlow()}));

    const RunResult result = RunCsvTool({"ovf-csv", "-i", in});

    EXPECT_EQ(result.status, 0);
    // The expected text is 19 characters long, and its leading newline shows that the count stands
    // on a line of its own. Standard error shorter than that would make substr throw.
    EXPECT_EQ(result.err.substr(result.err.size() - 19), "\nDecoding 2 record\n");
    ExpectGolden(std::string("csv_") + FormatName(GetParam()) + ".csv", result.out);
    const std::vector<std::string> lines = Lines(result.out);
    // One header, two records and two empty lines. This stops the test on a mismatch because the
    // lines are indexed below.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    // The analytic and full layouts add four columns to the 17 that the demo and compact layouts
    // have.
    const std::size_t columns = GetParam() >= kAnalytic ? 21 : 17;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Fields(lines[i]).size(), columns) << lines[i];
    }
    // Quotes inside texts are doubled, so the fields read back whole.
    EXPECT_EQ(Fields(lines[2])[3], EdgeFlow().exporter);
}

// The same flows give the same values in the columns all layouts share.
TEST_P(CsvFormatTest, SharedColumnsAgreeWithTheCompactLayout) {
    const TempDir dir;
    const std::vector<Flow> flows = {RichFlow(), EdgeFlow()};
    WriteBytes(dir / "compact", EncodeFile(kCompact, flows));
    WriteBytes(dir / "other", EncodeFile(GetParam(), flows));
    const auto compact = Lines(RunCsvTool({"ovf-csv", "-i", (dir / "compact").string()}).out);
    const auto other = Lines(RunCsvTool({"ovf-csv", "-i", (dir / "other").string()}).out);
    // Checked first, since the loop indexes both lists with the same i.
    ASSERT_EQ(compact.size(), other.size());
    // The header is compared too, so column names must agree as well as values. The two empty
    // lines at the end have one empty field each and pass through unchanged.
    for (std::size_t i = 0; i < compact.size(); ++i) {
        std::vector<std::string> fields = Fields(other[i]);
        if (fields.size() == 21) {
            // Drop FLOWSEQUENCE, IP_FLOW_DIRECTION, NPAR and CATEGORY.
            fields.erase(fields.begin() + 13, fields.begin() + 16);
            // Erased after the later columns, because removing index 5 first would shift them down
            // by one. Three columns from 13 and this one bring 21 down to 17.
            fields.erase(fields.begin() + 5);
        }
        EXPECT_EQ(fields, Fields(compact[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CsvFormatTest,
                         ::testing::Values(kDemo, kCompact, kAnalytic, kFull),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

// One run of the filter test: the options go on the command line, and the FLOWIDs in kept must
// come out in file order.
struct FilterCase {
    const char* name;
    std::uint8_t format;
    std::vector<std::string> options;
    std::vector<std::string> kept;  // FLOWIDs
    std::string err;                // between the option echo and the record type line
};

// GoogleTest finds this overload by argument type and prints the case name in messages instead of
// the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

// Sets the fields that the filters look at, plus a valid receive time; the rest stay zero or
// empty.
Flow Filtered(std::uint64_t id, const char* exporter, const char* src, const char* dst,
              std::uint16_t sport, std::uint16_t dport, const char* npar) {
    Flow f;
    f.flow_id = id;
    f.exporter = exporter;
    f.src = src;
    f.dst = dst;
    f.src_port = sport;
    f.dst_port = dport;
    f.npar = npar;
    f.received = 1615107903;
    return f;
}

const std::vector<Flow> kFilteredFlows = {
    Filtered(1, "192.0.2.1", "10.0.0.1", "10.0.0.2", 53, 40000, "DNS"),
    Filtered(2, "192.0.2.1", "10.0.0.10", "10.0.0.1", 40001, 53, "dns-over-tls"),
    Filtered(3, "10.0.0.1", "172.16.0.1", "172.16.0.2", 80, 8080, "HTTP"),
    Filtered(4, "192.0.2.2", "2001:DB8::1", "2001:db8::2", 443, 50000, "HTTPS"),
};

// The echoed text shows the value after parsing, not as typed: 65616 - 65536 = 80, so that case
// echoes 80 and keeps flow 3. A port that parses to zero gives no echo and filters nothing.
// Addresses match whole and NPAR matches any part of the text, both ignoring case. With several
// filters a record must pass them all, and the echo follows a fixed order, with addresses first,
// then NPAR, then ports.
const FilterCase kFilterCases[] = {
    {"None", kFull, {}, {"1", "2", "3", "4"}, ""},
    {"SourceWholeText", kFull, {"-s", "10.0.0.1"}, {"1"}, "Filter SrcFilter: 10.0.0.1\n"},
    {"SourceIgnoresCase",
     kCompact,
     {"-s", "2001:db8::1"},
     {"4"},
     "Filter SrcFilter: 2001:db8::1\n"},
    {"SourceAttachedValue", kDemo, {"-s10.0.0.1"}, {"1"}, "Filter SrcFilter: 10.0.0.1\n"},
    {"LastOccurrenceWins",
     kCompact,
     {"-s", "10.0.0.10", "-s", "10.0.0.1"},
     {"1"},
     "Filter SrcFilter: 10.0.0.1\n"},
    {"Destination", kAnalytic, {"-d", "10.0.0.1"}, {"2"}, "Filter DstFilter: 10.0.0.1\n"},
    {"Exporter", kCompact, {"-e", "192.0.2.2"}, {"4"}, "Filter ExpFilter: 192.0.2.2\n"},
    {"AnyAddressIncludesExporter",
     kFull,
     {"-a", "10.0.0.1"},
     {"1", "2", "3"},
     "Filter AnyFilter: 10.0.0.1\n"},
    {"SourcePort", kCompact, {"-S", "80"}, {"3"}, "Filter SrcPort: 80\n"},
    {"PortZeroIsUnset", kCompact, {"-S", "0"}, {"1", "2", "3", "4"}, ""},
    {"PortModulo65536", kCompact, {"-S", "65616"}, {"3"}, "Filter SrcPort: 80\n"},
    {"PortLeadingDigits", kCompact, {"-S", "53abc"}, {"1"}, "Filter SrcPort: 53\n"},
    {"PortWithoutDigitsIsUnset", kCompact, {"-S", "abc"}, {"1", "2", "3", "4"}, ""},
    {"DestinationPort", kFull, {"-D", "53"}, {"2"}, "Filter DstPort: 53\n"},
    {"AnyPort", kAnalytic, {"-A", "53"}, {"1", "2"}, "Filter AnyPort: 53\n"},
    {"NparIgnoresCaseFull", kFull, {"-n", "dns"}, {"1", "2"}, "Filter NPARFilter: dns\n"},
    {"NparAnalytic", kAnalytic, {"-n", "TTP"}, {"3", "4"}, "Filter NPARFilter: TTP\n"},
    {"NparIgnoredOnCompact",
     kCompact,
     {"-n", "dns"},
     {"1", "2", "3", "4"},
     "Filter NPARFilter: dns\n"},
    {"NparIgnoredOnDemo", kDemo, {"-n", "dns"}, {"1", "2", "3", "4"}, "Filter NPARFilter: dns\n"},
    {"AddressAndPort",
     kFull,
     {"-s", "10.0.0.1", "-A", "53"},
     {"1"},
     "Filter SrcFilter: 10.0.0.1\nFilter AnyPort: 53\n"},
    {"AllMustPass",
     kFull,
     {"-e", "192.0.2.1", "-D", "53", "-n", "TLS"},
     {"2"},
     "Filter ExpFilter: 192.0.2.1\nFilter NPARFilter: TLS\nFilter DstPort: 53\n"},
    {"NothingPasses", kFull, {"-a", "10.9.9.9"}, {}, "Filter AnyFilter: 10.9.9.9\n"},
};

class CsvFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(CsvFilterTest, KeepsTheMatchingRecords) {
    const FilterCase& c = GetParam();
    const TempDir dir;
    const std::string in = (dir / "in").string();
    const std::string out = (dir / "out.csv").string();
    WriteBytes(in, EncodeFile(c.format, kFilteredFlows));
    std::vector<std::string> args = {"ovf-csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-q", "1", "-i", in, "-o", out});

    const RunResult result = RunCsvTool(args);

    EXPECT_EQ(result.status, 0);
    // With -o the rows go to the file, yet the two closing newlines still go to standard output.
    EXPECT_EQ(result.out, "\n\n");
    const std::string name = FormatName(c.format);
    std::string upper;
    for (char ch : name) {
        upper += static_cast<char>(std::toupper(ch));
    }
    // Demo and compact records have no NPAR field, so an NPAR filter is echoed but cannot be
    // applied. The echo in the case tells whether such a filter was given: NparIgnoredOnDemo
    // expects the warning, NparAnalytic does not.
    const bool warns =
        c.format <= kCompact && !c.err.empty() && c.err.find("NPAR") != std::string::npos;
    // Compared whole, so the order of the messages counts too. A full file gives "record type:
    // FULL (3360) bytes record size". The final count is the number of records in the file, 4 even
    // when the filter keeps none.
    EXPECT_EQ(
        result.err,
        c.err + "Header correct\nOrvane file format Version 1\nrecord type: " + upper + " (" +
            std::to_string(RecordSizeOf(c.format)) + ") bytes record size\n" +
            (warns ? "Warning, NPAR filter cannot be applied on " + upper + " data files\n" : "") +
            "Decoding 4 record\n");
    std::vector<std::string> kept;
    const std::vector<std::string> lines = Lines(ReadBytes(out));
    // Starts at 1 to skip the header; column 0 is the FLOWID. When nothing passes, the header
    // stands alone and kept stays empty.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        kept.push_back(Fields(lines[i])[0]);
    }
    EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Filters, CsvFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A command line that must be refused, without the program name, which the test puts in front.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // {usage}: the usage text
    int status;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Unknown options and missing values give status 255; conflicts and a missing -i give 1. Conflicts
// are found before the missing input file, as AnyWithDestination shows, and the source conflict is
// reported first whatever the order of the options. Address filters are echoed before the port
// conflict is checked, so AnyPortWithSourcePort still prints its AnyFilter line.
const OptionCase kOptionCases[] = {
    {"NoArguments", {}, "-i is missing !\n{usage}", 1},
    {"UnknownOption", {"-x", "1"}, "ovf-csv: invalid option -- 'x'\nInvalid flag -?\n{usage}", 255},
    {"QuietNeedsAValue",
     {"-i", "f", "-q"},
     "ovf-csv: option requires an argument -- 'q'\nInvalid flag -?\n{usage}",
     255},
    {"LongOptionIsUnknown",
     {"--input", "f"},
     "ovf-csv: invalid option -- '-'\nInvalid flag -?\n{usage}",
     255},
    {"AnyWithSource",
     {"-a", "x", "-s", "y", "-i", "f"},
     "Use <-a anyaddr > or <-s srcaddr > , not both !!!\n{usage}",
     1},
    {"AnyWithDestination",
     {"-d", "y", "-a", "x"},
     "Use <-a anyaddr > or <-d dstaddr > , not both !!!\n{usage}",
     1},
    {"AnyWithExporter",
     {"-a", "x", "-e", "y"},
     "Use <-a anyaddr > or <-e dstaddr > , not both !!!\n{usage}",
     1},
    {"AnyWithAllThree",
     {"-e", "z", "-d", "y", "-s", "w", "-a", "x"},
     "Use <-a anyaddr > or <-s srcaddr > , not both !!!\n{usage}",
     1},
    {"AnyPortWithSourcePort",
     {"-a", "x", "-A", "53", "-S", "80", "-i", "f"},
     "Filter AnyFilter: x\nUse <-A aport > or < -S sport > , not both !!!\n{usage}",
     1},
    {"AnyPortWithDestinationPort",
     {"-A", "53", "-D", "80"},
     "Use <-A aport > or < -D dport > , not both !!!\n{usage}",
     1},
    {"FiltersEchoedInOrder",
     {"-n", "d", "-D", "2", "-e", "c", "-S", "1", "-d", "b", "-s", "a", "-q", "0"},
     "Filter SrcFilter: a\nFilter DstFilter: b\nFilter ExpFilter: c\nFilter NPARFilter: d\n"
     "Filter SrcPort: 1\nFilter DstPort: 2\n-i is missing !\n{usage}",
     1},
    {"AfterDoubleDashNothingCounts", {"--", "-i", "f"}, "-i is missing !\n{usage}", 1},
};

class CsvOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CsvOptionTest, RefusesWithUsage) {
    std::vector<std::string> args = {"ovf-csv"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult result = RunCsvTool(args);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, Fill(GetParam().err, {{"usage", kUsage}}));
    // A refused run prints nothing here, not even the two closing newlines.
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Options, CsvOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The carriage return lets each progress message overwrite the previous one on a terminal. The two
// newlines at the end come with or without progress.
TEST(Csv, ProgressOnlyForAFileAndWithoutQuiet) {
    const TempDir dir;
    const std::string in = (dir / "in").string();
    WriteBytes(in, EncodeFile(kCompact, {RichFlow(), EdgeFlow()}));
    const std::string out = (dir / "out").string();

    EXPECT_EQ(RunCsvTool({"ovf-csv", "-i", in, "-o", out}).out,
              "Reading flow 1 of 2\rReading flow 2 of 2\r\n\n");
    // Progress counts every record read, kept or not.
    EXPECT_EQ(RunCsvTool({"ovf-csv", "-s", "none", "-i", in, "-o", out}).out,
              "Reading flow 1 of 2\rReading flow 2 of 2\r\n\n");
    // No source address equals "none", so the file holds just the header.
    EXPECT_EQ(Lines(ReadBytes(out)).size(), 1u);
    // The presence of -q turns progress off, whatever its value: 0 silences it as 1 does.
    EXPECT_EQ(RunCsvTool({"ovf-csv", "-q", "0", "-i", in, "-o", out}).out, "\n\n");
}

TEST(Csv, OutputFailures) {
    const TempDir dir;
    const std::string in = (dir / "in").string();
    WriteBytes(in, EncodeFile(kFull, {RichFlow()}));

    // The parent directory is never created, so opening the file fails.
    const std::string unwritable = (dir / "missing" / "out.csv").string();
    RunResult result = RunCsvTool({"ovf-csv", "-i", in, "-o", unwritable});
    EXPECT_EQ(result.status, 1);
    // The exact text fixes when the output is opened: after the header and version are reported,
    // before the record type line.
    EXPECT_EQ(result.err, "Header correct\nOrvane file format Version 1\nCan't open " + unwritable +
                              " for writing\n");

    // On Linux this device opens normally but refuses writes with "no space left", so the error
    // can only show up while writing or flushing.
    result = RunCsvTool({"ovf-csv", "-q", "1", "-i", in, "-o", "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error writing /dev/full\n"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace ovftools::testing
