// The real-time window under load, in two parts:
//  - stream: the simulator streams at its highest rate for N seconds
//    (default 10) into the window;
//  - backlog: 100000 messages wait in the queue at once, as after the window
//    thread was held up, and the window shows them all.
// Each prints the messages shown per second, the window thread's busiest
// drain and its longest stall: a 5 ms heartbeat timer on the window thread
// measures how late the event loop comes back to it, which covers the drain
// and the layout and painting it causes. The window stays responsive while
// both stay well under 50 ms.
//
//   ORVANE_SIM=build/sim/orvane-sim QT_QPA_PLATFORM=offscreen bench_realtime [seconds]
#include <orvane/testkit.h>
#include <realtimeorvane/realtimeorvane.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

namespace kit = orvane::testkit;
using realtimeorvane::App;

constexpr int kHeartbeatMs = 5;
constexpr int kBacklog = 100000;

orvanenet::realtime::StreamParams ParamsFor(int port, const std::string& ca_file) {
    return {.user = "tester",
            .password_digest = kit::Sha512Hex("secret"),
            .server = "127.0.0.1",
            .port = port,
            .ca_file = ca_file};
}

// Runs the event loop until `done` holds, checked every 10 ms.
void RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(10);
    loop.exec();
}

// Runs the event loop (a real one: it sleeps between events like the
// program's, so the window thread takes no time from the receiver) and
// prints what the window did meanwhile.
void Measure(const char* part, const App& app, const std::function<bool()>& done) {
    QElapsedTimer beat_clock;
    qint64 longest_gap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longest_gap = std::max(longest_gap, beat_clock.restart()); });
    const auto before = app.Flows().Stats();
    QElapsedTimer clock;
    clock.start();
    beat_clock.start();
    heartbeat.start(kHeartbeatMs);
    RunUntil(done);
    heartbeat.stop();
    const auto stats = app.Flows().Stats();
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    const auto shown = stats.messages - before.messages;

    std::printf("%s: %.1f s\n", part, elapsed);
    std::printf("  messages shown: %llu (%.0f per second)\n",
                static_cast<unsigned long long>(shown), static_cast<double>(shown) / elapsed);
    std::printf("  busiest drain on the window thread: %.1f ms (must stay under 50 ms)\n",
                static_cast<double>(stats.busiest.count()) / 1e6);
    std::printf("  longest stall of the window thread: %lld ms beyond its %d ms heartbeat\n",
                static_cast<long long>(longest_gap - kHeartbeatMs), kHeartbeatMs);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::ostringstream printed;
    realtimeorvane::Console console(printed);

    kit::SimServer::Options options;
    options.extra_args = {"--stream-interval", "0"};
    kit::SimServer sim = kit::SimServer::Start(options);
    realtimeorvane::LogChannel stream_channel;
    App streaming(realtimeorvane::Variant::Standalone, ParamsFor(sim.port(), sim.ca_file()),
                  nullptr, {&stream_channel, &console});
    streaming.show();
    QElapsedTimer clock;
    clock.start();
    Measure("stream", streaming, [&] { return clock.elapsed() >= seconds * 1000; });
    const bool streamed = streaming.Flows().Stats().messages > 0;
    streaming.CloseWindow();

    // No server: the window shows only what the test puts in its queue.
    realtimeorvane::LogChannel backlog_channel;
    App backlog(realtimeorvane::Variant::Standalone, ParamsFor(kit::FreeLoopbackPort(), {}),
                nullptr, {&backlog_channel, &console});
    backlog.show();
    // The receiver's failure notices come first and stand apart.
    QElapsedTimer settle;
    settle.start();
    RunUntil([&] { return settle.elapsed() >= 500; });
    const auto connect_notices = backlog.Flows().Stats().messages;
    for (int i = 0; i < kBacklog; ++i) {
        backlog_channel.Log(
            realtimeorvane::Level::Info,
            QString("17/12/2026 14:53:02 FLOW 192.168.%1.%2:51234 -> 10.0.%3.4:443 TCP "
                    "bytes=%4 pkts=12 category=Web direction=out NPAR=https")
                .arg(i % 255)
                .arg(i % 97)
                .arg(i % 13)
                .arg(i));
    }
    Measure("backlog", backlog,
            [&] { return backlog.Flows().Stats().messages >= connect_notices + kBacklog; });
    backlog.CloseWindow();
    return streamed ? 0 : 1;
}
