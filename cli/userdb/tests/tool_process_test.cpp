// The built programs, run as an administrator would: on a terminal, from
// scripts, and several at once.
#include <gtest/gtest.h>
#include <orvanenet/session.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace userdb {
namespace {

namespace fs = std::filesystem;
using testing::ChildEnvironment;
using testing::ReadUsers;
using testing::RunProcess;
using testing::StoredUser;
using testing::TempDir;
using testing::ToolPath;

std::string Digest(std::string_view password) {
    return orvanenet::PasswordDigest(password);
}

// A program on a pseudo-terminal that is its controlling terminal.
class TerminalSession {
  public:
    TerminalSession(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env) {
        // Both arrays are built before the fork, so the child has nothing to allocate between fork
        // and execve.
        ChildEnvironment environment(env);
        std::vector<char*> args = testing::ArgumentVector(argv);
        // forkpty gives the child the terminal as standard input, output and error, and the parent
        // the other end in master_.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // As from an interactive shell, whatever this test runner ignores.
            signal(SIGINT, SIG_DFL);
            execve(args[0], args.data(), environment.envp());
            _exit(127);
        }
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() {
        // Ends a program left running when a test stops early at a failed ASSERT. Finish sets pid_
        // to -1 after collecting the child, because a collected id may be reused and must not be
        // signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    // Reads the terminal until `text` has appeared after what was already
    // awaited; false after ten seconds without it or when the program ends.
    bool WaitFor(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Starting at awaited_ makes prompts match in order, so text from an earlier prompt cannot
        // satisfy a later wait.
        while (transcript_.find(text, awaited_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) {
                return false;
            }
        }
        // Moves just past the match: "Orvane password:" has 16 characters, so found at offset 0 it
        // sets awaited_ to 16.
        awaited_ = transcript_.find(text, awaited_) + text.size();
        return true;
    }

    void Type(std::string_view keys) {
        // A failed ASSERT returns from Type alone; the calling test goes on and is marked as
        // failed.
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until the program closes the terminal, then its exit status; a
    // program still running after ten seconds is killed.
    int Finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Reading on keeps the program from blocking on a full terminal buffer before it can exit.
        while (std::chrono::steady_clock::now() < deadline && ReadSome()) {
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& transcript() const { return transcript_; }

    // The master end reports the settings the program left on the terminal. It stays open until
    // the destructor, so this can still be asked after Finish.
    bool EchoOn() const {
        termios settings{};
        return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

  private:
    // Waits at most 200 ms for output, so the loops in WaitFor and Finish get back to their
    // deadline checks. True means that reading may continue, even if nothing arrived.
    bool ReadSome() {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) {
            // A second poll without waiting tells a quiet terminal, which gives 0 or more, from a
            // failing call, which gives -1.
            return poll(&ready, 1, 0) >= 0;  // nothing yet: keep waiting
        }
        char buffer[1024];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;  // EIO once the program has closed the terminal
        }
        transcript_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string transcript_;
    std::size_t awaited_ = 0;
};

TEST(ToolProcesses, CreateAsksOnTheTerminalWithoutEcho) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    TerminalSession session({ToolPath("orcli-createusrdb").string()},
                            {{"ORVANE_USERDB", db.string()}});
    for (const auto& [user, password] :
         {std::pair{"admin", "Adm1n-secret"}, std::pair{"monitor", "M0n-secret"}}) {
        // The answer is typed only once its prompt has appeared. Keys sent while the terminal
        // still echoes would show up in the transcript and fail the check below.
        ASSERT_TRUE(session.WaitFor(std::string("Password for Orvane user ") + user + ": "))
            << session.transcript();
        session.Type(std::string(password) + "\n");
        ASSERT_TRUE(session.WaitFor(std::string("Retype password for Orvane user ") + user + ": "))
            << session.transcript();
        session.Type(std::string(password) + "\n");
    }
    EXPECT_EQ(session.Finish(), 0);
    // Both passwords contain "secret", so one search covers the two users and their repeated
    // entries.
    EXPECT_EQ(session.transcript().find("secret"), std::string::npos) << session.transcript();
    // The terminal turns each newline into \r\n, unlike the pipe in the scripted session, where a
    // plain \n is expected.
    EXPECT_NE(session.transcript().find("Adding user:  admin\r\nAdding user:  monitor\r\n"),
              std::string::npos)
        << session.transcript();
    EXPECT_EQ(ReadUsers(db), (std::vector<StoredUser>{{"admin", Digest("Adm1n-secret"), 2},
                                                      {"monitor", Digest("M0n-secret"), 0}}));
}

TEST(ToolProcesses, DashWAsksOnTheTerminalWithoutEcho) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    // This setup run has no terminal, so the passwords come from standard input: "a" twice for
    // admin and "m" twice for monitor.
    ASSERT_EQ(RunProcess({ToolPath("orcli-createusrdb").string()}, "a\na\nm\nm\n",
                         {{"ORVANE_USERDB", db.string()}})
                  .status,
              0);
    TerminalSession session({ToolPath("orcli-adduser").string(), "carol", "-W"},
                            {{"ORVANE_USERDB", db.string()}});
    ASSERT_TRUE(session.WaitFor("Orvane password:")) << session.transcript();
    session.Type("hidden-word\n");
    EXPECT_EQ(session.Finish(), 0);
    EXPECT_EQ(session.transcript().find("hidden"), std::string::npos) << session.transcript();
    // The command names no privilege, and carol is expected with 1, between the 2 of admin and the
    // 0 of monitor.
    EXPECT_EQ(ReadUsers(db), (std::vector<StoredUser>{{"admin", Digest("a"), 2},
                                                      {"carol", Digest("hidden-word"), 1},
                                                      {"monitor", Digest("m"), 0}}));
}

TEST(ToolProcesses, InterruptAtThePromptRestoresEchoAndChangesNothing) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    ASSERT_EQ(RunProcess({ToolPath("orcli-createusrdb").string()}, "a\na\nm\nm\n",
                         {{"ORVANE_USERDB", db.string()}})
                  .status,
              0);
    TerminalSession session({ToolPath("orcli-setuserpw").string(), "admin", "-W"},
                            {{"ORVANE_USERDB", db.string()}});
    ASSERT_TRUE(session.WaitFor("Orvane password:")) << session.transcript();
    session.Type("half");
    // The terminal turns this byte into SIGINT for the program in the foreground, so "half" is
    // never submitted as a line.
    session.Type("\x03");  // Ctrl-C
    // The program has to catch the signal and exit by itself. Had SIGINT killed it, Finish would
    // return 128 + 2 = 130.
    EXPECT_EQ(session.Finish(), 1);
    // An administrator's shell would otherwise be left without visible typing after the interrupt.
    EXPECT_TRUE(session.EchoOn());
    EXPECT_EQ(ReadUsers(db),
              (std::vector<StoredUser>{{"admin", Digest("a"), 2}, {"monitor", Digest("m"), 0}}));
}

// A script's session with the programs: no terminal, answers on standard
// input, the database named by ORVANE_USERDB.
TEST(ToolProcesses, ScriptedSessionOnTheConfiguredDatabase) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    const std::map<std::string, std::string> env{{"ORVANE_USERDB", db.string()}};
    struct Step {
        std::vector<std::string> argv;
        std::string input;
        std::string expected_out;
        int expected_status;
    };
    const std::string adduser = ToolPath("orcli-adduser").string();
    // The steps share one database and depend on their order: the first listing fails because
    // nothing has been created yet, and the refused deletion ends with 1 and must leave monitor in
    // the last listing. Expected text covers standard output only, since RunProcess sends standard
    // error to /dev/null. The final listing has carol last, so it is not sorted by name.
    const std::vector<Step> steps = {
        {{ToolPath("orcli-lsuserdb").string()},
         "",
         db.string() + " does not exists.\nPlease create the Orvane user database using the "
                       "orcli-createusrdb command.\n",
         1},
        {{ToolPath("orcli-createusrdb").string()},
         "a\na\nm\nm\n",
         "Adding user:  admin\nAdding user:  monitor\n",
         0},
        {{adduser, "carol"}, "", "Usage:  " + adduser + "  <username> <password>\n", 1},
        {{adduser, "carol", "-W"},
         "from-stdin\n",
         "Adding Orvane user:  carol\nOrvane User  carol  added/updated succesfully.\n",
         0},
        {{ToolPath("orcli-setuserpriv").string(), "carol", "2"},
         "",
         "Changing Orvane user:  carol\nOrvane User  carol  updated succesfully.\n",
         0},
        {{ToolPath("orcli-deluser").string(), "monitor"},
         "n\n",
         "Deleting user:  monitor\nAre you really sure you want to delete Orvane user monitor ? "
         "[y/N] ",
         1},
        {{ToolPath("orcli-lsuserdb").string()},
         "",
         "+------------+-------------+\n"
         "| Username   |   Privilege |\n"
         "+============+=============+\n"
         "| admin      |           2 |\n"
         "+------------+-------------+\n"
         "| monitor    |           0 |\n"
         "+------------+-------------+\n"
         "| carol      |           2 |\n"
         "+------------+-------------+\n",
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.argv.front());
        const auto result = RunProcess(step.argv, step.input, env);
        EXPECT_EQ(result.out, step.expected_out);
        EXPECT_EQ(result.status, step.expected_status);
    }
    // Unlike the listing, ReadUsers sorts by name. The privilege of carol is 2 because the
    // setuserpriv step raised it from the 1 she was added with.
    EXPECT_EQ(ReadUsers(db), (std::vector<StoredUser>{{"admin", Digest("a"), 2},
                                                      {"carol", Digest("from-stdin"), 2},
                                                      {"monitor", Digest("m"), 0}}));
}

// Two administrators changing users at the same moment: every change lands
// and the file stays sound.
TEST(ToolProcesses, ConcurrentChangesAllLand) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    const std::map<std::string, std::string> env{{"ORVANE_USERDB", db.string()}};
    ASSERT_EQ(RunProcess({ToolPath("orcli-createusrdb").string()}, "a\na\nm\nm\n", env).status, 0);

    constexpr int kPerWorker = 8;
    // One list per worker, created before the threads start: each thread appends only to its own,
    // so no lock is needed.
    std::vector<std::vector<int>> statuses(2);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
        // The loop variable is captured by value because it changes while the threads run. What is
        // captured by reference outlives them, as they are joined below.
        workers.emplace_back([&, worker] {
            for (int i = 0; i < kPerWorker; ++i) {
                const std::string name = "w" + std::to_string(worker) + "u" + std::to_string(i);
                statuses[worker].push_back(
                    RunProcess({ToolPath("orcli-adduser").string(), name, name + "pw"}, "", env)
                        .status);
                // Both workers also keep changing the same account.
                statuses[worker].push_back(RunProcess({ToolPath("orcli-setuserpriv").string(),
                                                       "monitor", std::to_string(worker)},
                                                      "", env)
                                               .status);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const auto& worker : statuses) {
        // Each of the 8 rounds makes two runs, so a worker must have collected 16 zeros. A tool
        // that gave up on a locked file would leave another value here.
        EXPECT_EQ(worker, std::vector<int>(std::size_t{2} * kPerWorker, 0));
    }
    const auto users = ReadUsers(db);
    // admin and monitor plus 2 * 8 added users make 18.
    ASSERT_EQ(users.size(), 2u + 2 * kPerWorker);
    for (int worker = 0; worker < 2; ++worker) {
        for (int i = 0; i < kPerWorker; ++i) {
            const std::string name = "w" + std::to_string(worker) + "u" + std::to_string(i);
            // Only the added accounts are compared. The final privilege of monitor is 0 or 1,
            // depending on which worker came last.
            EXPECT_NE(
                std::find(users.begin(), users.end(), StoredUser{name, Digest(name + "pw"), 1}),
                users.end())
                << name;
        }
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "ok");
    sqlite3_finalize(statement);
}

// A change waits for another process's transaction to end instead of
// failing on the locked file.
TEST(ToolProcesses, ChangeWaitsForALockHolder) {
    TempDir dir;
    const fs::path db = dir.path() / "users.db";
    const std::map<std::string, std::string> env{{"ORVANE_USERDB", db.string()}};
    ASSERT_EQ(RunProcess({ToolPath("orcli-createusrdb").string()}, "a\na\nm\nm\n", env).status, 0);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    // Holds the write lock from the start, so the tool cannot store its change before the COMMIT
    // below.
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    testing::ProcessResult added;
    // RunProcess returns only when the program has ended, so it needs a thread of its own while
    // this one still holds the lock.
    std::thread tool([&] {
        added = RunProcess({ToolPath("orcli-adduser").string(), "carol", "pw"}, "", env);
    });
    // Long enough for the tool to start and meet the lock. The pause must stay shorter than the
    // time the tool is prepared to wait, or adding carol would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    // The thread writes to added, so it has to be finished before the result is read.
    tool.join();
    EXPECT_EQ(added.status, 0) << added.out;
    // In name order the users are admin, carol and monitor, which puts carol at index 1. If the
    // list were too short, at would throw instead of reading past its end.
    EXPECT_EQ(ReadUsers(db).at(1), (StoredUser{"carol", Digest("pw"), 1}));
}

// One argument is too few, so the program prints its usage text. The first line must carry the
// full path it was started with, not a fixed name.
TEST(ToolProcesses, MakeReportNamesItselfAsStarted) {
    const std::string program = ToolPath("orcli-mkreport").string();
    const auto result = RunProcess({program, "flows.db"}, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "Usage:  " + program + "  <database> <tablename> <ipaddress>");
}

}  // namespace
}  // namespace userdb
