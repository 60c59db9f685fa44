// The opening procedure, as each tool runs it: messages, exit statuses and
// what becomes of the output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "flow_file_writer.h"
#include "test_support.h"

namespace ovftools::testing {
namespace {

// Two parameterised suites run the tools in-process on files written to a temporary directory. The
// first crosses a table of input files with the JSON, CSV and timespan tools: a row holds one
// template of the expected standard error, and the test completes it with the wording of the tool
// at hand before it compares status, messages and output file. The second passes the JSON and CSV
// tools an output path that leads back to the input, and checks that the input keeps its bytes.
enum class Output { Absent, Empty, Written };

// One row serves three tools, so what differs between them sits in placeholders or in fields of
// its own. The timespan tool gets no output path and therefore has no output field.
struct OpeningCase {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no such file
    int status;
    std::string err;          // {type}: the tool's record-type line, {more}: the tool's own lines
    // Empty, with a record_size of 0, in rows whose err has no {type}; the type line is still
    // built for them but finds no place to go.
    const char* type_format;  // record format named by {type}
    std::size_t record_size;  // its size
    // Replaces {more} for the timespan tool; for the other two the placeholder becomes nothing.
    std::string timespan_more;
    // Rows with a rejected header expect an empty JSON file but no CSV file; a size that does not
    // fit whole records leaves both files empty.
    Output json_output;
    Output csv_output;
    bool directory = false;  // the input is a directory
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the bytes of the struct.
void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.name;
}

// The braces choose the list constructor, so a zero stays a byte of its own: Header(6, 0) is four
// bytes long.
std::string Header(char format, char version) {
    return std::string{'K', 'W', format, version};
}

// Literals with control bytes carry an explicit length. ShortHeader has three bytes and expects
// version 0, so a missing header byte counts as zero. LowerCaseSignature has a full 3360-byte
// body, which leaves the signature as the reason for refusal. The size rows sit one byte off a
// whole record: 217 against 216, and 16599 against 16600. Version255 expects the byte 0xFF to
// print as 255, not as a negative number.
const OpeningCase kCases[] = {
    {"Missing", std::nullopt, 1, "Can't open {in} for reading\n", "", 0, "", Output::Absent,
     Output::Absent},
    {"Directory", std::nullopt, 1, "Can't open {in} for reading\n", "", 0, "", Output::Absent,
     Output::Absent, true},
    {"Empty", std::string(), 255,
     std::string("Not a Orvane datafile. Sorry !\nOrvane file format Version 0\nSignature: ") +
         std::string(2, '\0') + "\nRecord format: 0\n",
     "", 0, "", Output::Empty, Output::Absent},
    {"ShortHeader", std::string("KW\x06", 3), 255,
     "Not a Orvane datafile. Sorry !\nOrvane file format Version 0\nSignature: KW\nRecord format: "
     "6\n",
     "", 0, "", Output::Empty, Output::Absent},
    {"LowerCaseSignature", std::string("kw\x06\x01", 4) + std::string(3360, 'x'), 255,
     "Not a Orvane datafile. Sorry !\nOrvane file format Version 1\nSignature: kw\nRecord format: "
     "6\n",
     "", 0, "", Output::Empty, Output::Absent},
    {"FormatCode2", Header(2, 7), 255, "Wrong storage format\nOrvane file format Version 7\n{more}",
     "", 0, "Unknown record type: 2 , aborting\n", Output::Empty, Output::Absent},
    {"FormatCode7", Header(7, 1) + std::string(216, '\0'), 255,
     "Wrong storage format\nOrvane file format Version 1\n{more}", "", 0,
     "Unknown record type: 7 , aborting\n", Output::Empty, Output::Absent},
    {"OneByteTooMany", Header(4, 1) + std::string(217, '\0'), 1,
     "Header correct\nOrvane file format Version 1\n{type}Error, filesize does not match exact "
     "number of records\n",
     "COMPACT", 216, "", Output::Empty, Output::Empty},
    {"PartOfOneRecord", Header(3, 1) + std::string(16599, '\0'), 1,
     "Header correct\nOrvane file format Version 1\n{type}Error, filesize does not match exact "
     "number of records\n",
     "DEMO", 16600, "", Output::Empty, Output::Empty},
    {"HeaderOnlyVersion0", Header(6, 0), 0, "Header correct\nOrvane file format Version 0\n{type}",
     "FULL", 3360, "", Output::Written, Output::Written},
    {"Version255", Header(5, '\xFF') + EncodeRecord(kAnalytic, RichFlow()), 0,
     "Header correct\nOrvane file format Version 255\n{type}", "ANALYTIC", 480, "", Output::Written,
     Output::Written},
};

enum class Which { Json, Csv, Timespan };

std::string ToolName(Which which) {
    return which == Which::Json ? "Json" : which == Which::Csv ? "Csv" : "Timespan";
}

class OpeningTest : public ::testing::TestWithParam<std::tuple<OpeningCase, Which>> {};

TEST_P(OpeningTest, ReportsAndEndsAsTheToolMust) {
    const auto& [c, which] = GetParam();
    const TempDir dir;
    const std::string in = (dir / "in.ovf").string();
    const std::string out = (dir / "out").string();
    // Without bytes nothing is created here, so the path stays missing unless the next step makes
    // a directory of it.
    if (c.bytes) {
        WriteBytes(in, *c.bytes);
    }
    if (c.directory) {
        std::filesystem::create_directory(in);
    }
    const std::string size = std::to_string(c.record_size);
    std::string type;
    std::string more;
    RunResult result;
    // Stays Absent for the timespan tool, which is never told about out.
    Output expected_output = Output::Absent;
    switch (which) {
        case Which::Json:
            result = RunJsonTool({"ovf-json", in, out});
            // Each tool words this line differently, and the text must match the tool's letter for
            // letter, spelling included.
            type = Fill("recort type: {f} ({s}) bytes\n", {{"f", c.type_format}, {"s", size}});
            expected_output = c.json_output;
            break;
        case Which::Csv:
            result = RunCsvTool({"ovf-csv", "-i", in, "-o", out});
            type = Fill("record type: {f} ({s}) bytes record size\n",
                        {{"f", c.type_format}, {"s", size}});
            expected_output = c.csv_output;
            // A successful CSV run also reports its record count. Dividing the whole file size,
            // header included, still gives the right count because the four header bytes are less
            // than a record: 484 / 480 is 1 and 4 / 3360 is 0. Rows with status 0 have bytes, so
            // the optional may be dereferenced.
            if (c.status == 0) {
                type += "Decoding " +
                        std::to_string(c.bytes->size() / std::max<std::size_t>(c.record_size, 1)) +
                        " record\n";
            }
            break;
        case Which::Timespan:
            result = RunTimespanTool({"ovf-timespan", in});
            type = Fill("record type: {f} ({s}) bytes\n", {{"f", c.type_format}, {"s", size}});
            more = c.timespan_more;
            break;
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, Fill(c.err, {{"in", in}, {"type", type}, {"more", more}}));
    switch (expected_output) {
        case Output::Absent:
            EXPECT_FALSE(std::filesystem::exists(out));
            break;
        case Output::Empty:
            // Must stop the test here, because file_size throws when the file does not exist.
            ASSERT_TRUE(std::filesystem::exists(out));
            EXPECT_EQ(std::filesystem::file_size(out), 0u);
            break;
        case Output::Written:
            EXPECT_GT(std::filesystem::file_size(out), 0u);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OpeningTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Which::Json, Which::Csv,
                                                              Which::Timespan)),
                         [](const auto& info) {
                             // Joins case and tool, as in HeaderOnlyVersion0Csv; test names must
                             // be unique and purely alphanumeric or underscore.
                             return std::string(std::get<0>(info.param).name) +
                                    ToolName(std::get<1>(info.param));
                         });

// An output path that names the data file itself (directly, through
// another spelling or a link) is refused before the data file is truncated.
struct SameFileCase {
    const char* name;
    bool csv;
    const char* output;  // relative to the directory; "in.ovf" is the data file
};

void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SameFileTest : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileTest, LeavesTheDataFileAsItWas) {
    const TempDir dir;
    const std::string in = (dir / "in.ovf").string();
    const std::string bytes = EncodeFile(kCompact, {RichFlow(), EdgeFlow()});
    WriteBytes(in, bytes);
    std::filesystem::create_symlink(dir / "in.ovf", dir / "link.ovf");
    // Joining paths does not normalise them, so "./in.ovf" remains a different string from the
    // input path while naming the same file.
    const std::string out = (dir / GetParam().output).string();

    const RunResult result = GetParam().csv ? RunCsvTool({"ovf-csv", "-i", in, "-o", out})
                                            : RunJsonTool({"ovf-json", in, out});

    EXPECT_EQ(result.status, 1);
    // Searches instead of comparing the whole text, so other messages may stand around this one.
    EXPECT_NE(result.err.find("Can't open " + out + " for writing\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadBytes(in), bytes);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SameFileTest,
                         ::testing::Values(SameFileCase{"JsonSamePath", false, "in.ovf"},
                                           SameFileCase{"JsonThroughLink", false, "link.ovf"},
                                           SameFileCase{"CsvSamePath", true, "in.ovf"},
                                           SameFileCase{"CsvOtherSpelling", true, "./in.ovf"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovftools::testing
