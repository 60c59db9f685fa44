// The server authenticates against the file the user tools write: what the
// tools store is what a client's login line must match.
#include <gtest/gtest.h>
#include <orvane/testkit.h>
#include <orvanenet/session.h>

#include <cstdlib>

#include "test_support.h"

namespace userdb {
namespace {

namespace fs = std::filesystem;
using testing::RunProcess;
using testing::ToolPath;

// The simulator of this build tree, unless the environment names one.
void LocateSimulator() {
    // Climbs three directories from the test binary: from X/cli/userdb/tests the result is
    // X/sim/orvane-sim.
    if (std::getenv("ORVANE_SIM") == nullptr) {
        const fs::path build =
            fs::read_symlink("/proc/self/exe").parent_path() / ".." / ".." / "..";
        setenv("ORVANE_SIM", (build / "sim" / "orvane-sim").c_str(), 0);
    }
}

// The server is started once and keeps running while the tools change the file, so each change has
// to take effect without a restart.
TEST(SimulatorLogin, AcceptsExactlyTheUsersTheToolsStored) {
    LocateSimulator();
    testing::TempDir dir;
    const std::string db = (dir.path() / "users.db").string();
    const std::map<std::string, std::string> env{{"ORVANE_USERDB", db}};
    // The four answers are the password and its repetition, first for admin and then for monitor.
    ASSERT_EQ(RunProcess({ToolPath("orcli-createusrdb").string()},
                         "Adm1n pass\nAdm1n pass\nm0n\nm0n\n", env)
                  .status,
              0);

    orvane::testkit::SimServer::Options options;
    options.user.clear();  // logins are checked against the database only
    options.extra_args = {"--userdb", db};
    auto sim = orvane::testkit::SimServer::Start(options);
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    // A login counts as accepted when the reply converts to true, so the request must be one the
    // server answers for a valid user.
    const auto accepted = [&](const std::string& user, const std::string& password) {
        const orvanenet::Credentials credentials{user, password, sim.host(), sim.port()};
        return static_cast<bool>(orvanenet::GetOrvaneJSONData(credentials, "GET /exporters4\n"));
    };

    struct Step {
        std::vector<std::string> command;  // a tool run first, if any
        std::string input;
        std::string user;
        std::string password;
        bool expected;
    };
    // The order matters, since each step sees the changes of those before it: carol is refused,
    // added, given a new password and deleted. She is added as " carol " but logs in as "carol",
    // which shows that the name is stored trimmed.
    const std::vector<Step> steps = {
        {{}, "", "admin", "Adm1n pass", true},
        {{}, "", "admin", "Adm1n pas", false},
        {{}, "", "Admin", "Adm1n pass", false},
        {{}, "", "monitor", "m0n", true},
        {{}, "", "carol", "c", false},
        {{"orcli-adduser", " carol ", "-W"}, "c\xC3\xA4rol\n", "carol", "c\xC3\xA4rol", true},
        {{"orcli-setuserpw", "carol", "new one"}, "", "carol", "c\xC3\xA4rol", false},
        {{}, "", "carol", "new one", true},
        {{"orcli-deluser", "carol"}, "y\n", "carol", "new one", false},
        {{}, "", "admin", "Adm1n pass", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.user + " after " + (step.command.empty() ? "-" : step.command[0]));
        if (!step.command.empty()) {
            std::vector<std::string> argv = step.command;
            // RunProcess uses execve, which does not search PATH, so the bare program name is
            // replaced by its full path.
            argv[0] = ToolPath(argv[0]).string();
            ASSERT_EQ(RunProcess(argv, step.input, env).status, 0);
        }
        EXPECT_EQ(accepted(step.user, step.password), step.expected);
    }
}

}  // namespace
}  // namespace userdb
