/*
 * Runs StartUp with argument lists and an INI file in a directory made for the test, and checks
 * where the connection settings come from and what is stored for the next start. The result holds
 * either the StreamParams to connect with or an int, the exit status. Each test looks at up to
 * three things together: that result, the printed text and the INI file left behind. Calling Run
 * twice in one test stands for two starts in the same directory, since the file stays while the
 * captured output is cleared.
 */
#include <livetap/startup.h>

#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace livetap {
namespace {

namespace fs = std::filesystem;

class StartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart. The name of a parameterised test
        // contains a slash, as in "Name/0", so the path can be more than one level deep.
        dir_ = fs::temp_directory_path() /
               ("livetap-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; an old INI file would
        // change the outcome.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        context_.program = "livetap";
        context_.ini_path = dir_ / "livetap.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Empties the captured output first, so that a test sees the text of its latest start only.
    // The context and the INI file carry over.
    StartUpResult Run(std::vector<std::string_view> args) {
        out_.str("");
        return StartUp(args, context_, out_);
    }
    // Replaces the whole file. The permissions are set after the stream has been closed, so they
    // hold whatever the process's umask is.
    void WriteIni(std::string_view text,
                  fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        std::ofstream(context_.ini_path) << text;
        fs::permissions(context_.ini_path, perms);
    }
    std::string IniText() {
        std::ifstream in(context_.ini_path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The mask drops the file type but keeps the special bits, so comparing with 0600 shows that
    // neither group nor others have access.
    mode_t IniMode() {
        struct stat st {};
        EXPECT_EQ(::stat(context_.ini_path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // The port is a text because a port from the INI file is printed before it is checked, even
    // one such as "seven".
    static std::string Connecting(std::string_view server, std::string_view port) {
        return orvanenet::tls::LibraryVersion() + "\nConnecting in realtime to Orvane server " +
               std::string(server) + " at port:  " + std::string(port) + "\n";
    }

    fs::path dir_;
    StartUpContext context_;
    std::ostringstream out_;
};

const std::string kDigest = orvanenet::PasswordDigest("s3cret");

TEST_F(StartUpTest, OptionsAreWrittenBackOwnerOnlyWithTheDigestAndServeTheNextStart) {
    // Both ways of giving a value are used here: as the next argument and after an equals sign.
    const auto first = Run({"--FS", "srv.example", "--FP=7443", "--FU", "alice", "--FA", "s3cret"});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(first)) << out_.str();
    EXPECT_EQ(out_.str(),
              "Configration read from commandline\n" + Connecting("srv.example", "7443"));
    EXPECT_EQ(IniMode(), 0600u);
    // The whole file is compared: without a CA option no f_cafile key is written, and an empty
    // line closes the section.
    EXPECT_EQ(IniText(),
              "[main]\nf_server = srv.example\nf_port = 7443\nf_user = alice\n"
              "f_password = " +
                  kDigest + "\n\n");

    const auto second = Run({});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(second)) << out_.str();
    EXPECT_EQ(out_.str(), "Configration read from file\n" + Connecting("srv.example", "7443"));
    // The stored digest must come back as it is; hashing it again on the second start would give a
    // different value.
    for (const auto& result : {first, second}) {
        const auto& params = std::get<StreamParams>(result);
        EXPECT_EQ(params.server, "srv.example");
        EXPECT_EQ(params.port, 7443);
        EXPECT_EQ(params.user, "alice");
        EXPECT_EQ(params.password_digest, kDigest);
        EXPECT_EQ(params.ca_file, "");
    }
}

// The options here would each spoil a normal start: a bad port, an unknown name and a request for
// help. None takes effect, because the file already has all it needs.
TEST_F(StartUpTest, CompleteIniWinsOverAnyOptions) {
    WriteIni(
        "[main]\nf_server = 2001:db8::7\nf_port = 9000\nf_user = bob\nf_password = "
        "0123abcd\nf_cafile = /etc/orvane/ca.pem\n");
    const auto result = Run({"--FS", "other", "--FP", "bad", "--bogus", "--help"});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(result)) << out_.str();
    const auto& params = std::get<StreamParams>(result);
    EXPECT_EQ(params.server, "2001:db8::7");
    EXPECT_EQ(params.port, 9000);
    EXPECT_EQ(params.user, "bob");
    EXPECT_EQ(params.password_digest, "0123abcd");  // used unchanged
    EXPECT_EQ(params.ca_file, "/etc/orvane/ca.pem");
    EXPECT_EQ(out_.str(), "Configration read from file\n" + Connecting("2001:db8::7", "9000"));
}

// The file lacks f_user, which makes it incomplete. Its other values do not fill gaps in the
// options, but f_cafile is carried over, so that replacing the file does not lose the CA setting.
TEST_F(StartUpTest, IncompleteIniIsReplacedOwnerOnlyKeepingItsTrustAnchor) {
    WriteIni("[main]\nf_server = old\nf_port = 1\nf_password = x\nf_cafile = /ca.pem\n",
             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                 fs::perms::others_read);
    // The server is reported as missing although the file names one: an incomplete file does not
    // supply it.
    ASSERT_EQ(std::get<int>(Run({})), 1);
    EXPECT_TRUE(out_.str().starts_with("Server not given\n")) << out_.str();

    const auto result = Run({"--FS", "new", "--FP", "2", "--FU", "carol", "--FA", "s3cret"});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(result)) << out_.str();
    EXPECT_EQ(std::get<StreamParams>(result).ca_file, "/ca.pem");
    // The file was readable by all, mode 0644, so rewriting it has to tighten the permissions as
    // well as the text.
    EXPECT_EQ(IniMode(), 0600u);
    EXPECT_EQ(IniText(), "[main]\nf_server = new\nf_port = 2\nf_user = carol\nf_password = " +
                             kDigest + "\nf_cafile = /ca.pem\n\n");
}

TEST_F(StartUpTest, TrustAnchorOptionIsStored) {
    const auto result =
        Run({"--FS", "h", "--FP", "7443", "--FU", "u", "--FA", "s3cret", "--FC", "/pin.pem"});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(result)) << out_.str();
    EXPECT_EQ(std::get<StreamParams>(result).ca_file, "/pin.pem");
    // The leading newline in the searched text makes sure the key starts a line of its own.
    EXPECT_NE(IniText().find("\nf_cafile = /pin.pem\n"), std::string::npos);
}

// Whatever the options give is written so that the next start reads it back
// unchanged: a ";" or "#" inside a value and long lines included.
struct RoundTripCase {
    const char* name;
    std::string user;
    std::string ca_file;
};

// Takes the parameter interface alone, because StartUpTest already derives from Test;
// TestWithParam would bring in that base a second time.
class IniRoundTripTest : public StartUpTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(IniRoundTripTest, NextStartReadsTheValuesAsGiven) {
    const RoundTripCase& c = GetParam();
    ASSERT_TRUE(std::holds_alternative<StreamParams>(
        Run({"--FS", "h", "--FP", "7443", "--FU", c.user, "--FA", "s3cret", "--FC", c.ca_file})));
    // Without options, the values can only come from the file that the first start wrote.
    const auto next = Run({});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(next)) << out_.str();
    EXPECT_EQ(std::get<StreamParams>(next).user, c.user);
    EXPECT_EQ(std::get<StreamParams>(next).ca_file, c.ca_file);
}

// The marks follow a blank, where a reader that allows comments behind a value would cut it off:
// "bob ;x #y" would become "bob". The long path has 1 + 300 + 7 = 308 characters.
INSTANTIATE_TEST_SUITE_P(
    Values, IniRoundTripTest,
    ::testing::Values(RoundTripCase{"Plain", "alice", "/ca.pem"},
                      RoundTripCase{"CommentMarksInside", "bob ;x #y", "/etc/ca;1 #2.pem"},
                      RoundTripCase{"LongLine", "carol", "/" + std::string(300, 'd') + "/ca.pem"}),
    [](const auto& info) { return std::string(info.param.name); });

// Section and key names match in any letter case, and a colon separates as well as an equals sign.
// The user from the other section is ignored. An indented line continues the value above it,
// joined by a newline, and a line without a separator is passed over.
TEST_F(StartUpTest, IniCommentsOtherSectionsAndContinuationsAreHonoured) {
    WriteIni(
        "; written by hand\n[other]\nf_user = nobody\n[MAIN]\nF_Server: srv\n# note\n"
        "f_port = 7443\nf_user = dave\nf_password = abc\n  def\nbroken line\n");
    const auto result = Run({});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(result)) << out_.str();
    const auto& params = std::get<StreamParams>(result);
    EXPECT_EQ(params.server, "srv");
    EXPECT_EQ(params.user, "dave");
    EXPECT_EQ(params.password_digest, "abc\ndef");
}

// The message is the first line of the output, without its newline.
struct MissingCase {
    std::vector<std::string_view> args;
    std::string message;
};

class MissingOptionTest : public StartUpTest, public ::testing::WithParamInterface<MissingCase> {};

// The order of the checks is fixed as server, port, user, password, whatever order the options
// come in.
TEST_P(MissingOptionTest, FirstMissingOptionIsNamedThenHelpAndNothingWritten) {
    // If the start succeeded, std::get would throw and fail the test, so this also checks the kind
    // of result.
    EXPECT_EQ(std::get<int>(Run(GetParam().args)), 1);
    EXPECT_TRUE(out_.str().starts_with(GetParam().message + "\nlivetap: [options]\n"))
        << out_.str();
    for (std::string_view help : {"--FU FU", "Orvane Server Username", "Orvane Server Password",
                                  "Orvane Server IPv4 Address", "Orvane Server Service Port"}) {
        EXPECT_NE(out_.str().find(help), std::string::npos) << help;
    }
    EXPECT_FALSE(fs::exists(context_.ini_path));
}

// An empty value counts as not given. In the last two cases the arguments themselves cannot be
// parsed, and that is reported ahead of anything missing: "--FX" is named although the port is
// absent too.
INSTANTIATE_TEST_SUITE_P(
    Order, MissingOptionTest,
    ::testing::Values(
        MissingCase{{}, "Server not given"},
        MissingCase{{"--FU", "u", "--FA", "p", "--FP", "1"}, "Server not given"},
        MissingCase{{"--FS", "", "--FP", "1", "--FU", "u", "--FA", "p"}, "Server not given"},
        MissingCase{{"--FS", "h"}, "Server port not given"},
        MissingCase{{"--FS", "h", "--FU", "u", "--FA", "p"}, "Server port not given"},
        MissingCase{{"--FS", "h", "--FP", "1"}, "User not given"},
        MissingCase{{"--FS", "h", "--FP", "1", "--FU", "u"}, "Password not given"},
        MissingCase{{"--FS", "h", "--FP", "1", "--FU", "u", "--FA", ""}, "Password not given"},
        MissingCase{{"--FS", "h", "--FX", "1"}, "unrecognized argument: --FX"},
        MissingCase{{"--FS", "h", "--FP"}, "argument --FP: expected one argument"}));

class BadPortTest : public StartUpTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadPortTest, EndsWithStatusOneAndWritesNothing) {
    EXPECT_EQ(std::get<int>(Run({"--FS", "h", "--FP", GetParam(), "--FU", "u", "--FA", "p"})), 1);
    // Comparing the whole output shows that a bad port from the options stops the start before the
    // connecting line, and without the help text.
    EXPECT_EQ(out_.str(), "Server port is not a port number: " + std::string(GetParam()) + "\n");
    EXPECT_FALSE(fs::exists(context_.ini_path));
}

// 65536 is one above the highest port and 0 is refused as well. The texts with a trailing letter
// or a leading blank show that a number somewhere in the value is not enough.
INSTANTIATE_TEST_SUITE_P(Values, BadPortTest,
                         ::testing::Values("abc", "0", "65536", "7443x", " 7443", "-1"));

struct UnkeepableCase {
    std::vector<std::string_view> args;
    std::string message;
};

class UnkeepableValueTest : public StartUpTest,
                            public ::testing::WithParamInterface<UnkeepableCase> {};

// A line break would add keys of its own to the file; blanks around a value
// would not read back. The incomplete file stays as it was.
TEST_P(UnkeepableValueTest, EndsWithStatusOneAndLeavesTheFile) {
    // Without the other keys this file is incomplete, so the options are used and a rewrite would
    // normally follow.
    WriteIni("[main]\nf_server = old\n");
    std::vector<std::string_view> args = {"--FS", "h", "--FP", "1", "--FU", "u", "--FA", "p"};
    // The base arguments are complete, so only the added value can stop the start. For --FU and
    // --FS it is a second occurrence of the option, placed behind the valid one.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(std::get<int>(Run(args)), 1);
    EXPECT_EQ(out_.str(), GetParam().message);
    EXPECT_EQ(IniText(), "[main]\nf_server = old\n");
}

// The first value would plant a second key, f_cafile, in the file if it were written as given. A
// lone carriage return counts as a line break too.
INSTANTIATE_TEST_SUITE_P(
    Values, UnkeepableValueTest,
    ::testing::Values(UnkeepableCase{{"--FU", "u\nf_cafile = /tmp/evil.pem"},
                                     "The value of --FU holds a line break\n"},
                      UnkeepableCase{{"--FS", "h\r"}, "The value of --FS holds a line break\n"},
                      UnkeepableCase{{"--FC", "/ca.pem "},
                                     "The value of --FC begins or ends with a blank\n"}));

// Unlike a port from the options, one from the file is checked only after the connecting line, so
// the bad text appears in both messages.
TEST_F(StartUpTest, BadPortInIniEndsAfterTheConnectingLine) {
    WriteIni("[main]\nf_server = h\nf_port = seven\nf_user = u\nf_password = d\n");
    EXPECT_EQ(std::get<int>(Run({})), 1);
    EXPECT_EQ(out_.str(), "Configration read from file\n" + Connecting("h", "seven") +
                              "Server port is not a port number: seven\n");
}

// Help that was asked for ends with status 0, while the same help after a missing option ends with
// 1.
TEST_F(StartUpTest, HelpOnRequest) {
    EXPECT_EQ(std::get<int>(Run({"-h"})), 0);
    EXPECT_TRUE(out_.str().starts_with("livetap: [options]\n")) << out_.str();
}

TEST_F(StartUpTest, PasswordPromptedWithoutEchoForDashW) {
    // The prompt is replaced by a function, so the test needs no terminal. The value "-W" for --FA
    // stands for asking, and the answer is digested like a password given directly.
    context_.prompt_password = [] { return std::optional<std::string>("s3cret"); };
    const auto result = Run({"--FS", "h", "--FP", "1", "--FU", "u", "--FA", "-W"});
    ASSERT_TRUE(std::holds_alternative<StreamParams>(result)) << out_.str();
    EXPECT_EQ(std::get<StreamParams>(result).password_digest, kDigest);

    // An empty optional is a prompt that gave no password, and it ends like a missing option.
    context_.prompt_password = [] { return std::optional<std::string>(); };
    // The first start stored a complete file, which would win over the options and keep the prompt
    // from being used.
    fs::remove(context_.ini_path);
    EXPECT_EQ(std::get<int>(Run({"--FS", "h", "--FP", "1", "--FU", "u", "--FA", "-W"})), 1);
    EXPECT_EQ(out_.str(), "Password not given\n");
}

}  // namespace
}  // namespace livetap
