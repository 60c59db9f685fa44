// Test kit shared by every component's tests: temporary directories, a per-run test PKI,
// the simulated server as a child process, and running programs with captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testkit {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(std::string_view name) const;

  private:
    std::string path_;
};

// PEM files: a CA and a server certificate it signed (SAN DNS:localhost, IP:127.0.0.1,
// IP:::1), plus a second, unrelated CA with its own server certificate.
struct TestPki {
    std::string ca_cert, server_cert, server_key;
    std::string other_ca_cert, other_server_cert, other_server_key;
};

// Generates a new PKI into `dir` with the openssl command; throws std::runtime_error.
TestPki MakeTestPki(const std::string& dir);

// One PKI per test process, generated on first use, kept until the process exits.
const TestPki& SharedTestPki();

struct CommandResult {
    int exit_code = -1;  // 128 + signal number when the program was killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;                                       // empty: inherit
    std::vector<std::pair<std::string, std::string>> env;  // added to / replacing the environment
    std::vector<std::string> unset_env;                    // removed from the environment
    std::chrono::seconds timeout{120};                     // killed after this
};

// Runs argv[0] (looked up in PATH when it has no "/") without a shell, feeds `stdin_text`,
// captures both output streams. Throws std::runtime_error when it cannot start.
CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view stdin_text = {},
                         const RunOptions& options = {});

// A port that was free on 127.0.0.1 a moment ago.
int FreeLoopbackPort();

// SHA-512 of the bytes as 128 lowercase hexadecimal digits, computed independently of the
// code under test.
std::string Sha512Hex(std::string_view bytes);

// The simulated server (binary from $ORVANE_SIM) running as a child process.
class SimServer {
  public:
    struct Options {
        std::vector<std::string> extra_args{};
        std::string listen = "127.0.0.1";
        std::string user = "tester";  // empty: no --user/--password (use --userdb in extra_args)
        std::string password = "secret";
        bool use_other_ca_cert = false;  // serve the certificate of the other CA
    };

    static SimServer Start(const Options& options);
    static SimServer Start() { return Start(Options{}); }
    ~SimServer();
    SimServer(SimServer&& other) noexcept;
    SimServer& operator=(SimServer&& other) noexcept;
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& host() const { return listen_; }
    std::string log_path() const;
    std::string ca_file() const;  // the CA a client should trust
    // (kind, unescaped bytes) for every logged event so far.
    std::vector<std::pair<std::string, std::string>> ReadLog() const;
    // Waits until at least `count` events of `kind` are logged (uploads have no reply, so
    // the client may finish before the server has logged them); returns all events.
    std::vector<std::pair<std::string, std::string>> WaitForLog(
        std::string_view kind, std::size_t count = 1,
        std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // What the server printed on standard error so far.
    std::string ServerErrors() const;
    // Sends SIGTERM and waits; returns the exit status (128 + signal when killed).
    int Stop();

  private:
    SimServer() = default;
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string listen_;
    std::string ca_file_;
};

}  // namespace orvane::testkit
