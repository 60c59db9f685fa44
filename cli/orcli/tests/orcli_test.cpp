// The command line: argument checks that end before any request is sent.
#include <orcli/orcli.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orcli {
namespace {

// Captures the text PrintUsage writes, so the tests compare a run's output with the real usage
// text and need no copy of it to keep in step.
std::string UsageText() {
    std::ostringstream usage;
    PrintUsage(usage);
    return usage.str();
}

// When prints_usage is false the test expects one fixed message that names port x7443, so a
// further row that doesn't print the usage needs its own expected text as well.
struct RejectCase {
    const char* name;
    std::vector<std::string> args;
    bool prints_usage;
};

class RejectedCommandLine : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedCommandLine, ExitsOneWithoutAskingOrSending) {
    bool asked = false;
    std::ostringstream out;
    // The callback only records that it was called. The port row passes "-W" in place of a
    // password, so a false flag there shows that the port is checked before the callback is used.
    const int status = orcli::Run(GetParam().args, out, [&] {
        asked = true;
        return std::string();
    });
    EXPECT_EQ(status, kExitFailed);
    EXPECT_FALSE(asked);
    if (GetParam().prints_usage) {
        EXPECT_EQ(out.str(), UsageText());
    } else {
        EXPECT_EQ(out.str(), "Invalid port x7443: a whole number from 1 to 65535 is expected\n");
    }
}

// The server is a name that is never resolved: none of these gets that far.
const RejectCase kRejectCases[] = {
    {"NoArguments", {}, true},
    {"FourArguments", {"u", "p", "nowhere.invalid", "7443"}, true},
    {"UnknownCommand", {"u", "p", "nowhere.invalid", "7443", "/nosuch"}, true},
    {"CommandsAreCaseSensitive", {"u", "p", "nowhere.invalid", "7443", "/GETSTATS"}, true},
    {"CommandWithoutSlash", {"u", "p", "nowhere.invalid", "7443", "getstats"}, true},
    {"GetHostWithoutAddress", {"u", "p", "nowhere.invalid", "7443", "/gethost"}, true},
    {"GetHostWithExtraArgument",
     {"u", "p", "nowhere.invalid", "7443", "/gethost", "10.0.0.1", "more"},
     true},
    {"ExporterInfoWithoutAddress", {"u", "p", "nowhere.invalid", "7443", "/getexporterinfo"}, true},
    {"ReloadWithoutListName", {"u", "p", "nowhere.invalid", "7443", "/reload"}, true},
    {"ReloadListNamesAreCaseSensitive",
     {"u", "p", "nowhere.invalid", "7443", "/reload", "DNS"},
     true},
    {"ReloadUnknownList", {"u", "p", "nowhere.invalid", "7443", "/reload", "all"}, true},
    {"PortNotANumber", {"u", "-W", "nowhere.invalid", "x7443", "/ping"}, false},
};

// Each row's name becomes part of the test's name, so names must be unique and hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommandLine, ::testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Usage, CommandColumnIsThirtyCharactersWide) {
    const std::string usage = UsageText();
    // "/ping" takes 5 characters and 25 spaces fill the column to 30 before the dash. The leading
    // line break ties the match to the start of a line.
    EXPECT_NE(
        usage.find("\n/ping                         - Checks reachability of Orvane server\n"),
        std::string::npos);
    EXPECT_TRUE(usage.starts_with(
        "Usage: orcli <username> <password> <orvane_server> <tcp_port>  command\n"));
    EXPECT_NE(usage.find("\nAvailable commands: \n"), std::string::npos);
}

// An unresolvable name is reported in one line and ends the run with 1.
TEST(RunOrcli, UnresolvableServerIsOneLineAndStatusOne) {
    std::ostringstream out;
    const std::vector<std::string> args{"u", "p", "nowhere.invalid", "7443", "/rotate"};
    EXPECT_EQ(orcli::Run(args, out), kExitFailed);
    const std::string progress =
        "Rotating datafile on Orvane server nowhere.invalid at port:  7443\n";
    const std::string text = out.str();
    // A fatal check, because the search below skips progress.size() characters and means nothing
    // unless the text starts with them.
    ASSERT_TRUE(text.starts_with(progress + "Error: cannot resolve server name nowhere.invalid"))
        << text;
    // The search starts behind the progress line's own break, so the first break found must be the
    // last character. A second line, or no final break, fails here.
    EXPECT_EQ(text.find('\n', progress.size()), text.size() - 1) << "one line";
}

}  // namespace
}  // namespace orcli
