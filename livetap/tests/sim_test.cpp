// livetap against the simulated server's real-time stream.
#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include "program.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace livetap {
namespace {

namespace kit = orvane::testkit;

// The zero passed to setenv keeps a simulator path that is already set in the environment. With
// other_ca the server shows a certificate that the client's CA file does not vouch for.
kit::SimServer StartSim(std::vector<std::string> args, bool other_ca = false) {
    ::setenv("ORVANE_SIM", ORVANE_SIM_BIN, 0);
    kit::SimServer::Options options;
    options.extra_args = std::move(args);
    options.use_other_ca_cert = other_ca;
    return kit::SimServer::Start(options);
}

// The first element is the program itself, as RunCommand expects; a caller that uses Program must
// drop it, since that class puts the binary in front on its own.
std::vector<std::string> OptionsFor(const kit::SimServer& sim, std::string password = "secret") {
    return {LIVETAP_BIN,
            "--FS",
            "127.0.0.1",
            "--FP",
            std::to_string(sim.port()),
            "--FU",
            "tester",
            "--FA",
            std::move(password),
            "--FC",
            sim.ca_file()};
}

// The program keeps its INI file in the working directory, so the directory decides whether a run
// starts fresh or reuses stored options.
kit::RunOptions InDir(const kit::TempDir& dir) {
    kit::RunOptions options;
    options.cwd = dir.path();
    options.timeout = std::chrono::seconds(60);
    return options;
}

// Keeps only the lines of flow records, leaving out the start messages and the closing total, so
// that the output of two runs can be compared.
std::vector<std::string> FlowLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exp: ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Counts the log entries that match exactly in both kind and bytes; each true comparison adds one.
std::size_t Events(const kit::SimServer& sim, std::string_view kind, std::string_view bytes) {
    std::size_t n = 0;
    for (const auto& [k, b] : sim.ReadLog()) {
        n += k == kind && b == bytes;
    }
    return n;
}

// Country and region may be empty around their slash. The port is the digits after the last colon,
// so IPv6 addresses fit as well. The source has its place before the address, the destination
// after it.
const std::regex kFlowLine(
    "Exp: \\S+ - Bytes: \\d+ - Direction: \\S+ - Category: .+ - Src: .+ \\(.+\\) - .*/.* "
    "\\S+:\\d+ - Dst: .+ \\(.+\\) \\S+:\\d+ - .*/.* NPAR: .+");
const std::regex kClosing("\n\n\\d+ bytes received\n$");

// Two runs share one directory: the first gets its options from the command line and stores them,
// the second gets no options and must take them all from the file.
TEST(SimulatorTest, OptionsAreStoredAndTheNextStartReadsTheIniFile) {
    auto sim = StartSim({"--stream-count", "12"});
    kit::TempDir dir;
    const std::string port = std::to_string(sim.port());
    const std::string connecting =
        "Connecting in realtime to Orvane server 127.0.0.1 at port:  " + port +
        "\nConnected to Orvane server 127.0.0.1 at port:  " + port + "\n";

    const auto first = kit::RunCommand(OptionsFor(sim), {}, InDir(dir));
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_TRUE(first.out.starts_with("Configration read from commandline\n")) << first.out;
    EXPECT_NE(first.out.find(connecting), std::string::npos) << first.out;
    const auto lines = FlowLines(first.out);
    EXPECT_EQ(lines.size(), 12u) << first.out;
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, kFlowLine)) << line;
    }
    EXPECT_TRUE(std::regex_search(first.out, kClosing)) << first.out;

    const std::string digest = kit::Sha512Hex("secret");
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("livetap.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream ini(dir.File("livetap.ini"));
    const std::string text{std::istreambuf_iterator<char>(ini), {}};
    EXPECT_NE(text.find("f_password = " + digest + "\n"), std::string::npos) << text;
    // This search proves something only because no other stored value, such as the user name
    // "tester", contains the password's text.
    EXPECT_EQ(text.find("secret"), std::string::npos);

    const auto second = kit::RunCommand({LIVETAP_BIN}, {}, InDir(dir));
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(second.out.starts_with("Configration read from file\n")) << second.out;
    EXPECT_EQ(FlowLines(second.out), lines);  // the same seeded stream

    // The log covers both runs, hence two logins and two requests. Acknowledgements are at least 2
    // x 12 = 24, as each read is answered, including one that only finds the connection closed.
    EXPECT_EQ(Events(sim, "login", "User:tester                          Auth:" + digest), 2u);
    EXPECT_EQ(Events(sim, "stream", "/SETFLOWJSON\n"), 2u);
    EXPECT_GE(Events(sim, "stream", "ACK\n"), 24u);
    EXPECT_EQ(Events(sim, "stream", "/EOT\n"), 0u);  // both ended on the server's close
}

TEST(SimulatorTest, ChunksSplitIntoSeveralRecordsArePrintedOnceAndWhole) {
    auto plain = StartSim({"--stream-count", "10"});
    auto split = StartSim({"--stream-count", "10", "--fault", "split-chunks"});
    // Each run needs its own directory: a complete INI file wins over options, so in a shared one
    // the second run would connect to the first simulator again.
    kit::TempDir dir_plain, dir_split;
    const auto expected = kit::RunCommand(OptionsFor(plain), {}, InDir(dir_plain));
    const auto result = kit::RunCommand(OptionsFor(split), {}, InDir(dir_split));
    EXPECT_EQ(FlowLines(expected.out).size(), 10u) << expected.out;
    // The simulator's stream is seeded, so the unsplit run supplies the exact lines expected from
    // the split one.
    EXPECT_EQ(FlowLines(result.out), FlowLines(expected.out)) << result.out;
    EXPECT_EQ(result.out.find("Skipped"), std::string::npos) << result.out;
}

// The server cuts the stream after three records. The program must report the break, still print
// its total and leave with status 0.
TEST(SimulatorTest, DroppedStreamEndsWithTheTotalAndNoEot) {
    auto sim = StartSim({"--fault", "drop-stream=3"});
    kit::TempDir dir;
    const auto result = kit::RunCommand(OptionsFor(sim), {}, InDir(dir));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(FlowLines(result.out).size(), 3u) << result.out;
    // Either wording is accepted, as the cut may surface as a TLS failure or as a closed socket.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\nSSL (error|socket closed), break")))
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, kClosing)) << result.out;
    EXPECT_EQ(Events(sim, "stream", "/EOT\n"), 0u);
}

TEST(SimulatorTest, CtrlCLeavesWithEot) {
    // After its last chunk the server reads on for two seconds: the viewer
    // is interrupted while it waits for more.
    auto sim = StartSim({"--stream-count", "3"});
    kit::TempDir dir;
    auto args = OptionsFor(sim);
    // Program adds the binary as the first argument itself; left in, it would be passed a second
    // time as an option.
    args.erase(args.begin());
    testing::Program livetap(LIVETAP_BIN, dir.path(), args);
    ASSERT_TRUE(livetap.ReadUntil(" NPAR: ", 3)) << livetap.output();
    livetap.Interrupt();
    EXPECT_EQ(livetap.Wait(), 0);
    EXPECT_TRUE(std::regex_search(livetap.output(), kClosing)) << livetap.output();
    // A stop request during a read must not be reported as a failure: ReceiveLoop checks for it
    // before it calls OnBreak.
    EXPECT_EQ(livetap.output().find("break"), std::string::npos) << livetap.output();
    // The server is a separate process and may log the end mark after the client has exited, so
    // the log is polled for up to 100 x 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && Events(sim, "stream", "/EOT\n") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Events(sim, "stream", "/EOT\n"), 1u);
}

// The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores.
struct RefusalCase {
    const char* name;
    const char* password;
    bool other_ca;
    const char* message;
};

class SimulatorRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SimulatorRefusalTest, EndsWithStatusZeroAfterItsMessage) {
    auto sim = StartSim({}, GetParam().other_ca);
    kit::TempDir dir;
    // The client trusts the usual CA, whichever certificate the server shows.
    const auto result = kit::RunCommand(OptionsFor(sim, GetParam().password), {}, InDir(dir));
    EXPECT_EQ(result.exit_code, 0);
    // The newlines on both sides demand that the message stands on a line of its own.
    EXPECT_NE(result.out.find(std::string("\n") + GetParam().message + "\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Connected to"), std::string::npos) << result.out;
}

// The two cases fail at different steps: a wrong password gets as far as the login reply, while an
// unknown certificate already fails the opening of the TLS connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorRefusalTest,
    ::testing::Values(RefusalCase{"WrongPassword", "wrong", false, "Authentication failure"},
                      RefusalCase{"UntrustedServer", "secret", true, "Socket connect failed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace livetap
