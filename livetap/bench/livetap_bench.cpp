// Flows per second of the console viewer over loopback TLS, against a sender
// that writes the next flow as soon as the previous one is acknowledged.
// Prints the time per flow split into waiting (network, sender) and work
// (reassembly, formatting, printing), the viewer's CPU time per flow, and
// ratios to a baseline measured in the same run: the bare read-and-acknowledge
// loop that does nothing with the bytes.
#include <livetap/flow_line.h>
#include <livetap/livetap.h>
#include <livetap/stream.h>

#include <orvanenet/session.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts only the CPU time of the calling thread, so the sender's thread and the child process
// stay out of the figures even though they run on the same machine. The absolute value means
// nothing here; callers subtract two readings taken on the same thread.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The steady clock's epoch is arbitrary, so only differences are useful, but a change of the
// system time during a run cannot distort them.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds the same records on each run, varied by index so that the viewer does not see one
// repeated line. Every record carries both address pairs; only IP_Version tells which family
// applies, and it is 6 for each fourth record.
std::vector<std::string> MakeFlows(std::size_t count) {
    std::vector<std::string> flows;
    for (std::size_t i = 0; i < count; ++i) {
        const bool v6 = i % 4 == 0;
        // Stays within 1 to 250, so it is valid as the last octet of an IPv4 address and also as
        // an IPv6 group.
        const std::string n = std::to_string(i % 250 + 1);
        // For i = 5 this gives host 6, byte count 40 + 185 = 225, IP version 4 and source port
        // 1029. The multiplication and the remainder bind before the 40 is added. The record ends
        // without a newline.
        flows.push_back(
            std::string(R"({"FlowRecord": {"Flow_Exporter": "192.0.2.)") + n +
            R"(", "ID_001_byteDeltaCount": )" + std::to_string(40 + i * 37 % 150000) +
            R"(, "IP_Flow_Direction": "outbound", "trafficCategory": "Web", "srcZone": "INT", )"
            R"("dstZone": "EXT", "srcPrefix": "10.0.0.0/8", "dstPrefix": "203.0.113.0/24", )"
            R"("IP_Version": )" +
            (v6 ? "6" : "4") + R"(, "ID_008_sourceIPv4Address": "10.0.0.)" + n +
            R"(", "ID_012_destinationIPv4Address": "203.0.113.)" + n +
            R"(", "ID_027_sourceIPv6Address": "2001:db8::)" + n +
            R"(", "ID_028_destinationIPv6Address": "2001:db8:1::)" + n +
            R"(", "ID_007_sourceTransportPort": )" + std::to_string(1024 + i % 60000) +
            R"(, "ID_011_destinationTransportPort": 443, "SRC_CountryCode": "NL", )"
            R"("DST_CountryCode": "US", "SRC_Region_Name": "North Holland", )"
            R"("DST_Region_Name": "Virginia", "NPAR": "HTTPS", "ID_004_protocolIdentifier": 6, )"
            R"("ID_006_tcpControlBits": 24, "ID_010_ingressInterface": 3, "riskMarks": []}})");
    }
    return flows;
}

// Holds paths only. The files live in dir, which main deletes after the last measurement.
struct Pki {
    fs::path dir, ca, cert, key;
};

// The process id in the directory name keeps runs at the same time from overwriting each other's
// keys.
Pki MakePki() {
    Pki pki;
    pki.dir = fs::temp_directory_path() / ("livetap-bench-" + std::to_string(::getpid()));
    fs::create_directories(pki.dir);
    pki.ca = pki.dir / "ca.crt";
    pki.cert = pki.dir / "server.crt";
    pki.key = pki.dir / "server.key";
    const std::string script =
        "cd '" + pki.dir.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 "
        "-subj '/CN=Bench CA' 2>/dev/null && openssl req -x509 -newkey rsa:2048 -nodes "
        "-keyout server.key -out server.crt -days 2 -subj '/CN=localhost' "
        "-addext 'subjectAltName=IP:127.0.0.1' -addext 'basicConstraints=critical,CA:FALSE' "
        "-CA ca.crt -CAkey ca.key 2>/dev/null";
    if (std::system(script.c_str()) != 0) {
        std::cerr << "cannot make certificates\n";
        std::exit(1);
    }
    return pki;
}

// Serves one stream connection: each flow goes out after the previous "ACK\n".
class Sender {
  public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. The socket listens before the constructor returns, so a client may connect at once,
    // even if the thread has not yet reached accept.
    Sender(const Pki& pki, const std::vector<std::string>& flows) : pki_(pki), flows_(flows) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because Serve uses the listener set up above.
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve returns once its client disconnects or answers with something other than an ACK, so
    // the client's connection has to be closed before this runs; otherwise the join keeps waiting.
    ~Sender() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    void Serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        int one = 1;
        // Small writes go out at once instead of being held while earlier data is unacknowledged,
        // which could add delay to the measured round trip.
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, pki_.cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, pki_.key.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        std::string in;
        char buffer[4096];
        // Tests the condition before reading, so bytes left over from an earlier step can satisfy
        // it without blocking. Returns false when the peer closes or the read fails.
        auto read_until = [&](auto done) {
            while (!done()) {
                size_t got = 0;
                if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) {
                    return false;
                }
                in.append(buffer, got);
            }
            return true;
        };
        auto lines = [&] { return std::count(in.begin(), in.end(), '\n'); };
        // The first 170 bytes are awaited and dropped without a look at their content. Only that
        // many are erased, so whatever arrived behind them counts towards the two lines awaited
        // next.
        if (SSL_accept(ssl) == 1 && read_until([&] { return in.size() >= 170; })) {
            SSL_write(ssl, "OK", 2);
            in.erase(0, 170);
            if (read_until([&] { return lines() >= 2; })) {
                in.clear();
                // Runs until the client goes away, starting over at the end of the list: with 1000
                // flows, i = 1000 sends flow 0 again. The list must not be empty, as its size is
                // the divisor.
                for (std::size_t i = 0;; ++i) {
                    const std::string& flow = flows_[i % flows_.size()];
                    // At most one flow is in flight: the next write waits for a complete line that
                    // begins with the ACK. A failed write, a closed connection or another answer
                    // ends the loop.
                    if (SSL_write(ssl, flow.data(), static_cast<int>(flow.size())) <= 0 ||
                        !read_until([&] { return in.find('\n') != std::string::npos; }) ||
                        !in.starts_with("ACK\n")) {
                        break;
                    }
                    in.erase(0, 4);
                }
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    }

    // Both references are read from the thread, so the objects behind them must outlive this one.
    const Pki& pki_;
    const std::vector<std::string>& flows_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The simulated server as a child process, streaming without end or pause.
class SimProcess {
  public:
    SimProcess(const fs::path& binary, const Pki& pki) {
        const fs::path port_file = pki.dir / "sim.port";
        // Built before the fork, so the child has its own copy of the strings that argv points
        // into.
        const std::vector<std::string> args = {binary.string(),
                                               "--cert",
                                               pki.cert.string(),
                                               "--key",
                                               pki.key.string(),
                                               "--port",
                                               "0",
                                               "--port-file",
                                               port_file.string(),
                                               "--user",
                                               "bench",
                                               "--password",
                                               "bench",
                                               "--log",
                                               (pki.dir / "sim.log").string()};
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Waits up to 200 x 50 ms = 10 s. While the port file is missing or empty the extraction
        // fails and port_ stays 0, which keeps the loop going.
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream(port_file) >> port_;
        }
        if (port_ == 0) {
            std::cerr << "the simulated server did not start\n";
            std::exit(1);
        }
    }
    ~SimProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Where the flows come from: the simulated server when one is given, else an
// in-process sender of the same flows.
class Source {
  public:
    // A Sender serves a single connection, so each measurement makes a new Source, while the
    // simulated server is borrowed and shared by all of them.
    Source(const Pki& pki, const std::vector<std::string>& flows, const SimProcess* sim)
        : sim_(sim) {
        if (sim_ == nullptr) {
            sender_.emplace(pki, flows);
        }
    }
    // sender_ holds a value exactly when sim_ is null, so the dereference is valid.
    int port() const { return sim_ != nullptr ? sim_->port() : sender_->port(); }

  private:
    const SimProcess* sim_;
    // Built in place by emplace: the thread captures the Sender's address, so the object must not
    // move.
    std::optional<Sender> sender_;
};

// Both values are in seconds; main scales them to microseconds when printing.
struct Figures {
    double wall_per_flow;
    double cpu_per_flow;
};

// The user and password are the ones SimProcess passes to its child, and the CA file is the one
// that signed the server certificate.
livetap::StreamParams ParamsFor(const Pki& pki, int port) {
    return {.user = "bench",
            .password_digest = orvanenet::PasswordDigest("bench"),
            .server = "127.0.0.1",
            .port = port,
            .ca_file = pki.ca.string()};
}

// The bare loop: read and acknowledge, nothing else.
Figures MeasureBaseline(const Pki& pki, const std::vector<std::string>& flows, int count,
                        const SimProcess* sim) {
    // Counts chunks down to zero and then asks the loop to stop. The caller divides by the same
    // count, so one chunk is taken as one flow. A break also sets the counter to zero, which ends
    // the loop.
    class Discard final : public livetap::ReceiveHandler {
      public:
        explicit Discard(int reads) : left_(reads) {}
        bool StopRequested() override { return left_ <= 0; }
        void OnChunk(std::string_view) override { --left_; }
        void OnWaiting(bool) override {}
        void OnBreak(livetap::ReadOutcome, std::string_view) override { left_ = 0; }

      private:
        int left_;
    };
    // Declared before the connection so that it is destroyed after it; its destructor may join a
    // thread that runs until the connection ends.
    Source sender(pki, flows, sim);
    auto opened =
        livetap::StreamConnection::Open(ParamsFor(pki, sender.port()), livetap::kJsonFlowStream);
    auto& connection = *opened;
    Discard discard(count);
    const double wall = WallSeconds();
    const double cpu = ThreadCpuSeconds();
    livetap::ReceiveLoop(connection, livetap::kJsonFlowStream, discard);
    // Both clocks are read before Close, and were started after Open, so the handshake and the
    // shutdown are not counted.
    const Figures figures{(WallSeconds() - wall) / count, (ThreadCpuSeconds() - cpu) / count};
    connection.Close(false);
    return figures;
}

// The whole viewer, printing to /dev/null.
Figures MeasureViewer(const Pki& pki, const std::vector<std::string>& flows, int count,
                      const SimProcess* sim) {
    Source sender(pki, flows, sim);
    std::ofstream sink("/dev/null");
    int reads = 0;
    // The open and close are outside the figure: the stop request marks the span.
    double wall = 0;
    double cpu = 0;
    Figures figures{};
    // The callback serves as the stopwatch. With count = 3, the calls that see reads 0, 1 and 2
    // let the viewer go on, and the fourth stops it, leaving three intervals between the first and
    // last call. Dividing by count takes each interval as one flow.
    livetap::GetRealtime(ParamsFor(pki, sender.port()), sink, [&] {
        if (reads == 0) {
            wall = WallSeconds();
            cpu = ThreadCpuSeconds();
        }
        if (reads++ == count) {
            figures = {(WallSeconds() - wall) / count, (ThreadCpuSeconds() - cpu) / count};
            return true;
        }
        return false;
    });
    return figures;
}

// What the viewer does with the flows alone, without the network.
double MeasureWork(const std::vector<std::string>& flows, int count) {
    std::ofstream sink("/dev/null");
    const livetap::StopRequest never;
    // Constructed before the clock starts, so only the handling of chunks is measured.
    livetap::FlowPrinter printer(sink, never);
    const double cpu = ThreadCpuSeconds();
    for (int i = 0; i < count; ++i) {
        printer.OnChunk(flows[static_cast<std::size_t>(i) % flows.size()]);
    }
    return (ThreadCpuSeconds() - cpu) / count;
}

// Takes each field on its own, so the two minima may come from different rounds: (20, 8) and (18,
// 9) give (18, 8).
Figures Best(const Figures& a, const Figures& b) {
    return {std::min(a.wall_per_flow, b.wall_per_flow), std::min(a.cpu_per_flow, b.cpu_per_flow)};
}

}  // namespace

int main(int argc, char** argv) {
    // bench_livetap [flows [orvane-sim]]
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    const Pki pki = MakePki();
    const auto flows = MakeFlows(1000);
    std::optional<SimProcess> sim;
    if (argc > 2) {
        sim.emplace(argv[2], pki);
    }
    std::printf("source: %s\n", sim ? "simulated server" : "in-process sender");

    // The machines are shared: rounds alternate, and the best of each counts.
    constexpr int kRounds = 3;
    const SimProcess* source = sim ? &*sim : nullptr;
    // Far above any real time per flow, so the first round replaces it.
    Figures baseline{1e9, 1e9};
    Figures viewer{1e9, 1e9};
    double work = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        baseline = Best(baseline, MeasureBaseline(pki, flows, count, source));
        viewer = Best(viewer, MeasureViewer(pki, flows, count, source));
        work = std::min(work, MeasureWork(flows, count));
    }
    // Stops the child and waits for its exit before the directory that holds its log and port file
    // is deleted.
    sim.reset();
    fs::remove_all(pki.dir);

    const double us = 1e6;
    std::printf(
        "flows: %d per round, best of %d rounds; %zu bytes per flow of the in-process sender\n",
        count, kRounds, [&] {
            std::size_t total = 0;
            for (const auto& f : flows)
                total += f.size();
            return total / flows.size();
        }());
    std::printf("viewer:   %9.0f flows/s  %6.2f us wall/flow  %6.2f us CPU/flow\n",
                1 / viewer.wall_per_flow, viewer.wall_per_flow * us, viewer.cpu_per_flow * us);
    std::printf(
        "baseline: %9.0f flows/s  %6.2f us wall/flow  %6.2f us CPU/flow (read + ACK only)\n",
        1 / baseline.wall_per_flow, baseline.wall_per_flow * us, baseline.cpu_per_flow * us);
    // The wait is not measured but left over: 25 us of wall time with 6 us of work gives 19 us. It
    // therefore also contains the CPU time of reading and acknowledging.
    std::printf("per flow: work %.2f us (parse, format, print), wait %.2f us\n", work * us,
                (viewer.wall_per_flow - work) * us);
    std::printf("ratio viewer/baseline: wall %.2f, CPU %.2f\n",
                viewer.wall_per_flow / baseline.wall_per_flow,
                viewer.cpu_per_flow / baseline.cpu_per_flow);
    // The read and the acknowledgement per chunk are the protocol's; what the
    // viewer adds on top of them is its own cost.
    const double added = viewer.cpu_per_flow - baseline.cpu_per_flow;
    // The larger of the two estimates decides. With 14 us for the viewer, 9 us for the baseline
    // and 6 us of work alone, added is 5 us, so 6 us is compared with the limit. Exactly 10 us
    // counts as over, and the verdict does not change the exit status.
    std::printf("viewer CPU per flow beyond read + ACK: %.2f us, work alone %.2f us: %s\n",
                added * us, work * us,
                std::max(added, work) * us < 10 ? "below 10 us" : "OVER 10 us");
    return 0;
}
