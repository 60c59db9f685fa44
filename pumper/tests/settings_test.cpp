/*
 * Checks how the pump gets its settings and what a run does with them at startup. The first tests
 * read and write pumper.ini in a fresh temporary directory, where a missing key makes the whole
 * file count as incomplete. The next ones parse option lists into the same Settings type, with
 * defaults for what is not given. The last ones call RunPumper in this process through RunIn and
 * compare exit status and text for runs that end before any brick is loaded.
 */
#include "settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "brick_files.h"
#include "pump.h"

namespace pumper {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Complete without elk_cafile and metrics_port, which may be absent. The ports 8124 and 9093
// differ from the defaults 8123 and 9092, so a test can tell a value read from the file from a
// default. Keep nodelete as the last line, because one test cuts the text from there to the end.
const char kCompleteFile[] =
    "[main]\n"
    "ch_server = 10.0.0.1\nch_port = 8124\nch_user = chu\nch_password = chp\n"
    "my_server = \nmy_port = 3306\nmy_user = \nmy_password = \n"
    "elk_server = \nelk_port = 9200\nelk_user = \nelk_password = \nelk_opensearch = False\n"
    "k_server = kafka1\nk_port = 9093\nk_user = \nk_password = \n"
    "i_server = influx\ni_port = 8086\ni_user = iu\ni_password = ip\n"
    "s_server = \ns_port = 514\n"
    "datapath = /var/spool/bricks\nnodelete = \n";

TEST(SettingsFileTest, CompleteFileWithoutTheOptionalTrustAnchor) {
    TempDir dir;
    WriteFile(dir / "pumper.ini", kCompleteFile);
    const auto settings = ReadSettingsFile(dir / "pumper.ini");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->ch_server, "10.0.0.1");
    EXPECT_EQ(settings->ch_port, "8124");
    EXPECT_EQ(settings->ch_password, "chp");
    EXPECT_EQ(settings->k_port, "9093");
    EXPECT_EQ(settings->i_password, "ip");
    EXPECT_EQ(settings->datapath, "/var/spool/bricks");
    EXPECT_EQ(settings->elk_cafile, "");
    EXPECT_EQ(settings->metrics_port, "");
}

TEST(SettingsFileTest, MissingKeyOrFileIsIncomplete) {
    TempDir dir;
    std::string text = kCompleteFile;
    // Erasing from a position without a length drops everything up to the end, so nodelete is the
    // one key lost.
    text.erase(text.find("nodelete"));
    WriteFile(dir / "pumper.ini", text);
    EXPECT_FALSE(ReadSettingsFile(dir / "pumper.ini"));
    EXPECT_FALSE(ReadSettingsFile(dir / "absent.ini"));
}

TEST(SettingsFileTest, WrittenOwnerOnlyInKeyOrderAndReadBack) {
    TempDir dir;
    // The file already exists with mode 0644, so the 0600 checked below has to come from the write
    // itself.
    WriteFile(dir / "pumper.ini", "old");
    ::chmod((dir / "pumper.ini").c_str(), 0644);
    Settings settings;
    settings.ch_server = "ch";
    settings.my_password = "p=w;rd";
    settings.elk_cafile = "/etc/ca.pem";
    settings.metrics_port = "9187";
    // The result tests true on failure, hence ASSERT_FALSE for a successful write.
    ASSERT_FALSE(WriteSettingsFile(dir / "pumper.ini", settings));

    struct stat info {};
    ASSERT_EQ(::stat((dir / "pumper.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // Fields left unset come out with their defaults, such as ch_port = 8123. The two optional
    // keys come last and an empty line ends the file. The comparison is exact, so a new or moved
    // key has to be changed here too.
    EXPECT_EQ(ReadFile(dir / "pumper.ini"),
              "[main]\n"
              "ch_server = ch\nch_port = 8123\nch_user = \nch_password = \n"
              "my_server = \nmy_port = 3306\nmy_user = \nmy_password = p=w;rd\n"
              "elk_server = \nelk_port = 9200\nelk_user = \nelk_password = \n"
              "elk_opensearch = False\n"
              "k_server = \nk_port = 9092\nk_user = \nk_password = \n"
              "i_server = \ni_port = 8086\ni_user = \ni_password = \n"
              "s_server = \ns_port = 514\n"
              "datapath = \nnodelete = \nelk_cafile = /etc/ca.pem\nmetrics_port = 9187\n\n");
    const auto back = ReadSettingsFile(dir / "pumper.ini");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->my_password, "p=w;rd");
    EXPECT_EQ(back->elk_cafile, "/etc/ca.pem");
    EXPECT_EQ(back->metrics_port, "9187");
    // The ini file must be the sole entry, so a write may not leave a helper file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SettingsFileTest, ValuesWithSemicolonsAndLongLinesReadBackAsWritten) {
    TempDir dir;
    Settings settings;
    settings.ch_server = "ch";
    // Some ini readers start a comment at a semicolon or hash that follows a space; this value
    // must come back whole.
    settings.ch_password = "pa ;ss #1";
    // Seven characters plus 300 give a value of 307, which must be neither wrapped nor cut on the
    // way out and back.
    settings.datapath = "/spool/" + std::string(300, 'd');
    ASSERT_FALSE(WriteSettingsFile(dir / "pumper.ini", settings));
    const auto back = ReadSettingsFile(dir / "pumper.ini");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ch_password, settings.ch_password);
    EXPECT_EQ(back->datapath, settings.datapath);
}

// One way of writing the datapath line and what the reader should make of it.
struct FileCase {
    std::string name;
    std::string edit;                     // replaces the datapath line of a complete file
    std::optional<std::string> datapath;  // nothing: the file is incomplete
};

class SettingsFileFormTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileFormTest, ReadsTheDatapath) {
    TempDir dir;
    std::string text = kCompleteFile;
    const std::string line = "datapath = /var/spool/bricks\n";
    // The edit takes the place of the whole line with its newline, so it must bring its own
    // newline. It may span several lines or open a section, and then the nodelete line that
    // follows belongs to that section.
    text.replace(text.find(line), line.size(), GetParam().edit);
    WriteFile(dir / "pumper.ini", text);
    const auto settings = ReadSettingsFile(dir / "pumper.ini");
    // Stops the test on a mismatch, so the expected value dereferenced below is known to exist.
    ASSERT_EQ(settings.has_value(), GetParam().datapath.has_value());
    if (settings) {
        EXPECT_EQ(settings->datapath, *GetParam().datapath);
    }
}

// An indented line continues the value, so "/d" and "  /e" give "/d\n/e" with the indent gone. In
// OtherSection, [main] is opened a second time and its datapath wins over the one in [other]. In
// OnlyInOtherSection, both datapath and nodelete end up under [other], so [main] lacks them. A
// line that cannot be parsed spoils the whole file, not just its own key.
INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsFileFormTest,
    ::testing::Values(FileCase{"Colon", "datapath: /d\n", "/d"},
                      FileCase{"UpperCaseKey", "DataPath = /d\n", "/d"},
                      FileCase{"CommentLines", "# note\n; note\ndatapath = /d\n", "/d"},
                      FileCase{"HashInValue", "datapath = /d #x\n", "/d #x"},
                      FileCase{"CrLf", "datapath = /d\r\n", "/d"},
                      FileCase{"Continuation", "datapath = /d\n  /e\n", "/d\n/e"},
                      FileCase{"OtherSection", "[other]\ndatapath = /x\n[main]\ndatapath = /d\n",
                               "/d"},
                      FileCase{"OnlyInOtherSection", "[other]\ndatapath = /d\n", std::nullopt},
                      FileCase{"LineWithoutDelimiter", "datapath\n", std::nullopt},
                      FileCase{"UnclosedSection", "[main\ndatapath = /d\n", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The pointer to member picks the one setting to compare. An empty args list checks the default of
// that setting.
struct OptionCase {
    std::vector<std::string_view> args;
    std::string Settings::*member;
    std::string value;
};

class ParseOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, SetsTheSetting) {
    const ParsedOptions parsed = ParseOptions(GetParam().args);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.settings.*GetParam().member, GetParam().value);
}

// Values may follow as the next argument, after an equals sign, or joined to a short option: "-n
// Yes", "--nodelete=Yes" and "-nYes" all give "Yes". The case with -a checks that the option is
// accepted and that parsing goes on to --SS after it.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseOptionsTest,
    ::testing::Values(OptionCase{{"--CHS", "10.1.1.1"}, &Settings::ch_server, "10.1.1.1"},
                      OptionCase{{"--CHS=10.1.1.2"}, &Settings::ch_server, "10.1.1.2"},
                      OptionCase{{}, &Settings::ch_port, "8123"},
                      OptionCase{{"--MYHP", "3307"}, &Settings::my_port, "3307"},
                      OptionCase{{}, &Settings::my_port, "3306"},
                      OptionCase{{}, &Settings::elk_port, "9200"},
                      OptionCase{{}, &Settings::elk_opensearch, "False"},
                      OptionCase{{"--ELKO", "True"}, &Settings::elk_opensearch, "True"},
                      OptionCase{{}, &Settings::s_port, "514"},
                      OptionCase{{"--SP", "5514"}, &Settings::s_port, "5514"},
                      OptionCase{{"--DP", "/spool"}, &Settings::datapath, "/spool"},
                      OptionCase{{"-n", "Yes"}, &Settings::nodelete, "Yes"},
                      OptionCase{{"-nYes"}, &Settings::nodelete, "Yes"},
                      OptionCase{{"--nodelete=Yes"}, &Settings::nodelete, "Yes"},
                      OptionCase{{"-a", "Yes", "--SS", "log"}, &Settings::s_server, "log"},
                      OptionCase{{"--ELKCA", "/ca.pem"}, &Settings::elk_cafile, "/ca.pem"},
                      OptionCase{{}, &Settings::k_port, "9092"},
                      OptionCase{{}, &Settings::i_port, "8086"}));

// --CHS and --DP lack their value, while --KS and -x are refused even with a value behind them.
TEST(ParseOptionsTest, UsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string_view>>{
             {"--CHS"}, {"--KS", "kafka"}, {"-x", "1"}, {"--DP"}}) {
        EXPECT_NE(ParseOptions(args).error, "") << args[0];
    }
}

TEST(StoreFlagsTest, HostLongerThanOneCharacterEnables) {
    EXPECT_FALSE(IsEnabledHost(""));
    EXPECT_FALSE(IsEnabledHost("x"));
    EXPECT_FALSE(IsEnabledHost("\xC3\xA9"));  // one character, two bytes
    EXPECT_TRUE(IsEnabledHost("db"));
    // Removal is on unless the value contains "Yes" in exactly that case: "yes" leaves it on,
    // while "NoYes!" turns it off.
    for (const auto& [nodelete, removal] : std::vector<std::pair<std::string, bool>>{
             {"", true}, {"yes", true}, {"No", true}, {"Yes", false}, {"NoYes!", false}}) {
        Settings settings;
        settings.nodelete = nodelete;
        EXPECT_EQ(RemovalOn(settings), removal) << nodelete;
    }
}

struct RunResult {
    int status;
    std::string out, err;
};

// Runs the pump once with its settings file in dir and collects what it wrote. No pass limit is
// set, so use it for cases that end at startup.
RunResult RunIn(const TempDir& dir, std::vector<std::string_view> args) {
    std::ostringstream out, err;
    const RunContext context{.settingsFile = dir / "pumper.ini", .out = out, .err = err};
    const int status = RunPumper(args, context);
    return {status, out.str(), err.str()};
}

TEST(RunPumperTest, NoStoreChosenQuitsWithoutWritingTheFile) {
    TempDir dir;
    // A data path or a port alone chooses no store, and the host "x" is too short to enable one.
    for (const auto& args : std::vector<std::vector<std::string_view>>{
             {}, {"--DP", "/spool", "--CHS", "x"}, {"--SP", "99"}}) {
        const RunResult result = RunIn(dir, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "No output chosen. Quitting.\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "pumper.ini"));
    }
}

TEST(RunPumperTest, NoStoreInACompleteFileQuits) {
    TempDir dir;
    std::string text = kCompleteFile;
    for (const char* host : {"ch_server = 10.0.0.1", "k_server = kafka1", "i_server = influx"}) {
        text.replace(text.find(host), std::string_view(host).size(),
                     std::string(host, std::string_view(host).find('=') + 1));
    }
    WriteFile(dir / "pumper.ini", text);
    // This host would enable a store if options counted, so quitting shows that a complete file
    // takes precedence over them.
    const RunResult result = RunIn(dir, {"--CHS", "ignored-when-the-file-is-complete"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "No output chosen. Quitting.\n");
}

TEST(RunPumperTest, OnlyAnInfluxDbHostStopsAtStartAndKeepsTheBricks) {
    TempDir dir, spool;
    Settings settings;
    // The name is long enough to enable a host, so this run gets past the "No output chosen" check
    // and ends with status 1 instead of 2.
    settings.i_server = "influx";
    settings.datapath = spool.path().string();
    ASSERT_FALSE(WriteSettingsFile(dir / "pumper.ini", settings));
    WriteFile(spool / "flow_1.csv", "FLOWID\n1\n");
    testing::Age(spool / "flow_1.csv", std::chrono::seconds{120});
    const RunResult result = RunIn(dir, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "No enabled store takes any kind of brick (an InfluxDB host alone loads nothing). "
              "Quitting.\n");
    EXPECT_TRUE(std::filesystem::exists(spool / "flow_1.csv"));
}

// Help goes to the output stream with status 0, and a usage error goes to the error stream with
// status 1. Neither needs a settings file.
TEST(RunPumperTest, HelpAndUsageErrors) {
    TempDir dir;
    const RunResult help = RunIn(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: pumper: [options]"), std::string::npos);
    EXPECT_NE(help.out.find("--CHS=X"), std::string::npos);
    EXPECT_NE(help.out.find("Elastisearch Service Port"), std::string::npos);
    const RunResult bad = RunIn(dir, {"--bogus", "1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("no such option: --bogus"), std::string::npos);
}

}  // namespace
}  // namespace pumper
