// Helpers shared by the user database tests: temporary directories, direct
// reads of a database, and running the built programs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace userdb::testing {

// A fresh directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct StoredUser {
    std::string name;
    std::string digest;
    std::int64_t privilege;
    bool operator==(const StoredUser&) const = default;
};
inline void PrintTo(const StoredUser& user, std::ostream* os) {
    *os << "{" << user.name << ", " << user.digest.substr(0, 8) << "…, " << user.privilege << "}";
}

// Every row of USERS in USERNAME order; fails the test when unreadable.
std::vector<StoredUser> ReadUsers(const std::filesystem::path& db);

// Runs statements on a database file (created when missing).
void ExecuteSql(const std::filesystem::path& db, const std::string& sql);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// A built program of this directory.
std::filesystem::path ToolPath(const std::string& name);

// The test's environment with some settings replaced, as execve takes it.
class ChildEnvironment {
  public:
    explicit ChildEnvironment(const std::map<std::string, std::string>& overrides);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;
    char** envp() { return pointers_.data(); }

  private:
    std::vector<std::string> settings_;
    std::vector<char*> pointers_;
};

// The argument vector of execve over `argv`, which must outlive it.
std::vector<char*> ArgumentVector(const std::vector<std::string>& argv);

struct ProcessResult {
    int status = -1;
    std::string out;
};

// Runs a program detached from any terminal (so secrets come on standard
// input), with `input` on standard input and extra environment settings.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env = {});

}  // namespace userdb::testing
