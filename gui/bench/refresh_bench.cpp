// A full refresh of the main window against the simulated server (default
// 100,000 hosts per family with the full host caches, 50,000 flows), run with
// QT_QPA_PLATFORM=offscreen and ORVANE_SIM set:
//
//   bench_refresh [HOSTS] [FLOWS] [stalls] [warm]
//
// With "stalls" it stops after the rounds of timed refreshes. With "warm" the
// memory the raw downloads and the last refresh freed stays with the allocator
// (the client itself returns it after each refresh).
//
// Figures: the whole refresh and, as the baseline, the same replies downloaded
// raw (TLS session, login, request, every byte read and kept, nothing decoded),
// measured in alternating rounds so that both meet the same machine and the
// same memory state: each round's ratio and the ratio of the medians. Then
// decoding those bytes; rebuilding the views and charts from the kept datasets
// (the refresh itself makes the rows of the large lists while their replies
// arrive, so this rebuild also decodes the kept replies whole); peak memory
// against the total reply size. Then the fetch steps alone (each reply decoded
// where it was read), in alternating rounds on the window thread redrawing from
// the callbacks and on the client's worker thread posting its texts to the
// window thread.
#include <orvaneui/mainwin.h>
#include <orvaneui/refresh.h>
#include <orvaneui/server_work.h>

#include <orvane/testkit.h>

#include <orvanenet/requests.h>
#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double Seconds(SteadyClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double CurrentMegabytes() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * 4096.0 / 1048576.0;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every byte of one reply, undecoded, read the way the library reads; empty
// when the session fails.
orvanenet::ReplyBuffer RawDownload(const orvanenet::Credentials& credentials,
                                   const std::string& line) {
    // A context of its own per download, as every session built one before
    // contexts were shared.
    auto context = orvanenet::tls::ClientContext::Create(orvanenet::TrustAnchorFile());
    if (!context) {
        return {};
    }
    auto opened = orvanenet::tls::Connection::Open(credentials.server, credentials.port, **context);
    auto* connection = opened ? &*opened : nullptr;
    if (connection == nullptr ||
        !connection->WriteAll(orvanenet::LoginLine(credentials.user, credentials.password))) {
        return {};
    }
    char answer[2];
    std::size_t got = 0;
    while (got < 2) {
        const auto read = connection->Read(std::span(answer + got, 2 - got));
        if (read.bytes == 0) {
            return {};
        }
        got += read.bytes;
    }
    if (!connection->WriteAll(line)) {
        return {};
    }
    orvanenet::ReplyBuffer reply;
    for (;;) {
        reply.Reserve(reply.size() + (1 << 20));
        const auto read = connection->Read(
            std::span(reply.data() + reply.size(), reply.capacity() - reply.size()));
        reply.SetSize(reply.size() + read.bytes);
        if (read.bytes == 0 || read.closed || read.error) {
            break;
        }
    }
    return reply;
}

// A timer on the window thread, as the real-time benchmark uses: the longest
// gap between its ticks tells how long the thread was held up. Gaps longer than
// kReportedStallMs are kept with what the window's status line said before and
// after them, to tell which part of the work held the thread.
constexpr int kHeartbeatMs = 5;
constexpr int kReportedStallMs = 25;
constexpr int kRepeats = 4;
// The simulator's pace varies from run to run; five rounds steady the medians.
constexpr int kRounds = 5;
class Heartbeat {
  public:
    explicit Heartbeat(std::function<QString()> where = {}) : where_(std::move(where)) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = SteadyClock::now();
            const auto gap = now - last_;
            longest_ = std::max(longest_, gap);
            if (where_) {
                QString label = where_();
                if (gap > std::chrono::milliseconds(kHeartbeatMs + kReportedStallMs)) {
                    stalls_.push_back({last_ - start_, gap, label_before_, label});
                }
                label_before_ = std::move(label);
            }
            last_ = now;
        });
        start_ = last_ = SteadyClock::now();
        timer_.start(kHeartbeatMs);
    }
    long long LongestStallMs() const {
        const auto gap = std::max(longest_, SteadyClock::now() - last_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(gap).count() - kHeartbeatMs;
    }
    void PrintStalls() const {
        for (const Stall& stall : stalls_) {
            std::printf(
                "  stall %5lld ms at %7.3f s: \"%s\" -> \"%s\"\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(stall.gap).count()) -
                    kHeartbeatMs,
                Seconds(stall.at), qPrintable(stall.before.left(60)),
                qPrintable(stall.after.left(60)));
        }
    }

  private:
    struct Stall {
        SteadyClock::duration at, gap;
        QString before, after;
    };
    QTimer timer_;
    std::function<QString()> where_;
    SteadyClock::time_point start_, last_;
    SteadyClock::duration longest_{};
    QString label_before_;
    std::vector<Stall> stalls_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string hosts = argc > 1 ? argv[1] : "100000";
    const std::string flows = argc > 2 ? argv[2] : "50000";
    const auto option = [&](std::string_view name) {
        return std::find(argv + 3, argv + std::max(argc, 3), name) != argv + std::max(argc, 3);
    };
    const bool stalls_only = option("stalls");
    const bool warm = option("warm");
    QApplication app(argc, argv);
    orvanenet::SetProfile(orvanenet::Profile::Desktop);

    orvane::testkit::SimServer::Options options;
    // Replies kept once rendered, so the raw downloads run at the speed of a plain copy.
    options.extra_args = {"--hosts", hosts, "--flows", flows, "--reply-cache", "4096"};
    auto sim = orvane::testkit::SimServer::Start(options);
    orvanenet::SetTrustAnchorFile(sim.ca_file());
    const orvaneui::SessionCredentials session{"tester", "secret",
                                               QString::fromStdString(sim.host()), sim.port()};
    orvaneui::SetCurrentCredentials(session.user, session.password, session.server, session.port);
    const orvanenet::Credentials credentials = orvaneui::ToCredentials(session);
    std::printf("simulated server: %s hosts per family, %s flows, full host caches\n",
                hosts.c_str(), flows.c_str());

    // The server builds its replies on first use: one untimed pass first, so that
    // the refresh and the baseline meet the same warm server.
    std::vector<std::string> lines;
    {
        orvaneui::OrvaneUI window({session, orvaneui::ServerInfo::NotConnected(), {}, {}});
        window.FullCacheAction()->setChecked(true);
        const std::size_t logged = sim.ReadLog().size();
        window.RefreshData();
        const auto log = sim.ReadLog();
        for (std::size_t i = logged; i < log.size(); ++i) {
            if (log[i].first == "request") {
                lines.push_back(log[i].second);
            }
        }
    }

    // The raw downloads of every reply; the bytes are kept until all are in, as
    // a refresh keeps its replies.
    std::size_t bytes = 0;
    const auto raw_downloads = [&] {
        std::vector<orvanenet::ReplyBuffer> replies;
        const auto start = SteadyClock::now();
        for (const std::string& line : lines) {
            replies.push_back(RawDownload(credentials, line));
        }
        const double seconds = Seconds(SteadyClock::now() - start);
        bytes = 0;
        for (const auto& reply : replies) {
            bytes += reply.size();
        }
        return seconds;
    };

    // ---- the refresh against the raw downloads, in alternating rounds ----
    std::vector<double> raws, refreshes;
    double peak = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const double raw = raw_downloads();
        // The client returns freed memory after every refresh, so each refresh
        // meets fresh pages; "warm" leaves the allocator's free memory in place.
        if (!warm) {
            malloc_trim(0);
        }
        orvaneui::OrvaneUI window({session, orvaneui::ServerInfo::NotConnected(), {}, {}});
        window.FullCacheAction()->setChecked(true);
        const auto start = SteadyClock::now();
        std::optional<SteadyClock::time_point> fetched;
        QObject::connect(&window, &orvaneui::OrvaneUI::StatusChanged, [&](const QString& text) {
            if (!fetched && text.startsWith("Updating Views & Charts")) {
                fetched = SteadyClock::now();
            }
        });
        Heartbeat heartbeat([&window] { return window.StatusText(); });
        window.RefreshData();
        const auto finished = SteadyClock::now();
        const double total = Seconds(finished - start);
        raws.push_back(raw);
        refreshes.push_back(total);
        std::printf(
            "round %d: raw downloads %.2f s, refresh %.2f s (fetch steps %.2f s, then "
            "views and charts %.2f s): %.2fx\n",
            round, raw, total, fetched ? Seconds(*fetched - start) : 0.0,
            fetched ? Seconds(finished - *fetched) : 0.0, total / raw);
        std::printf(
            "  window thread during the refresh: longest stall %lld ms beyond its %d ms "
            "heartbeat (target <= 50 ms)\n",
            heartbeat.LongestStallMs(), kHeartbeatMs);
        heartbeat.PrintStalls();
        std::fflush(stdout);
        if (round < kRounds) {
            continue;
        }
        // What the worker was handed to free is freed before memory is read.
        orvaneui::RunOnWorker([] {});
        peak = PeakMegabytes();
        const double resident = CurrentMegabytes();
        window.CleanViews();
        malloc_trim(0);
        std::printf("resident after the refresh: %.0f MB, of which the list rows %.0f MB\n",
                    resident, resident - CurrentMegabytes());
        const auto rebuild = SteadyClock::now();
        window.UpdateViews();
        window.RefreshGraphs();
        std::printf("views and charts rebuilt from the kept datasets: %.2f s; IPv4 host rows: %d\n",
                    Seconds(SteadyClock::now() - rebuild),
                    window.List(orvaneui::ListId::hostv4_list).size());
    }
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    std::printf(
        "medians of %d rounds: refresh %.2f s, raw downloads %.2f s for %.1f MB (%zu requests)\n",
        kRounds, Median(refreshes), Median(raws), megabytes, lines.size());
    std::printf("refresh / raw downloads: %.2fx (target <= 1.2x)\n",
                Median(refreshes) / Median(raws));
    std::printf("peak memory after the refresh: %.0f MB = %.2fx the replies (target <= 3x)\n", peak,
                peak / megabytes);
    if (stalls_only) {
        return 0;
    }

    // ---- resident memory over repeated refreshes of one window ----
    {
        orvaneui::OrvaneUI window({session, orvaneui::ServerInfo::NotConnected(), {}, {}});
        window.FullCacheAction()->setChecked(true);
        std::printf("resident after refreshes 1..%d of one window:", kRepeats);
        for (int i = 0; i < kRepeats; ++i) {
            window.RefreshData();
            orvaneui::RunOnWorker([] {});
            std::printf(" %.0f", CurrentMegabytes());
            std::fflush(stdout);
        }
        std::printf(" MB\n");
    }

    // ---- decoding the replies whole ----
    double decoding = 0;
    for (const std::string& line : lines) {
        orvanenet::ReplyBuffer reply = RawDownload(credentials, line);
        const auto decode = SteadyClock::now();
        const orvanenet::Reply decoded = orvanenet::DecodeReply(std::move(reply));
        decoding += Seconds(SteadyClock::now() - decode);
    }
    std::printf("decoding the replies whole: %.2f s\n", decoding);

    // ---- the fetch steps alone, on the window thread and on a worker ----
    const auto steps = orvaneui::FetchSteps();
    QLabel status;
    const auto run_steps = [&](const orvanenet::Callbacks& callbacks,
                               const std::function<void(const QString&)>& show) {
        for (const orvaneui::FetchStep& step : steps) {
            if (!step.text.empty()) {
                show(QString::fromUtf8(step.text.data(), static_cast<qsizetype>(step.text.size())));
            }
            orvanenet::Reply reply = orvanenet::RunRequest(
                orvanenet::DefaultSession(), step.full_request, credentials, {}, callbacks);
        }
    };
    const auto on_window_thread = [&] {
        run_steps({[&](std::uint64_t count) {
                       status.setText(QString::number(count / 1024));
                       QApplication::processEvents();
                   },
                   [&](std::string_view text) {
                       status.setText(
                           QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
                       QApplication::processEvents();
                   }},
                  [&](const QString& text) {
                      status.setText(text);
                      QApplication::processEvents();
                  });
    };
    const auto post = [&status](QString text) {
        QMetaObject::invokeMethod(
            &status, [&status, text] { status.setText(text); }, Qt::QueuedConnection);
    };
    // On the client's own worker thread, as a refresh runs them.
    bool done = false;
    const auto on_worker_thread = [&] {
        orvaneui::RunOnWorker([&] {
            run_steps(
                {[&](std::uint64_t count) { post(QString::number(count / 1024)); },
                 [&](std::string_view text) {
                     post(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
                 }},
                post);
        });
        done = true;
    };
    // Alternating too: the host caches decoded whole take gigabytes of memory,
    // and how fast fresh memory comes varies from one run to the next.
    std::vector<double> on_window, on_worker;
    long long window_stall = 0, worker_stall = 0;
    for (int round = 0; round < 3; ++round) {
        for (const bool worker : {false, true}) {
            const auto start = SteadyClock::now();
            Heartbeat heartbeat;
            if (worker) {
                on_worker_thread();
            } else {
                on_window_thread();
            }
            (worker ? on_worker : on_window).push_back(Seconds(SteadyClock::now() - start));
            long long& stall = worker ? worker_stall : window_stall;
            stall = std::max(stall, heartbeat.LongestStallMs());
        }
    }
    std::printf(
        "fetch steps on the window thread: %.2f s; on a worker thread: %.2f s "
        "(medians of 3 alternating rounds; worker / window %.2fx)\n",
        Median(on_window), Median(on_worker), Median(on_worker) / Median(on_window));
    std::printf(
        "longest window-thread stall: %lld ms with the steps on it, %lld ms with them on "
        "a worker\n",
        window_stall, worker_stall);

    // ---- the TLS context: built for every session, or once and shared ----
    // As many sessions as the refresh makes, each a small request, so the
    // difference is what building the context (reading the trust anchor)
    // costs per request.
    const orvanenet::SessionOptions options_of_refresh =
        orvanenet::SessionOptions::ForProfile(orvanenet::Profile::Desktop, sim.ca_file());
    const auto sessions = [&](bool shared) {
        const orvanenet::Session one(options_of_refresh);
        const auto start = SteadyClock::now();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const orvanenet::Session fresh(options_of_refresh);
            (void)orvanenet::RunRequest(shared ? one : fresh, orvanenet::RequestId::GetServerConf,
                                        credentials);
        }
        return Seconds(SteadyClock::now() - start);
    };
    sessions(true);  // warm
    double fresh_contexts = 0;
    double shared_context = 0;
    for (int round = 0; round < 5; ++round) {
        fresh_contexts += sessions(false);
        shared_context += sessions(true);
    }
    std::printf(
        "%zu sessions, a TLS context each: %.1f ms; one shared context: %.1f ms "
        "(saved per refresh: %.1f ms)\n",
        steps.size(), fresh_contexts / 5 * 1000, shared_context / 5 * 1000,
        (fresh_contexts - shared_context) / 5 * 1000);
    return done ? 0 : 1;
}
