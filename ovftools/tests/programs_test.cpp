// The programs themselves: arguments in, exit status out.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "flow_file_writer.h"

namespace ovftools::testing {
namespace {

// Runs the three built programs through the shell and compares their exit statuses, with one look
// at the JSON they write. The helper discards both output streams and gives -1 when the command
// did not end by a normal exit, which matches no expected status.
int ExitStatusOf(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Programs, PassTheirArgumentsAndExitStatus) {
    const TempDir dir;
    const std::string good = (dir / "good").string();
    const std::string bad = (dir / "bad").string();
    WriteBytes(good, EncodeFile(kFull, {RichFlow()}));
    WriteBytes(bad, "not a flow file");
    const std::string json = OVF_JSON_PROGRAM;
    const std::string csv = OVF_CSV_PROGRAM;
    const std::string timespan = OVF_TIMESPAN_PROGRAM;
    const std::string out = (dir / "out").string();

    EXPECT_EQ(ExitStatusOf(json + " " + good + " " + out), 0);
    EXPECT_EQ(ReadBytes(out).substr(0, 4), "[\n\t{");
    // Reuses out, so it has to follow the check above: a rejected input leaves the JSON output
    // empty.
    EXPECT_EQ(ExitStatusOf(json + " " + bad + " " + out), 255);
    EXPECT_EQ(ExitStatusOf(csv + " -i " + good), 0);
    EXPECT_EQ(ExitStatusOf(csv + " -z"), 255);
    EXPECT_EQ(ExitStatusOf(timespan + " " + good), 0);
    EXPECT_EQ(ExitStatusOf(timespan), 1);
}

}  // namespace
}  // namespace ovftools::testing
