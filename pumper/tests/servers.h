// Real ClickHouse and MariaDB servers for tests: each in a fresh temporary directory, on free
// loopback ports, stopped by its own PID when the fixture goes (or on Stop()).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pumper::testing {

// A loopback TCP port that was free a moment ago.
int FreePort();

// Sends the request text to 127.0.0.1:port and reads the whole response until the server
// closes; "(no connection)" when nothing listens.
std::string HttpExchange(int port, const std::string& request);

// promtool's words on a metrics text; empty when it finds nothing wrong.
std::string PromtoolProblems(const std::string& text);

// Runs a program from an argument vector to its end, standard input from a file (or none) and
// output to a log; its exit status, -1 when it could not run or was killed.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& input,
               const std::filesystem::path& log);

// A child process started from an argument vector, output to a log file.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Start(const std::vector<std::string>& argv, const std::filesystem::path& log);
    // SIGTERM, then SIGKILL after a grace period; waits for the process.
    void Stop();
    bool Running() const { return pid_ > 0; }
    // Sends a signal (SIGKILL, SIGSTOP, SIGCONT ...) to the process.
    void Signal(int signal) const;

  private:
    pid_t pid_ = -1;
};

// A directory made for one server and removed with everything in it, even when the server
// never came up.
struct ScratchDir {
    explicit ScratchDir(const char* prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path path;
};

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class ClickHouseServer {
  public:
    // Users: "default" without password, and kUser with kPassword.
    static constexpr const char* kUser = "pump";
    static constexpr const char* kPassword = "s3cret";

    ClickHouseServer();  // throws when the server does not come up
    ~ClickHouseServer();

    static bool Available();
    int HttpPort() const { return httpPort_; }
    int TcpPort() const { return tcpPort_; }
    const std::filesystem::path& Dir() const { return dir_.path; }

    // Runs a statement as the default user; the result as TabSeparated rows. Throws on failure.
    Rows Query(const std::string& sql) const;

    void Stop() { process_.Stop(); }
    void Start();
    void Signal(int signal) const { process_.Signal(signal); }

  private:
    ScratchDir dir_;
    int httpPort_ = 0, tcpPort_ = 0;
    ChildProcess process_;
};

class MariaDbServer {
  public:
    static constexpr const char* kUser = "pump";
    static constexpr const char* kPassword = "s3cret";

    // Creates the data directory, starts the server, and creates database ORVANE with its two
    // tables and the user kUser.
    MariaDbServer();
    ~MariaDbServer();

    static bool Available();
    int Port() const { return port_; }
    const std::filesystem::path& Dir() const { return dir_.path; }

    // Runs a statement as root over the server's socket; the rows of its result.
    Rows Query(const std::string& sql) const;

    void Stop() { process_.Stop(); }
    void Start();
    void Signal(int signal) const { process_.Signal(signal); }

  private:
    ScratchDir dir_;
    int port_ = 0;
    ChildProcess process_;
};

}  // namespace pumper::testing
