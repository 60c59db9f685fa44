/*
 * Runs the program's entry point in a temporary directory and checks how settings are chosen,
 * validated, stored and read back. Options or the ini file supply the settings, and a relative
 * report directory then ends the run with status 2, before any report work. Status 1 means that no
 * usable settings were obtained. The WorkDir fixture holds the directory and the captured output
 * that these tests share, while option parsing with a prompt and the time window are tested by
 * direct calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "digestgen.h"
#include "settings.h"

namespace digestgen {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, so an ini file left by one test cannot be read by another.
class WorkDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "digestgen-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer,
        // and the real name is known only after the call. A failure here skips the test body.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Clears the captured output first, so out_ holds only the latest run even when a test calls
    // this several times. Without a prompt argument the program gets an empty prompt function.
    int Run(std::vector<std::string_view> args, PasswordPrompt prompt = {}) {
        out_.str("");
        RunContext context{dir_, out_, std::move(prompt), {}, {}};
        return RunDigestgen(args, context);
    }
    // Returns the whole file as text, or an empty string if it cannot be opened.
    std::string ReadIni() const {
        std::ifstream in(dir_ / "flowreports.ini");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    std::ostringstream out_;
};

// Everything after the 20-character time stamp of each line.
std::string WithoutTimes(const std::string& text) {
    std::istringstream in(text);
    std::string line, result;
    while (std::getline(in, line)) {
        // A stamp shaped like 07/03/2021 09:05:03 plus a blank fills 20 characters, and its slash
        // at index 2 marks the line as stamped. The length is tested first, so index 2 exists when
        // it is read. Other lines are kept whole.
        result += (line.size() > 20 && line[2] == '/' ? line.substr(20) : line) + "\n";
    }
    return result;
}

TEST_F(WorkDir, OptionsAreWrittenBackOwnerOnlyInKeyOrder) {
    // The report directory is refused (relative), so the run stops after the settings.
    EXPECT_EQ(Run({"--FS", "192.0.2.1", "--FA", "pw", "--DBP", "dbpw", "--DI", "rel/", "--DA", "3",
                   "--FC=/etc/ca.pem"}),
              2);
    // Options that were not given appear with their defaults, such as port 7443 and 8123. Both
    // ways of passing a value, --DA 3 and --FC=/etc/ca.pem, end up in the file.
    EXPECT_EQ(ReadIni(),
              "[main]\n"
              "f_server = 192.0.2.1\n"
              "f_port = 7443\n"
              "f_user = admin\n"
              "f_password = pw\n"
              "db_server = 127.0.0.1\n"
              "days = 3\n"
              "lang = EN\n"
              "dirname = rel/\n"
              "db_user = orvane\n"
              "db_password = dbpw\n"
              "f_cafile = /etc/ca.pem\n"
              "db_port = 8123\n"
              "banner = IP Network Assessment|Orvane flow analysis\n\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "flowreports.ini").c_str(), &info), 0);
    // The mask drops the file type bits. The file contains two passwords, so nobody but its owner
    // may have access to it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(WithoutTimes(out_.str()),
              "Parsing configuration from commandline\n"
              "Refusing to empty rel/ directory: it is not an absolute path\n");

    // The file written is complete: a later run with no options reads it.
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(WithoutTimes(out_.str()),
              "Reading configuration from flowreports.ini\n"
              "Refusing to empty rel/ directory: it is not an absolute path\n");
}

// Values are kept in the file exactly as given; one the file could not give
// back unchanged (a line break could add keys of its own) is refused before
// anything is written.
TEST_F(WorkDir, ValuesAreKeptAsGivenOrRefusedWhenTheFileCannotHoldThem) {
    // Status 2 means the password was stored and the run went on to the directory check. Status 1
    // means the value itself was refused.
    struct Case {
        std::string_view password;
        int status;
        std::string problem;  // empty: kept
    };
    // Semicolons, hash signs, equals signs and inner blanks or tabs are kept even though they
    // could look like ini syntax. A lone carriage return counts as a line break, just as a newline
    // does.
    for (const Case& c :
         {Case{"p;a#ss w=rd", 2, ""}, Case{"pa ;ss", 2, ""}, Case{"pa\t;ss", 2, ""},
          Case{"pa\nss", 1, "holds a line break"}, Case{"pa\rlang = IT", 1, "holds a line break"},
          Case{"pass ", 1, "begins or ends with a blank"}}) {
        SCOPED_TRACE(c.password);
        // Removes the file of the previous case, which would otherwise make the check that a
        // refused value writes nothing fail.
        fs::remove(dir_ / "flowreports.ini");
        // These are exactly six arguments, the fewest for which the command line is used instead
        // of the file.
        EXPECT_EQ(Run({"--FA", "pw", "--DBP", c.password, "--DI", "rel/"}), c.status);
        if (c.problem.empty()) {
            EXPECT_EQ(WithoutTimes(out_.str()),
                      "Parsing configuration from commandline\n"
                      "Refusing to empty rel/ directory: it is not an absolute path\n");
            // Reading through the program's own parser proves the round trip, not just the written
            // text.
            const auto stored = ReadSettingsFile(dir_ / "flowreports.ini");
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->db_password, c.password);
        } else {
            EXPECT_TRUE(out_.str().find("digestgen: error: the value of --DBP " + c.problem +
                                        "\n") != std::string::npos)
                << out_.str();
            EXPECT_FALSE(fs::exists(dir_ / "flowreports.ini"));
        }
    }
}

TEST_F(WorkDir, FewerThanSixArgumentsReadTheFileAndIgnoreTheArguments) {
    EXPECT_EQ(Run({"--FA", "pw", "--DBP", "x", "--DI"}), 1);
    EXPECT_EQ(WithoutTimes(out_.str()),
              "Reading configuration from flowreports.ini\n"
              "Configuration file flowreports.ini not present and not enough parameters on the "
              "command line !\n");

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next run reads it. f_cafile, db_port and banner are left out, so the file is
    // accepted without them.
    std::ofstream(dir_ / "flowreports.ini") << "[main]\nf_server = s\nf_port = 1\nf_user = u\n"
                                               "f_password = p\ndb_server = d\ndays = 1\n"
                                               "lang = EN\ndirname = from-file/\ndb_user = u\n"
                                               "db_password = p\n";
    // The threshold counts arguments, not options. The equals form packs three options into three
    // arguments, making five in all, so the directory comes from the file and not from --DI.
    EXPECT_EQ(Run({"--FA=pw", "--DBP=x", "--DA=2", "--DI", "/elsewhere/"}), 2);
    EXPECT_NE(out_.str().find("Refusing to empty from-file/ directory"), std::string::npos)
        << out_.str();
}

// Only db_password is missing. The file is then treated like an absent one, with the same message
// and status 1.
TEST_F(WorkDir, AFileLackingARequiredKeyIsNotUsed) {
    std::ofstream(dir_ / "flowreports.ini") << "[main]\nf_server = s\nf_port = 1\nf_user = u\n"
                                               "f_password = p\ndb_server = d\ndays = 1\n"
                                               "lang = EN\ndirname = /x/\ndb_user = u\n";
    EXPECT_EQ(Run({}), 1);
    EXPECT_NE(out_.str().find("Configuration file flowreports.ini not present"), std::string::npos);
}

// One refused command line and a part of the message it must produce. The name becomes part of the
// test name, so it must be unique and limited to characters that GoogleTest accepts there.
struct BadOptions {
    const char* name;
    std::vector<std::string_view> args;
    const char* message;
};

// WorkDir already derives from Test, so only the parameter interface is added. TestWithParam would
// bring in a second Test base.
class RejectedOptions : public WorkDir, public ::testing::WithParamInterface<BadOptions> {};

TEST_P(RejectedOptions, EndWithStatusOneAndNoFile) {
    // The prompt reports that nothing was typed. It matters for the case that passes -W, where the
    // missing answer must end the run.
    EXPECT_EQ(Run(GetParam().args, [](std::string_view) { return std::nullopt; }), 1);
    EXPECT_NE(out_.str().find(GetParam().message), std::string::npos) << out_.str();
}

// Each case passes at least six arguments, so the options are parsed and the ini file is not
// consulted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedOptions,
    ::testing::Values(
        BadOptions{"NoPassword",
                   {"--FS", "h", "--DBP", "x", "--DI", "/r/"},
                   "option --FA (Orvane Server Password) must be given"},
        BadOptions{"NoDbPassword",
                   {"--FS", "h", "--FA", "x", "--DI", "/r/"},
                   "option --DBP (Clickhouse Server Password) must be given"},
        BadOptions{"NoDirectory",
                   {"--FS", "h", "--FA", "x", "--DBP", "y"},
                   "option --DI (Create report in the specified absolute path) must be given"},
        BadOptions{"Unknown",
                   {"--FA", "x", "--DBP", "y", "--DI", "/r/", "--XX", "1"},
                   "no such option: --XX"},
        BadOptions{"NoTerminalForPrompt",
                   {"--FA", "-W", "--DBP", "y", "--DI", "/r/"},
                   "no password was typed for --FA"},
        BadOptions{"DaysNotANumber",
                   {"--FA", "x", "--DBP", "y", "--DI", "/r/", "--DA", "1.5"},
                   "days is not a whole number of days: 1.5"},
        BadOptions{"PortNotANumber",
                   {"--FA", "x", "--DBP", "y", "--DI", "/r/", "--FP", "x7443"},
                   "f_port is not a port number: x7443"}),
    [](const auto& info) { return info.param.name; });

// Calling ParseOptions directly bypasses the six-argument threshold, so five arguments are enough
// here. The numbered answers show that each password gets its own prompt, server first and
// database second.
TEST(ParseOptions, APasswordGivenAsWIsAskedForWithoutEcho) {
    std::vector<std::string> prompts;
    const std::vector<std::string_view> args{"--FA", "-W", "--DBP=-W", "--DI", "/r/"};
    const ParsedOptions parsed = ParseOptions(args, [&](std::string_view prompt) {
        prompts.emplace_back(prompt);
        return std::optional<std::string>("typed" + std::to_string(prompts.size()));
    });
    // Stops the test if parsing returned a problem, because std::get would then throw.
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    EXPECT_EQ(std::get<Settings>(parsed).f_password, "typed1");
    EXPECT_EQ(std::get<Settings>(parsed).db_password, "typed2");
    EXPECT_EQ(prompts, (std::vector<std::string>{"Orvane Server Password: ",
                                                 "Clickhouse Server Password: "}));
}

// The time zone is fixed to UTC before the window is made, so the expected clock times do not
// depend on the machine.
TEST(TimeWindow, OneDayCoversTheTwentyFourHoursBeforeTheRun) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto now = std::chrono::sys_days{std::chrono::year{2021} / 3 / 7} +
                     std::chrono::hours{9} + std::chrono::minutes{5} + std::chrono::seconds{3};
    // One day before 09:05:03 on 7 March is the same time on 6 March. The from and to values put
    // the year first, while the display text puts the day first and keeps its surrounding blanks.
    const TimeWindow window = MakeTimeWindow(now, 1);
    EXPECT_EQ(window.from, "2021-03-06 09:05:03");
    EXPECT_EQ(window.to, "2021-03-07 09:05:03");
    EXPECT_EQ(window.text, " FROM: 06/03/2021 09:05:03  TO: 07/03/2021 09:05:03 ");
}

}  // namespace
}  // namespace digestgen
