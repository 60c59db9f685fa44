// Faults that strike while a brick is being loaded into the real ClickHouse and MariaDB servers:
// afterwards each store holds every row of the brick exactly once (unique keys counted in the
// store), or none of them when the brick is bad.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "harness.h"
#include "servers.h"

namespace pumper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Output that the pump's thread writes and the test reads.
class SharedText : public std::streambuf {
  public:
    // Copies under the lock, so the test can search a snapshot while the pump's thread goes on
    // appending.
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    // No put area is ever set, so single characters come here and longer runs go to xsputn.
    // Nothing waits in a buffer, and Text() sees output that was never flushed.
    int overflow(int c) override {
        std::lock_guard lock(mutex_);
        text_.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(data, static_cast<std::size_t>(n));
        return n;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

// The whole program on a thread of the test, with short timeouts, until the test ends it.
class PumpThread {
  public:
    // The thread captures this and starts last in the body, when every member it touches has been
    // built. If the settings cannot be written, the throw comes before there is a thread to join.
    PumpThread(const TempDir& work, const Settings& settings) : out_(&text_) {
        if (WriteSettingsFile(work / "pumper.ini", settings)) {
            throw std::runtime_error("cannot write pumper.ini");
        }
        thread_ = std::thread([this, file = work / "pumper.ini"] {
            // Both streams feed the same text, so tests find errors and progress messages in one
            // place and in the order they were written.
            RunContext context{.settingsFile = file, .out = out_, .err = out_};
            context.stopRequested = [this] { return stop_.load(); };
            context.pause = 100ms;
            context.firstRetryPause = 200ms;
            // The frozen-store case depends on this value: it holds the store still for 4 s, which
            // must stay longer than these 2 s.
            context.stores.stallSeconds = 2;
            context.stores.connectSeconds = 2;
            // status_ needs no lock, because Stop() reads it only after join(), which orders this
            // write before the read.
            status_ = RunPumper({}, context);
        });
    }
    // A failed ASSERT leaves the test at once, and destroying a thread that is still joinable
    // would end the process, so the destructor stops it too.
    ~PumpThread() { Stop(); }
    // May be called repeatedly: a second call finds the thread already joined and just returns the
    // same status.
    int Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return status_;
    }
    std::string Out() { return text_.Text(); }

  private:
    SharedText text_;
    std::ostream out_;
    std::atomic<bool> stop_{false};
    int status_ = -1;
    std::thread thread_;
};

// The limit is checked only between calls, so a slow ready() can overrun it. With a limit of zero,
// ready() is not called at all and the result is false.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A TCP relay between the pump and a store whose connections can be cut at once.
class Relay {
  public:
    explicit Relay(int targetPort) : target_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 in the address lets the kernel choose a free port, and getsockname reads the
        // choice back for Port().
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("relay cannot listen");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    // The acceptor is joined before the pipes because it is the thread that appends to pipes_;
    // once it has ended, the vector can be walked without the lock.
    ~Relay() {
        done_ = true;
        Cut();
        acceptor_.join();
        for (auto& t : pipes_) {
            t.join();
        }
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Ends every open connection; later ones pass again.
    void Cut() {
        std::lock_guard lock(mutex_);
        // Shutting down wakes the pipe threads but keeps the descriptor numbers taken, so an old
        // entry cannot come to mean a newer connection, and cutting an ended one again does no
        // harm.
        for (const int fd : open_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }

  private:
    void Accept() {
        while (!done_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice done_ when nobody connects; a timeout and an
            // error both go round again.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(target_));
            // With the store down, the client is closed straight away, so the pump sees a dropped
            // connection instead of one that never answers.
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Held until the end of this round, so Cut() finds both ends of a connection or
            // neither.
            std::lock_guard lock(mutex_);
            open_.push_back(client);
            open_.push_back(server);
            pipes_.emplace_back([client, server] {
                pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                char buffer[65536];
                for (bool open = true; open;) {
                    // A timeout returns 0 with both revents zero, so the loop simply polls again;
                    // only an error leaves it here.
                    if (::poll(fds, 2, 100) < 0) {
                        break;
                    }
                    for (int i = 0; i < 2 && open; ++i) {
                        // Hang-ups and errors are reported in revents even though only POLLIN was
                        // asked for. They fall through to read, whose result of 0 or -1 then ends
                        // the relay.
                        if (fds[i].revents == 0) {
                            continue;
                        }
                        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                        // Index 1 - i is the opposite end: data from the client (0) goes to the
                        // server (1) and back. MSG_NOSIGNAL turns a vanished peer into an error,
                        // where SIGPIPE would kill the whole test program.
                        open = n > 0 && ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n),
                                               MSG_NOSIGNAL) == n;
                    }
                }
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(server, SHUT_RDWR);
            });
        }
    }

    int target_, port_ = 0, listener_ = -1;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> pipes_;
    std::thread acceptor_;
};

enum class Target { ClickHouse, MariaDb };
// The two pump faults strike a child process, the store and network faults strike while the pump
// runs on a thread, and BadLastRow lies in the brick itself.
enum class Fault { KillPump, TerminatePump, KillStore, FreezeStore, CutNetwork, BadLastRow };

// The name serves as the test's name and as the CATEGORY of its rows, and it is pasted into SQL
// unescaped. It must therefore be unique and made of letters and digits.
struct FaultCase {
    std::string name;
    Target target;
    Fault fault;
};

// The servers live for the whole suite, while each case gets fresh work and spool directories.
// Rows of earlier cases thus remain in the stores and are told apart by CATEGORY.
class FaultTest : public ::testing::TestWithParam<FaultCase> {
  protected:
    static void SetUpTestSuite() {
        try {
            if (ClickHouseServer::Available()) {
                clickhouse = std::make_unique<ClickHouseServer>();
            }
            if (MariaDbServer::Available()) {
                mariadb = std::make_unique<MariaDbServer>();
            }
        } catch (const std::exception& e) {
            // Kept as text for SetUp, which then fails each case with the reason; a server that is
            // not installed leaves its pointer null instead.
            startError = e.what();
        }
    }
    static void TearDownTestSuite() {
        clickhouse.reset();
        mariadb.reset();
    }
    void SetUp() override {
        // Checked before the pointers, since a failed start also leaves one null and would
        // otherwise be skipped as not installed.
        ASSERT_EQ(startError, "");
        if (!clickhouse || !mariadb) {
            GTEST_SKIP() << "clickhouse-server or mariadb-server is not installed";
        }
    }

    // Fills in the fields of the target store alone. The port is a parameter so that the relay's
    // can take the place of the store's own.
    Settings StoreSettings(Target target, int port) const {
        Settings settings;
        settings.datapath = spool.path().string();
        if (target == Target::ClickHouse) {
            settings.ch_server = "127.0.0.1";
            settings.ch_port = std::to_string(port);
        } else {
            settings.my_server = "127.0.0.1";
            settings.my_port = std::to_string(port);
            settings.my_user = MariaDbServer::kUser;
            settings.my_password = MariaDbServer::kPassword;
        }
        return settings;
    }
    int StorePort(Target target) const {
        return target == Target::ClickHouse ? clickhouse->HttpPort() : mariadb->Port();
    }
    // Rows of the case in the store, and how many distinct event identifiers they hold.
    std::pair<std::string, std::string> Counted(Target target, const std::string& tag) const {
        // The two numbers together expose losses and repeats: 200000 rows loaded twice would give
        // 400000 and 200000, a lost row 199999 and 199999.
        const Rows rows = target == Target::ClickHouse
                              ? clickhouse->Query(
                                    "SELECT count(), uniqExact(EVENTID) FROM ORVANE.EVENTS "
                                    "WHERE CATEGORY = '" +
                                    tag + "'")
                              : mariadb->Query(
                                    "SELECT COUNT(*), COUNT(DISTINCT EVENTID) FROM ORVANE.EVENTS "
                                    "WHERE CATEGORY = '" +
                                    tag + "'");
        return {rows.at(0).at(0), rows.at(0).at(1)};
    }
    // Whether the store is taking in the brick's rows right now.
    bool Loading(Target target) const {
        // Watches for a running insert into the staging table. This query is itself in the process
        // list but starts with SELECT, so the pattern does not match it.
        if (target == Target::ClickHouse) {
            return clickhouse->Query(
                       "SELECT count() FROM system.processes WHERE query LIKE "
                       "'INSERT INTO ORVANE.pump_stage_EVENTS%'")[0][0] != "0";
        }
        // Adds open transactions that have changed rows to insert statements now running, so the
        // load is also seen between two statements of one transaction.
        return mariadb->Query(
                   "SELECT (SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE "
                   "trx_rows_modified > 0) + (SELECT COUNT(*) FROM "
                   "information_schema.PROCESSLIST WHERE INFO LIKE "
                   "'INSERT INTO ORVANE.EVENTS%')")[0][0] != "0";
    }
    void Restart(Target target) const {
        if (target == Target::ClickHouse) {
            clickhouse->Stop();
            clickhouse->Start();
        } else {
            mariadb->Stop();
            mariadb->Start();
        }
    }
    void Signal(Target target, int signal) const {
        target == Target::ClickHouse ? clickhouse->Signal(signal) : mariadb->Signal(signal);
    }

    static std::unique_ptr<ClickHouseServer> clickhouse;
    static std::unique_ptr<MariaDbServer> mariadb;
    static std::string startError;
    TempDir work, spool;
};
std::unique_ptr<ClickHouseServer> FaultTest::clickhouse;
std::unique_ptr<MariaDbServer> FaultTest::mariadb;
std::string FaultTest::startError;

// Writes one brick with EVENTID 0 to count - 1, lets the fault strike while a pump loads it, waits
// until the brick is gone or set aside, and then counts what the store holds.
TEST_P(FaultTest, EveryRowLandsOnceOrNoneOfABadBrick) {
    const FaultCase& c = GetParam();
    const Target target = c.target;
    const std::string tag = c.name;
    // Big enough that the fault finds the load under way.
    const int count = target == Target::ClickHouse ? 200000 : 100000;
    std::vector<std::vector<std::string>> rows;
    rows.reserve(count);
    for (int n = 0; n < count; ++n) {
        rows.push_back(MakeRow(BrickKind::Notifications, n,
                               {{"EVENTID", std::to_string(n)}, {"CATEGORY", tag}}));
    }
    // The timestamp is in another format than the day/month/year of the made rows. Being last, it
    // is met after all the good rows, so a store that kept those would show up to count - 1 rows
    // instead of 0.
    if (c.fault == Fault::BadLastRow) {
        rows.back()[ColumnIndex(BrickKind::Notifications, "TIMESTAMP")] = "2021-03-07 09:04:01";
    }
    const fs::path brick = spool / "notify_fault.csv";
    DueBrick(brick, BrickKind::Notifications, rows);
    rows.clear();

    // Declared outside the block that holds the pump, so the relay outlives the pump using it.
    std::optional<Relay> relay;
    if (c.fault == Fault::CutNetwork) {
        relay.emplace(StorePort(target));
    }
    // Only the pump goes through the relay; Loading and Counted ask the server directly and are
    // not disturbed by a cut.
    const Settings settings = StoreSettings(target, relay ? relay->Port() : StorePort(target));
    const auto loading = [&] { return Loading(target); };
    std::string out;
    if (c.fault == Fault::KillPump || c.fault == Fault::TerminatePump) {
        // The program itself, killed without warning or told to stop, then started again.
        if (WriteSettingsFile(work / "pumper.ini", settings)) {
            FAIL() << "cannot write pumper.ini";
        }
        ChildProcess pump;
        // The exec replaces the shell with the pump, so signals reach the program and not a shell
        // around it. It is given no arguments and starts in the directory where pumper.ini was
        // just written.
        pump.Start({"sh", "-c", "cd '" + work.path().string() + "' && exec " PUMPER_BINARY},
                   work / "killed.log");
        ASSERT_TRUE(WaitFor(loading, 60s)) << ReadFile(work / "killed.log");
        // Lets the load get further than its first moment before the fault.
        std::this_thread::sleep_for(100ms);
        if (c.fault == Fault::KillPump) {
            pump.Signal(SIGKILL);
        }
        // Taken before Stop(), so that the limit below covers the time the program needs to end.
        const auto stopping = std::chrono::steady_clock::now();
        pump.Stop();
        out = ReadFile(work / "killed.log");
        if (c.fault == Fault::TerminatePump) {
            // The load ends within seconds, leaving the store as if the brick had not been sent.
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s) << out;
            // Must be counted before the next pump starts, because that one loads the brick in
            // full.
            EXPECT_EQ(Counted(target, tag), std::pair(std::string("0"), std::string("0")));
        }
    }
    {
        // After a killed or terminated pump this is the restart, with the same spool and whatever
        // the first run left there. For the other faults it is the first run.
        PumpThread pump(work, settings);
        switch (c.fault) {
            case Fault::KillStore:
                ASSERT_TRUE(WaitFor(loading, 60s)) << pump.Out();
                Signal(target, SIGKILL);
                Restart(target);
                break;
            case Fault::FreezeStore:
                ASSERT_TRUE(WaitFor(loading, 60s)) << pump.Out();
                // A stopped process keeps its connections open but answers nothing, so the pump
                // can learn of the fault only through its own timeout.
                Signal(target, SIGSTOP);
                std::this_thread::sleep_for(4s);  // beyond the pump's stall timeout
                Signal(target, SIGCONT);
                break;
            case Fault::CutNetwork:
                ASSERT_TRUE(WaitFor(loading, 60s)) << pump.Out();
                // The relay keeps listening on the same port, so a new attempt by the pump gets
                // through.
                relay->Cut();
                break;
            // The pump faults have already struck above, and the bad row needs no action.
            default:
                break;
        }
        // A loaded brick disappears from the spool, which serves as the sign of success. A bad one
        // stays there, so its message is awaited instead.
        const bool done = WaitFor(
            [&] {
                return c.fault == Fault::BadLastRow
                           ? pump.Out().find("set aside") != std::string::npos
                           : !fs::exists(brick);
            },
            120s);
        // Stopped before the output is read and the store counted, so neither can still change.
        // The text of a killed first run stays in front.
        pump.Stop();
        out += pump.Out();
        ASSERT_TRUE(done) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    }
    const std::string expected = c.fault == Fault::BadLastRow ? "0" : std::to_string(count);
    EXPECT_EQ(Counted(target, tag), std::pair(expected, expected))
        << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    if (c.fault == Fault::BadLastRow) {
        EXPECT_TRUE(fs::exists(brick));
    } else {
        EXPECT_FALSE(fs::exists(spool / Journal::kFileName));  // nothing left to remember
    }
    // The doubled backslash reaches the server as an escaped underscore, which matches only itself
    // and not any character.
    if (target == Target::ClickHouse) {
        // No staging table is left behind once the brick is loaded.
        EXPECT_EQ(clickhouse->Query("SELECT count() FROM system.tables WHERE database = 'ORVANE' "
                                    "AND name LIKE 'pump\\_%'")[0][0],
                  "0");
    }
}

// Pairs each of the six faults with both stores. A repeated name would count the rows of an
// earlier case as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(FaultCase{"ClickHousePumpKilled", Target::ClickHouse, Fault::KillPump},
                      FaultCase{"ClickHousePumpTerminated", Target::ClickHouse,
                                Fault::TerminatePump},
                      FaultCase{"ClickHouseKilled", Target::ClickHouse, Fault::KillStore},
                      FaultCase{"ClickHouseFrozen", Target::ClickHouse, Fault::FreezeStore},
                      FaultCase{"ClickHouseNetworkCut", Target::ClickHouse, Fault::CutNetwork},
                      FaultCase{"ClickHouseBadLastRow", Target::ClickHouse, Fault::BadLastRow},
                      FaultCase{"MariaDbPumpKilled", Target::MariaDb, Fault::KillPump},
                      FaultCase{"MariaDbPumpTerminated", Target::MariaDb, Fault::TerminatePump},
                      FaultCase{"MariaDbKilled", Target::MariaDb, Fault::KillStore},
                      FaultCase{"MariaDbFrozen", Target::MariaDb, Fault::FreezeStore},
                      FaultCase{"MariaDbNetworkCut", Target::MariaDb, Fault::CutNetwork},
                      FaultCase{"MariaDbBadLastRow", Target::MariaDb, Fault::BadLastRow}),
    [](const auto& info) { return info.param.name; });

// ClickHouse's disk fills up during a load and is freed again. Needs the right to mount a
// small in-memory file system for the server's data (root); skipped without it.
TEST(DiskFullTest, ClickHouseDiskFilledDuringALoadThenFreedHoldsEveryRowOnce) {
    if (!ClickHouseServer::Available() || ::geteuid() != 0) {
        GTEST_SKIP() << "needs clickhouse-server and the right to mount";
    }
    // A server of its own, since its data directory is about to be replaced.
    ClickHouseServer server;
    server.Stop();
    const fs::path data = server.Dir() / "data";
    // The initial data is moved aside and copied onto the mount below, so the server restarts with
    // the tables it already had.
    fs::rename(data, server.Dir() / "data.first");
    fs::create_directory(data);
    const fs::path log = server.Dir() / "mount.log";
    if (RunProgram({"mount", "-t", "tmpfs", "-o", "size=192m", "tmpfs", data.string()}, {}, log) !=
        0) {
        GTEST_SKIP() << "cannot mount: " << ReadFile(log);
    }
    // Declared after the server and so destroyed before it, while the server may still have files
    // open; the -l option detaches the mount even then.
    struct Unmount {
        fs::path dir, log;
        ~Unmount() { RunProgram({"umount", "-l", dir.string()}, {}, log); }
    } unmount{data, log};
    // The trailing "/." copies what is inside the directory, hidden files included, rather than
    // the directory itself; -a keeps owners and modes, which the server needs to open its files.
    ASSERT_EQ(RunProgram({"cp", "-a", (server.Dir() / "data.first").string() + "/.", data.string()},
                         {}, log),
              0);
    server.Start();

    TempDir work, spool;
    Settings settings;
    settings.datapath = spool.path().string();
    settings.ch_server = "127.0.0.1";
    settings.ch_port = std::to_string(server.HttpPort());
    std::vector<std::vector<std::string>> rows;
    const int count = 200000;
    for (int n = 0; n < count; ++n) {
        rows.push_back(MakeRow(BrickKind::Notifications, n,
                               {{"EVENTID", std::to_string(n)}, {"CATEGORY", "disk-full"}}));
    }
    const fs::path brick = spool / "notify_full.csv";
    DueBrick(brick, BrickKind::Notifications, rows);
    rows.clear();

    PumpThread pump(work, settings);
    ASSERT_TRUE(WaitFor(
        [&] {
            return server.Query(
                       "SELECT count() FROM system.processes WHERE query LIKE "
                       "'INSERT INTO ORVANE.pump_stage_EVENTS%'")[0][0] != "0";
        },
        60s))
        << pump.Out();
    // Fill what is left of the disk, let the load fail on it, then free it.
    RunProgram({"dd", "if=/dev/zero", "of=" + (data / "filler").string(), "bs=1M"}, {}, log);
    // The result is only stored here, so that the filler is removed and the recovery tried even if
    // the message never came.
    const bool failed = WaitFor(
        [&] { return pump.Out().find("cannot load notifications data") != std::string::npos; },
        60s);
    fs::remove(data / "filler");
    // Nothing restarts the pump or the server: the same pump must try again by itself once there
    // is room.
    const bool done = WaitFor([&] { return !fs::exists(brick); }, 120s);
    const std::string out = pump.Out();
    pump.Stop();
    // Without this check the test could pass with a load that finished before the disk was full.
    EXPECT_TRUE(failed) << out;
    ASSERT_TRUE(done) << out;
    EXPECT_EQ(server.Query("SELECT count(), uniqExact(EVENTID) FROM ORVANE.EVENTS WHERE CATEGORY "
                           "= 'disk-full'"),
              (Rows{{std::to_string(count), std::to_string(count)}}));
}

}  // namespace
}  // namespace pumper
