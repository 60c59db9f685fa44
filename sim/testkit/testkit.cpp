/*
 * Runs child processes for tests and captures what they print, with temporary directories and a
 * generated set of certificates alongside. RunCommand and SimServer::Start both go through Spawn
 * with an environment from ChildEnvironment. RunCommand pumps the child's pipes while it runs,
 * whereas a server writes to files in its own TempDir and is watched through them. One file there
 * gives the port, another the events, which ReadLog parses and WaitForLog reads again until enough
 * have arrived. A SimServer owns its process and its directory, and the process has to end before
 * the directory is removed.
 */
#include "orvane/testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orvane::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor: a move leaves -1 behind, so two objects do not close the same
// number.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // Resets to -1, so the destructor after an explicit Close does not close a number that the
    // kernel may have handed out again.
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

struct Pipe {
    Fd read, write;
};

Pipe MakePipe() {
    int fds[2];
    // O_CLOEXEC matters for end of file: a child that kept the write end of its own stdin would
    // wait for input without end. The copies dup2 makes in Spawn do not carry the flag and survive
    // exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

// A file that cannot be opened reads as an empty string; Start relies on this while the port file
// does not exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows the shell's convention: a child ended by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The environment for a child: ours, minus `unset`, with `set` added or replaced.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
    // Keyed by name, so a variable appears once. Removals come before additions: a name in both
    // unset_env and env ends up set.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first "=", so a value may contain more of them.
        const auto eq = text.find('=');
        if (eq != std::string_view::npos) {
            env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
        }
    }
    for (const auto& name : options.unset_env) {
        env.erase(name);
    }
    for (const auto& [name, value] : options.env) {
        env[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into `strings`, which must outlive them and stay unchanged. exec finds the end
// of the array by the closing null.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// fork + exec with the given standard descriptors; only async-signal-safe calls in the child.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
            int stdin_fd, int stdout_fd, int stderr_fd, bool die_with_parent) {
    // Built before the fork because the child must not allocate: another thread may have held the
    // heap lock at that moment, and in the child nobody would release it.
    auto argv_ptrs = PointersTo(argv);
    auto env_ptrs = PointersTo(env);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The parent may die between fork and prctl, and then no signal would come; a changed
        // parent pid reveals that. Linux ties this signal to the thread that forked, so a child
        // started from a short-lived thread ends with that thread.
        if (die_with_parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(127);
            }
        }
        ::dup2(stdin_fd, 0);
        ::dup2(stdout_fd, 1);
        ::dup2(stderr_fd, 2);
        // After the fork a failure can be reported only through the exit status: a failed chdir or
        // exec ends the child with 127.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // execvpe searches the PATH of this process, not a PATH given in `env`.
        if (argv[0].find('/') == std::string::npos) {
            ::execvpe(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
        } else {
            ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
        }
        ::_exit(127);
    }
    return pid;
}

// Works in one pass from left to right, so an escaped backslash followed by "n" gives a backslash
// and an "n", not a line break.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x':
                // Needs two digits after the x: "\x41" gives the byte 65, "A". When the text ends
                // too early, as in "\x4", the x is dropped and the "4" is copied as plain text.
                if (i + 2 < text.size()) {
                    out += static_cast<char>(
                        std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                }
                break;
            default:
                out += c;  // "\\"
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TempDir::TempDir() {
    // An empty TMPDIR counts as unset; otherwise the directory would be created in the root.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-XXXXXX";
    // mkdtemp overwrites the six X's in place, hence the writable string. path_ is set only after
    // success.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // With an error_code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

// exchange leaves the source definitely empty, which a plain move of a string does not promise.
// The destructor takes a path that is not empty as a directory to remove.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::string TempDir::File(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

// ---------------------------------------------------------------------------------------

CommandResult RunCommand(const std::vector<std::string>& argv, std::string_view stdin_text,
                         const RunOptions& options) {
    // Spawn reads argv[0] without checking.
    if (argv.empty()) {
        throw std::runtime_error("RunCommand: empty argv");
    }
    Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
    const pid_t pid = Spawn(argv, ChildEnvironment(options), options.cwd, in.read.get(),
                            out.write.get(), err.write.get(), true);
    // While this process held the write ends, reading the child's output would not reach end of
    // file.
    in.read.Close();
    out.write.Close();
    err.write.Close();
    // Without input the child sees end of file at once. With input the pipe must not block: a
    // child that fills its output before reading would otherwise wait for this loop while the loop
    // waits for it.
    if (stdin_text.empty()) {
        in.write.Close();
    } else {
        ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    }

    CommandResult result;
    const auto deadline = Clock::now() + options.timeout;
    bool killed = false;
    // With the signal ignored, such a write fails with EPIPE and is handled below. The setting
    // applies to the whole process and stays after the return.
    std::signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input
    // Waits for end of file on both outputs, not for the child's exit, so a grandchild that
    // inherited them keeps the loop running.
    while (out.read.get() >= 0 || err.read.get() >= 0) {
        // poll skips entries with a negative descriptor, so closed pipes can stay in the array.
        pollfd fds[3] = {
            {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Capping the wait at one second also keeps the value within an int for long timeouts.
        if (::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
            errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Once the writer is gone and the pipe is empty, poll may report POLLHUP alone; the
            // read then returns 0 and closes this side.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                Fd& source = i == 0 ? out.read : err.read;
                if (got <= 0) {
                    source.Close();
                } else {
                    (i == 0 ? result.out : result.err)
                        .append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
        if ((fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t wrote = ::write(in.write.get(), stdin_text.data(), stdin_text.size());
            // EAGAIN means the pipe is full, so the rest waits for the next round. Another error,
            // such as EPIPE, drops the remaining input.
            if (wrote < 0 && errno != EAGAIN) {
                stdin_text = {};
            } else if (wrote > 0) {
                // Of 100000 bytes, a write that takes 65536 leaves 34464 for later rounds.
                stdin_text.remove_prefix(static_cast<std::size_t>(wrote));
            }
            // Closing the pipe is what tells the child that its input is complete.
            if (stdin_text.empty()) {
                in.write.Close();
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = ExitCodeOf(status);
    // Appended after the child's own text, so a test can tell this kill from one that came from
    // elsewhere.
    if (killed) {
        result.err += "\n[testkit: killed after timeout]\n";
    }
    return result;
}

// Binding to port 0 makes the kernel choose. The socket closes on return, so another process can
// take the port before the caller uses it.
int FreeLoopbackPort() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd.get() < 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string Sha512Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xa7 gives "a" (0xa7 >> 4 = 10), then "7".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

// ---------------------------------------------------------------------------------------

namespace {

// `args` must not be empty, as its first entry names the command in the error.
void Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = RunCommand(argv);
    if (result.exit_code != 0) {
        throw std::runtime_error("openssl " + args[0] + " failed: " + result.err);
    }
}

// A CA (self-signed) and a server certificate it signs, with P-256 keys (quick to make).
void MakeCaAndServer(const std::string& dir, const std::string& name, std::string& ca_cert,
                     std::string& server_cert, std::string& server_key) {
    ca_cert = dir + "/" + name + "-ca.crt";
    const std::string ca_key = dir + "/" + name + "-ca.key";
    server_cert = dir + "/" + name + "-server.crt";
    server_key = dir + "/" + name + "-server.key";
    // -nodes writes the keys unencrypted, so nothing stops to ask for a passphrase.
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), key.begin(), key.end());
    ca.insert(ca.end(),
              {"-keyout", ca_key, "-out", ca_cert, "-days", "3650", "-subj",
               "/CN=Orvane Test CA " + name, "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Openssl(ca);
    // Here -CA and -CAkey make "req -x509" sign with the CA's key instead of the new one, so the
    // CA command above must have written its files first.
    std::vector<std::string> server = {"req", "-x509"};
    server.insert(server.end(), key.begin(), key.end());
    server.insert(server.end(),
                  {"-keyout", server_key, "-out", server_cert, "-days", "3650", "-subj",
                   "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
                   "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                   "extendedKeyUsage=serverAuth", "-CA", ca_cert, "-CAkey", ca_key});
    Openssl(server);
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
    TestPki pki;
    // The two names keep the file names apart. Each call makes its own CA key, so a client that
    // trusts one CA rejects the other's server.
    MakeCaAndServer(dir, "main", pki.ca_cert, pki.server_cert, pki.server_key);
    MakeCaAndServer(dir, "other", pki.other_ca_cert, pki.other_server_cert, pki.other_server_key);
    return pki;
}

const TestPki& SharedTestPki() {
    // Declared before `pki`, whose files go into it. If generating them throws, the next call
    // tries again in the same directory.
    static const TempDir dir;
    static const TestPki pki = MakeTestPki(dir.path());
    return pki;
}

// ---------------------------------------------------------------------------------------

SimServer SimServer::Start(const Options& options) {
    const char* binary = std::getenv("ORVANE_SIM");
    if (binary == nullptr || *binary == '\0') {
        throw std::runtime_error("ORVANE_SIM is not set (the simulated server binary)");
    }
    const TestPki& pki = SharedTestPki();
    SimServer server;
    server.listen_ = options.listen;
    server.ca_file_ = pki.ca_cert;
    const std::string port_file = server.dir_.File("port");
    std::vector<std::string> argv = {
        binary,
        "--cert",
        options.use_other_ca_cert ? pki.other_server_cert : pki.server_cert,
        "--key",
        options.use_other_ca_cert ? pki.other_server_key : pki.server_key,
        "--listen",
        options.listen,
        "--port",
        "0",
        "--port-file",
        port_file,
        "--log",
        server.log_path()};
    // Leaving out both options lets extra_args name the users in another way.
    if (!options.user.empty()) {
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    }
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());

    // Output goes to files because nobody drains a pipe while the server runs. These descriptors
    // close on return; the child keeps its copies.
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Fd out(
        ::open(server.dir_.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd err(
        ::open(server.dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    server.pid_ = Spawn(argv, ChildEnvironment({}), "", null.get(), out.get(), err.get(), true);

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        int status = 0;
        // Looking for an early exit first reports a bad argument at once, with the server's own
        // message, instead of after 10 s. This waitpid has reaped the child, so pid_ is cleared to
        // keep the destructor from signalling a reused number.
        if (::waitpid(server.pid_, &status, WNOHANG) == server.pid_) {
            server.pid_ = -1;
            throw std::runtime_error("orvane-sim exited with status " +
                                     std::to_string(ExitCodeOf(status)) + ": " +
                                     ReadFile(server.dir_.File("stderr")));
        }
        const std::string text = ReadFile(port_file);
        if (!text.empty()) {
            server.port_ = std::stoi(text);
            return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the process before its error output is read for the message.
    server.Stop();
    throw std::runtime_error("orvane-sim did not report its port within 10 s: " +
                             ReadFile(server.dir_.File("stderr")));
}

// The body runs before the members are destroyed, so the process has ended when dir_ removes its
// files.
SimServer::~SimServer() {
    Stop();
}

SimServer::SimServer(SimServer&& other) noexcept
    : dir_(std::move(other.dir_)),
      pid_(std::exchange(other.pid_, -1)),
      port_(other.port_),
      listen_(std::move(other.listen_)),
      ca_file_(std::move(other.ca_file_)) {}

SimServer& SimServer::operator=(SimServer&& other) noexcept {
    if (this != &other) {
        // Must come first: assigning dir_ removes the directory that the old process still writes
        // to.
        Stop();
        dir_ = std::move(other.dir_);
        pid_ = std::exchange(other.pid_, -1);
        port_ = other.port_;
        listen_ = std::move(other.listen_);
        ca_file_ = std::move(other.ca_file_);
    }
    return *this;
}

int SimServer::Stop() {
    // Guards kill as well: pid -1 would signal every process this user may signal, and 0 the whole
    // process group. A repeated Stop ends here.
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    // waitpid gives 0 while the child runs. After 5 s SIGKILL follows, which the result shows as
    // 137.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ExitCodeOf(status);
}

// Start passes this path to the server and ReadLog opens it, so both must get it from here.
std::string SimServer::log_path() const {
    return dir_.File("events.log");
}
std::string SimServer::ca_file() const {
    return ca_file_;
}
std::string SimServer::ServerErrors() const {
    return ReadFile(dir_.File("stderr"));
}

std::vector<std::pair<std::string, std::string>> SimServer::ReadLog() const {
    std::vector<std::pair<std::string, std::string>> events;
    std::istringstream lines(ReadFile(log_path()));
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        // The first tab ends the kind; a line without one is no event and is skipped.
        if (tab == std::string::npos) {
            continue;
        }
        events.emplace_back(line.substr(0, tab), Unescape(std::string_view(line).substr(tab + 1)));
    }
    return events;
}

// Reads the whole log again every 10 ms. The deadline is checked after reading, so a limit of zero
// still reads once. A timeout is no error: the events found so far come back, and the caller has
// to check them.
std::vector<std::pair<std::string, std::string>> SimServer::WaitForLog(
    std::string_view kind, std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto events = ReadLog();
        std::size_t found = 0;
        for (const auto& event : events) {
            found += event.first == kind ? 1 : 0;
        }
        if (found >= count || Clock::now() >= deadline) {
            return events;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace orvane::testkit
