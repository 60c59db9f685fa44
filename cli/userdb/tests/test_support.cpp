/*
 * Gives the tests temporary directories, direct access to SQLite files and a way to run a program
 * with chosen arguments, input and environment. The database helpers report trouble as test
 * failures. RunProcess prepares the argument and environment arrays, forks, sends the input, reads
 * the output to its end and then collects the exit status. Those arrays only point into strings
 * owned elsewhere, which must stay in place until the child has called execve.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace userdb::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "userdb-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real name only after the call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<StoredUser> ReadUsers(const std::filesystem::path& db) {
    std::vector<StoredUser> users;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite usually hands back a handle even when opening fails, so ownership is taken before rc
    // is examined. Closing a null handle does nothing.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
    EXPECT_EQ(rc, SQLITE_OK) << db;
    sqlite3_stmt* statement = nullptr;
    if (rc != SQLITE_OK ||
        sqlite3_prepare_v2(raw, "SELECT USERNAME, PASSWORD, PRIVILEGE FROM USERS ORDER BY 1", -1,
                           &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot read USERS of " << db << ": " << sqlite3_errmsg(raw);
        return users;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        users.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                         sqlite3_column_int64(statement, 2)});
    }
    sqlite3_finalize(statement);
    return users;
}

void ExecuteSql(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open(db.c_str(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
    char* error = nullptr;
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "setup statement failed: " << (error ? error : "?") << "\n" << sql;
    }
    sqlite3_free(error);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::filesystem::path ToolPath(const std::string& name) {
    // The test binary is built in tests/ below the programs' directory.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / name;
}

ChildEnvironment::ChildEnvironment(const std::map<std::string, std::string>& overrides) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view setting(*entry);
        // Only the part before '=' is looked up. An inherited ORVANE_USERDB=/a is dropped when
        // that key is overridden, so the child does not get two entries for it.
        if (!overrides.contains(std::string(setting.substr(0, setting.find('='))))) {
            settings_.emplace_back(setting);
        }
    }
    for (const auto& [key, value] : overrides) {
        settings_.push_back(key + "=" + value);
    }
    // Needs its own pass: growing settings_ can move the strings, and pointers taken earlier would
    // then dangle.
    for (std::string& setting : settings_) {
        pointers_.push_back(setting.data());
    }
    pointers_.push_back(nullptr);
}

std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps these ends out of programs that other threads start at the same moment;
    // a stray write end would delay the end of file. The dup2 calls in the child yield descriptors
    // without the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Everything the child needs is built before fork.
    ChildEnvironment environment(env);
    std::vector<char*> args = ArgumentVector(argv);

    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: /dev/tty cannot be opened
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execve(args[0], args.data(), environment.envp());
        // _exit skips the exit handlers and stream buffers copied from the test process. 127 is
        // the shell's status for a command that was not found.
        _exit(127);
    }
    close(to_child[0]);
    // While the parent held this write end, the read loop below would never see the end of the
    // output.
    close(from_child[1]);
    // Small inputs fit in the pipe buffer; the child may exit without reading.
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const auto written = write(to_child[1], input.data(), input.size());
    // Gives the child an end of file after the input, so a program that reads on does not hang.
    close(to_child[1]);
    ProcessResult result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(from_child[0], buffer, sizeof buffer)) > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(from_child[0]);
    int status = 0;
    // Waiting comes after the output is drained, because a child blocked on a full pipe could not
    // exit.
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way a shell does: SIGKILL, number 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace userdb::testing
