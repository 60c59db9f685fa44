/*
 * Runs the outside programs the tests depend on and talks to them. Short commands run to their end
 * with output in a log, while servers live in a child process that is stopped with its owner. Each
 * database server gets a scratch directory and loopback ports of its own, is set up there,
 * started, and polled until it answers; after that tests query it and get rows of text. If it does
 * not answer in time, it is stopped and the end of its log goes into the exception.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <mysql.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "bricks.h"

// POSIX leaves this declaration to the program. Both spawn calls pass it on, so children see the
// environment of the test, PATH included.
extern char** environ;

namespace pumper::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends the request as it stands and returns the raw response, status line and headers included.
// Reading goes on until the peer closes, so the request must be one after which the server closes
// the connection. MSG_NOSIGNAL turns a peer that has gone away into an error instead of a signal
// that would end the test process.
std::string HttpExchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buffer[4096];
    // Zero means the peer closed and a negative value means an error; both end the loop, and what
    // arrived until then is returned.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return response;
}

// Feeds the text to promtool on standard input. An empty result means it exited with 0 and printed
// nothing; remarks printed along with status 0 are returned too, and any other status is put in
// front of the output.
std::string PromtoolProblems(const std::string& text) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char dir[] = "/tmp/pumper-promtool-XXXXXX";
    if (!::mkdtemp(dir)) {
        return "cannot make a temporary directory";
    }
    const fs::path input = fs::path(dir) / "metrics.txt", log = fs::path(dir) / "out.txt";
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // promtool reads it.
    std::ofstream(input, std::ios::binary) << text;
    const int status = RunProgram({"promtool", "check", "metrics"}, input, log);
    std::ifstream in(log);
    // The extra parentheses keep this from being read as the declaration of a function.
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

namespace {

// Makes a new directory such as /tmp/pumper-mariadb-XXXXXX with the X characters filled in.
// mkdtemp writes the final name into the string, which is why the pattern itself is returned.
fs::path MakeTempDir(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// The end of a log, for a failure message (the server's directory goes with the failure).
std::string LogTail(const fs::path& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 2000 bytes; a shorter log is returned whole, and one that cannot be opened
    // gives an empty text.
    return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

// Replaces earlier content. The stream is closed on return, so a server started afterwards finds
// the complete file.
void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

}  // namespace

// Runs the program to its end and returns its exit status, or -1 when it could not be started or
// was ended by a signal. An empty input path leaves the child with the standard input of the test.
int RunProgram(const std::vector<std::string>& argv, const fs::path& input, const fs::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        // The spawn interface wants non-const pointers but does not change the text. They point
        // into argv, which has to stay untouched until the call returns.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order added: standard output is opened first,
    // then standard error is made a copy of it. Appending lets several runs share one log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns its error number directly. Without a child there is nothing to wait
    // for, and the process number must not be used.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Tries at once and then every 50 ms until the limit has passed. The limit is checked between
// attempts, so a slow attempt can run past it. The steady clock is not moved by changes of the
// system time.
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Looks in these three directories and not in PATH, so a program installed elsewhere counts as
// absent.
bool OnPath(const char* program) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// libcurl may deliver a reply in several pieces, hence the append. Returning any number other than
// the size offered would make it abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// POST to the ClickHouse HTTP interface; status and body.
std::pair<long, std::string> HttpPost(int port, const std::string& body) {
    // Status 0 stands for a transfer that failed, as while the server is not listening yet; the
    // start-up polling relies on getting a value here and not an exception.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::string reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // libcurl keeps the pointer and does not copy the text, so body has to live until the transfer
    // is done. The length is taken up to the first null character.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(curl.get()) != CURLE_OK) {
        return {0, ""};
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return {status, reply};
}

// Turns TabSeparated text into rows of cells. Tabs and line breaks inside values arrive escaped,
// so a real one always separates. A last line without a line break still counts, and an empty line
// gives a row with one empty cell.
Rows ParseTsv(const std::string& text) {
    Rows rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        auto& row = rows.emplace_back();
        std::string cell;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                row.push_back(std::exchange(cell, {}));
            } else if (line[i] == '\\' && i + 1 < line.size()) {
                // Takes the character after the backslash and skips it in the loop. The letters n,
                // t, r and 0 stand for control characters; anything else stands for itself, so two
                // backslashes give one.
                const char c = line[++i];
                cell += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
            } else {
                cell += line[i];
            }
        }
        // No tab follows the last cell, so it is added here: two tabs make three cells.
        row.push_back(cell);
    }
    return rows;
}

// Integer columns are unsigned, so they have no room for negative values. The switch has no
// default, which lets a compiler point out a kind added later; the return after it covers values
// outside the enumeration.
std::string MariaDbType(const Column& column) {
    switch (column.kind) {
        case ValueKind::Integer:
            return "BIGINT UNSIGNED";
        case ValueKind::Real:
            return "DOUBLE";
        case ValueKind::DateTime:
            return "DATETIME";
        case ValueKind::Text:
            return "TEXT";
    }
    return "TEXT";
}

}  // namespace

ScratchDir::ScratchDir(const char* prefix) : path(MakeTempDir(prefix)) {}

ScratchDir::~ScratchDir() {
    // With an error code the removal does not throw, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The address is bound with port 0, so the system picks an unused port, and getsockname reads back
// which one. The socket is closed before returning so that the server can bind the number itself.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Ends an earlier child first, so an object holds one process at most. The exception covers a
// failure to spawn setpriv; if setpriv then cannot run the program, that shows up in the log and
// as a server that does not answer.
void ChildProcess::Start(const std::vector<std::string>& program, const fs::path& log) {
    Stop();
    // The server goes with the test process even when that is killed.
    std::vector<std::string> argv{"setpriv", "--pdeathsig", "TERM", "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program[0]);
    }
}

void ChildProcess::Signal(int signal) const {
    // The check matters beyond a missing child: kill with -1 would reach every process the user
    // may signal, and with 0 the test's own group.
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

// Does nothing without a child, so it can be called repeatedly. It asks the process to end, gives
// it 30 seconds and then kills it; either way the child is waited for and leaves no zombie.
void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGCONT);  // a stopped process cannot end
    ::kill(pid_, SIGTERM);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its number once it has ended,
    // collecting it at the same time.
    const bool ended = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // The system may give the number to another process, so it is forgotten once the child is
    // collected.
    pid_ = -1;
}

// ---- ClickHouse ----

bool ClickHouseServer::Available() {
    return OnPath("clickhouse-server");
}

// Ports, directories and both configuration files must be in place before the server starts at the
// end.
ClickHouseServer::ClickHouseServer() : dir_("pumper-clickhouse") {
    httpPort_ = FreePort();
    tcpPort_ = FreePort();
    const std::string d = dir_.path.string();
    for (const char* sub : {"data", "tmp", "user_files", "format_schemas", "log"}) {
        fs::create_directories(dir_.path / sub);
    }
    Write(dir_.path / "users.xml",
          std::string("<yandex><profiles><default></default></profiles><users>") +
              "<default><password></password><networks><ip>127.0.0.1</ip>"
              "</networks><profile>default</profile><quota>default</quota>"
              "</default><" +
              kUser + "><password>" + kPassword +
              "</password><networks><ip>127.0.0.1</ip></networks><profile>"
              "default</profile><quota>default</quota></" +
              kUser + "></users><quotas><default></default></quotas></yandex>\n");
    // Every path lies in the scratch directory and the server listens on loopback, so servers can
    // run side by side. The UTC setting keeps its time conversions independent of the machine's
    // zone.
    Write(dir_.path / "config.xml",
          "<yandex><logger><level>warning</level><log>" + d + "/log/server.log</log><errorlog>" +
              d +
              "/log/error.log</errorlog></logger>"
              "<http_port>" +
              std::to_string(httpPort_) + "</http_port><tcp_port>" + std::to_string(tcpPort_) +
              "</tcp_port><listen_host>127.0.0.1</listen_host>"
              "<path>" +
              d + "/data/</path><tmp_path>" + d +
              "/tmp/</tmp_path>"
              "<user_files_path>" +
              d + "/user_files/</user_files_path><format_schema_path>" + d +
              "/format_schemas/</format_schema_path><users_config>" + d +
              "/users.xml</users_config><default_profile>default</default_profile>"
              "<default_database>default</default_database><timezone>UTC</timezone>"
              "<mark_cache_size>268435456</mark_cache_size></yandex>\n");
    Start();
}

// Uses the ports and files the constructor fixed, so calling it again restarts the server over the
// same data.
void ClickHouseServer::Start() {
    process_.Start({"clickhouse-server", "--config-file=" + (dir_.path / "config.xml").string()},
                   dir_.path / "log" / "stdout.log");
    if (!WaitUntil([this] { return HttpPost(httpPort_, "SELECT 1").first == 200; }, 60s)) {
        // Called from the constructor, a throw skips the destructor, so the process is ended here,
        // before the directory is removed.
        process_.Stop();
        throw std::runtime_error("ClickHouse did not start:\n" +
                                 LogTail(dir_.path / "log" / "error.log"));
    }
}

ClickHouseServer::~ClickHouseServer() {
    // The body of the destructor runs before the members are destroyed, so the server has ended
    // before its directory goes.
    process_.Stop();
}

Rows ClickHouseServer::Query(const std::string& sql) const {
    // The format is added at the end, so the statement must not bring a FORMAT of its own or a
    // closing semicolon.
    const auto [status, body] = HttpPost(httpPort_, sql + " FORMAT TabSeparated");
    if (status != 200) {
        throw std::runtime_error("ClickHouse query failed: " + sql + ": " + body);
    }
    return ParseTsv(body);
}

// ---- MariaDB ----

bool MariaDbServer::Available() {
    // Both are needed: one creates the data directory, the other serves it.
    return OnPath("mariadbd") && OnPath("mariadb-install-db");
}

MariaDbServer::MariaDbServer() : dir_("pumper-mariadb") {
    port_ = FreePort();
    // Its own temporary directory: servers set up side by side must not share one.
    fs::create_directories(dir_.path / "tmp");
    // Runs to its end before the server starts, since mariadbd needs the system tables it creates.
    // The log is read for the message before the scratch directory goes.
    const int rc =
        RunProgram({"mariadb-install-db", "--no-defaults", "--user=root",
                    "--datadir=" + (dir_.path / "data").string(),
                    "--auth-root-authentication-method=normal", "--skip-test-db",
                    "--innodb-log-file-size=16M", "--tmpdir=" + (dir_.path / "tmp").string()},
                   {}, dir_.path / "install.log");
    if (rc != 0) {
        throw std::runtime_error("mariadb-install-db failed:\n" +
                                 LogTail(dir_.path / "install.log"));
    }
    Start();
    std::string flows, events;
    // Builds the column lists from the brick layouts, so the tables follow a change there. The
    // pairs hold pointers so that the loop fills the two strings; a text column A followed by a
    // real column B gives `A` TEXT, `B` DOUBLE.
    for (const auto& [kind, text] :
         {std::pair{BrickKind::Flows, &flows}, std::pair{BrickKind::Notifications, &events}}) {
        for (const Column& column : LayoutOf(kind).columns) {
            *text += (text->empty() ? "" : ", ") + std::string("`") + std::string(column.name) +
                     "` " + MariaDbType(column);
        }
    }
    for (const std::string& sql :
         {std::string("CREATE DATABASE ORVANE"), "CREATE TABLE ORVANE.FLOWS (" + flows + ")",
          "CREATE TABLE ORVANE.EVENTS (" + events + ")",
          std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword + "'",
          std::string("GRANT ALL ON ORVANE.* TO '") + kUser + "'@'127.0.0.1'"}) {
        Query(sql);
    }
}

void MariaDbServer::Start() {
    const std::string d = dir_.path.string();
    process_.Start(
        {"mariadbd", "--no-defaults", "--user=root", "--datadir=" + d + "/data",
         "--socket=" + d + "/sock", "--port=" + std::to_string(port_), "--bind-address=127.0.0.1",
         "--pid-file=" + d + "/pid", "--log-error=" + d + "/err.log", "--skip-name-resolve",
         "--tmpdir=" + d + "/tmp", "--innodb-buffer-pool-size=256M", "--innodb-log-file-size=16M"},
        dir_.path / "stdout.log");
    const bool up = WaitUntil(
        [this] {
            // Each attempt gets a new handle, freed at the end of the attempt. It goes through the
            // socket file as root without a password, so it works before any account is created.
            std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
            return mysql_real_connect(mysql.get(), nullptr, "root", nullptr, nullptr, 0,
                                      (dir_.path / "sock").c_str(), 0) != nullptr;
        },
        60s);
    if (!up) {
        process_.Stop();
        throw std::runtime_error("MariaDB did not start:\n" + LogTail(dir_.path / "err.log"));
    }
}

MariaDbServer::~MariaDbServer() {
    process_.Stop();
}

// Opens a connection for each call, so session state such as a chosen database or an open
// transaction does not carry over, and table names need their database in front.
Rows MariaDbServer::Query(const std::string& sql) const {
    std::unique_ptr<MYSQL, decltype(&mysql_close)> mysql(mysql_init(nullptr), &mysql_close);
    if (!mysql_real_connect(mysql.get(), nullptr, "root", nullptr, nullptr, 0,
                            (dir_.path / "sock").c_str(), 0) ||
        mysql_set_character_set(mysql.get(), "utf8mb4") != 0 ||
        mysql_real_query(mysql.get(), sql.data(), sql.size()) != 0) {
        throw std::runtime_error("MariaDB query failed: " + sql + ": " + mysql_error(mysql.get()));
    }
    Rows rows;
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql.get()),
                                                                    &mysql_free_result);
    // A statement such as CREATE yields no result set, which gives no rows.
    if (!result) {
        return rows;
    }
    const unsigned columns = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        auto& out = rows.emplace_back();
        for (unsigned i = 0; i < columns; ++i) {
            // The lengths keep null characters inside a value. An SQL null becomes the text NULL,
            // so callers cannot tell it from a cell that holds this word.
            out.emplace_back(row[i] != nullptr ? std::string(row[i], lengths[i]) : "NULL");
        }
    }
    return rows;
}

}  // namespace pumper::testing
