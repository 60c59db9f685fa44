// The pump's metrics in the Prometheus text format, served over HTTP on a loopback port.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <orvane/unique_fd.h>

namespace pumper {

struct PumpEvent;

// What the pump has done since it started. The pump's thread records, the metrics server's
// thread renders; one lock guards both.
class MetricsRegistry {
  public:
    // Upper bounds of the load duration buckets, in seconds.
    static constexpr double kDurationBuckets[] = {0.01, 0.05, 0.1, 0.25, 0.5, 1,  2.5,
                                                  5,    10,   30,  60,   120, 300};

    void RecordLoad(std::string_view store, std::string_view kind, std::uint64_t rows,
                    std::chrono::duration<double> took, std::chrono::system_clock::time_point when);
    // `failureClass` is "transient", "permanent" or "unreadable".
    void RecordFailure(std::string_view store, std::string_view kind,
                       std::string_view failureClass);
    // The state of the spool after a pass: bricks set aside, and the age of the oldest brick
    // still waiting (zero when none waits).
    void RecordSpool(std::uint64_t bricksSetAside, std::chrono::duration<double> oldestWaiting);

    // The exposition text (format version 0.0.4).
    std::string Render() const;

  private:
    struct Duration {
        std::vector<std::uint64_t> buckets =
            std::vector<std::uint64_t>(std::size(kDurationBuckets));
        std::uint64_t count = 0;
        double sum = 0;
    };
    using StoreKind = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<StoreKind, std::uint64_t> bricksLoaded_, rowsLoaded_;
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> failures_;
    std::map<StoreKind, Duration> durations_;
    std::map<std::string, double> lastSuccess_;  // seconds since the epoch, per store
    std::uint64_t bricksSetAside_ = 0;
    double oldestWaiting_ = 0;
};

// Counts one event of the pump: loads and failures by store and brick kind (labelled with the
// kind's word: "flow", "notify", ...), the spool's state at the end of each pass.
void RecordPumpEvent(MetricsRegistry& registry, const PumpEvent& event,
                     std::chrono::system_clock::time_point now);

// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// The value of the `metrics_port` setting: nothing when metrics are off (empty or "0"), the port
// when it is a number from 1 to 65535, else an error text.
struct MetricsPortSetting {
    std::optional<std::uint16_t> port;
    std::string error;
};
MetricsPortSetting ParseMetricsPort(std::string_view value);

// Serves GET /metrics on 127.0.0.1 from a thread of its own until it is destroyed. Other paths
// answer 404, other methods 405. One request per connection; a client that sends nothing for
// two seconds is dropped.
class MetricsServer {
  public:
    struct Started {
        std::unique_ptr<MetricsServer> server;  // null when it could not listen
        std::string error;
    };
    // Port 0 takes any free port (see Port()).
    static Started Start(const MetricsRegistry& registry, std::uint16_t port);

    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    std::uint16_t Port() const { return port_; }

  private:
    MetricsServer(const MetricsRegistry& registry, orvane::UniqueFd listener, orvane::UniqueFd wake,
                  std::uint16_t port);
    void Serve();
    void Answer(int client) const;

    const MetricsRegistry& registry_;
    orvane::UniqueFd listener_;
    orvane::UniqueFd wake_;  // an eventfd: written once to end Serve()
    std::uint16_t port_;
    std::thread thread_;
};

}  // namespace pumper
