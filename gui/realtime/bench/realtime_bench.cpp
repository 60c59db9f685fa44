// The simulator streams at its highest rate for N seconds (default 10) into
// the real-time window. Prints the messages shown per second and the window
// thread's busiest 100 ms drain; the window stays responsive while that
// drain is well under 50 ms.
//
//   ORVANE_SIM=build/sim/orvane-sim QT_QPA_PLATFORM=offscreen bench_realtime [seconds]
#include <orvane/testkit.h>
#include <realtimeorvane/realtimeorvane.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <sstream>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

    namespace kit = orvane::testkit;
    kit::SimServer::Options options;
    options.extra_args = {"--stream-interval", "0"};
    kit::SimServer sim = kit::SimServer::Start(options);

    realtimeorvane::LogChannel channel;
    std::ostringstream printed;
    realtimeorvane::Console console(printed);
    livetap::StreamParams params{.user = "tester",
                                 .password_digest = kit::Sha512Hex("secret"),
                                 .server = "127.0.0.1",
                                 .port = sim.port(),
                                 .ca_file = sim.ca_file()};
    realtimeorvane::App app(realtimeorvane::Variant::Standalone, params, nullptr,
                            realtimeorvane::WindowOptions{&channel, &console});
    app.show();

    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        qt.processEvents(QEventLoop::AllEvents, 50);
    }
    const auto stats = app.Flows().Stats();
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    app.CloseWindow();

    std::printf("streamed for %.1f s\n", elapsed);
    std::printf("messages shown: %llu (%.0f per second)\n",
                static_cast<unsigned long long>(stats.messages),
                static_cast<double>(stats.messages) / elapsed);
    std::printf("busiest drain on the window thread: %.1f ms (must stay under 50 ms)\n",
                static_cast<double>(stats.busiest.count()) / 1e6);
    return stats.messages > 0 ? 0 : 1;
}
