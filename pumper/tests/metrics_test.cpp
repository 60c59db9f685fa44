// The pump's metrics: the exposition text, the loopback server, and promtool's verdict on both.
#include "metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <orvane/unique_fd.h>

#include "servers.h"

namespace pumper {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;
using testing::HttpExchange;

// Returns an empty descriptor when the connection is refused instead of failing the test, because
// the last test expects exactly that. The close-on-exec flag keeps the socket out of programs
// started meanwhile.
orvane::UniqueFd Connect(std::uint16_t port) {
    orvane::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

// An answer without the blank line that ends the headers gives an empty body; otherwise the four
// bytes of that line break pair are skipped.
std::string Body(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Loads and failures of several stores and kinds.
void FillRegistry(MetricsRegistry& registry) {
    const auto when = std::chrono::system_clock::time_point(1'700'000'000s);
    // The two flow loads add up to 1000 + 500 = 1500 rows and 0.3 + 20 = 20.3 seconds. The second
    // is 60 s later, so the last success has to read 1700000060.
    registry.RecordLoad("clickhouse", "flow", 1000, 0.3s, when);
    registry.RecordLoad("clickhouse", "flow", 500, 20s, when + 60s);
    registry.RecordLoad("kafka", "notify", 7, 0.001s, when);
    registry.RecordFailure("mariadb", "flow", "transient");
    registry.RecordFailure("mariadb", "flow", "transient");
    registry.RecordFailure("clickhouse", "dns", "permanent");
    registry.RecordFailure("syslog", "http", "unreadable");
    registry.RecordSpool(2, 95.5s);
}

TEST(MetricsTest, RenderCountsPerStoreKindAndClass) {
    MetricsRegistry registry;
    FillRegistry(registry);
    const std::string text = registry.Render();
    // For the clickhouse flow loads of 0.3 s and 20 s the buckets read 0 at 0.25, 1 at 0.5, still
    // 1 at 10, and 2 from 30 upwards, since a bucket includes those below it.
    for (
        const char* line : {
            R"(orvane_pumper_bricks_loaded_total{store="clickhouse",kind="flow"} 2)",
            R"(orvane_pumper_bricks_loaded_total{store="kafka",kind="notify"} 1)",
            R"(orvane_pumper_rows_loaded_total{store="clickhouse",kind="flow"} 1500)",
            R"(orvane_pumper_rows_loaded_total{store="kafka",kind="notify"} 7)",
            R"(orvane_pumper_load_failures_total{store="mariadb",kind="flow",class="transient"} 2)",
            R"(orvane_pumper_load_failures_total{store="clickhouse",kind="dns",class="permanent"} 1)",
            R"(orvane_pumper_load_failures_total{store="syslog",kind="http",class="unreadable"} 1)",
            "orvane_pumper_bricks_set_aside 2",
            "orvane_pumper_oldest_brick_age_seconds 95.5",
            // The later of the two loads.
            R"(orvane_pumper_last_success_timestamp_seconds{store="clickhouse"} 1700000060)",
            R"(orvane_pumper_last_success_timestamp_seconds{store="kafka"} 1700000000)",
            // Buckets count every load at or below their bound.
            R"(orvane_pumper_load_duration_seconds_bucket{store="clickhouse",kind="flow",le="0.25"} 0)",
            R"(orvane_pumper_load_duration_seconds_bucket{store="clickhouse",kind="flow",le="0.5"} 1)",
            R"(orvane_pumper_load_duration_seconds_bucket{store="clickhouse",kind="flow",le="10"} 1)",
            R"(orvane_pumper_load_duration_seconds_bucket{store="clickhouse",kind="flow",le="30"} 2)",
            R"(orvane_pumper_load_duration_seconds_bucket{store="clickhouse",kind="flow",le="+Inf"} 2)",
            R"(orvane_pumper_load_duration_seconds_sum{store="clickhouse",kind="flow"} 20.3)",
            R"(orvane_pumper_load_duration_seconds_count{store="clickhouse",kind="flow"} 2)",
            R"(orvane_pumper_load_duration_seconds_bucket{store="kafka",kind="notify",le="0.01"} 1)",
        }) {
        // The line breaks at both ends make this a whole-line match: without the last one, a value
        // of 2 would also match 20. They also require some line ahead of each sample.
        EXPECT_THAT(text, HasSubstr(std::string("\n") + line + "\n")) << line;
    }
    // The brace right after the kind keeps the mariadb failure line out of this match, as that one
    // goes on with a class label.
    EXPECT_THAT(text, Not(HasSubstr("mariadb\",kind=\"flow\"} ")));  // failed loads count no bricks
}

// A pump that has loaded nothing yet can be scraped too, so the text of an empty registry has to
// be valid as well.
TEST(MetricsTest, PromtoolAcceptsEmptyAndBusyRegistries) {
    EXPECT_EQ(testing::PromtoolProblems(MetricsRegistry().Render()), "");
    MetricsRegistry busy;
    FillRegistry(busy);
    EXPECT_EQ(testing::PromtoolProblems(busy.Render()), "");
}

TEST(MetricsTest, LabelValuesAreEscaped) {
    struct Case {
        std::string_view value, written;
    };
    // A line break becomes a backslash and the letter n, because a raw one would end the sample
    // line inside a label. Backslashes are doubled so that the two stay distinguishable.
    for (const Case& c : {Case{"plain", "plain"}, Case{R"(a"b)", R"(a\"b)"},
                          Case{R"(back\slash)", R"(back\\slash)"},
                          Case{"two\nlines", R"(two\nlines)"}, Case{"", ""}}) {
        EXPECT_EQ(EscapeLabelValue(c.value), c.written) << c.value;
    }
    MetricsRegistry registry;
    registry.RecordFailure("odd \"store\"\n", "flow", "transient");
    const std::string text = registry.Render();
    EXPECT_THAT(text, HasSubstr(R"({store="odd \"store\"\n",kind="flow",class="transient"} 1)"));
    EXPECT_EQ(testing::PromtoolProblems(text), "");
}

TEST(MetricsTest, PortSetting) {
    struct Case {
        std::string_view value;
        std::optional<std::uint16_t> port;
        bool error;
    };
    // Empty and 0 are valid ways to ask for no port, so they give no error. 65536 is one past the
    // range and must not wrap round to 0; signs, spaces and trailing letters are errors and are
    // not cut off.
    for (const Case& c :
         {Case{"", std::nullopt, false}, Case{"0", std::nullopt, false}, Case{"9187", 9187, false},
          Case{"65535", 65535, false}, Case{"65536", std::nullopt, true},
          Case{"-1", std::nullopt, true}, Case{"91x", std::nullopt, true},
          Case{" 9187", std::nullopt, true}, Case{"yes", std::nullopt, true}}) {
        const MetricsPortSetting setting = ParseMetricsPort(c.value);
        EXPECT_EQ(setting.port, c.port) << c.value;
        EXPECT_EQ(!setting.error.empty(), c.error) << c.value;
    }
}

TEST(MetricsServerTest, ServesMetricsAndRefusesTheRest) {
    MetricsRegistry registry;
    FillRegistry(registry);
    // Port 0 asks the system for a free port, so tests can run side by side, and Port() then tells
    // which one it is. In the setting, by contrast, 0 means no port.
    auto started = MetricsServer::Start(registry, 0);
    ASSERT_TRUE(started.server) << started.error;
    const std::uint16_t port = started.server->Port();
    ASSERT_NE(port, 0);

    const std::string ok = HttpExchange(port, "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_THAT(ok, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(ok, HasSubstr("Content-Type: text/plain; version=0.0.4"));
    // Comparable because nothing records into the registry between the answer and this call.
    EXPECT_EQ(Body(ok), registry.Render());
    EXPECT_THAT(ok, HasSubstr("Content-Length: " + std::to_string(Body(ok).size()) + "\r\n"));
    EXPECT_EQ(testing::PromtoolProblems(Body(ok)), "");

    struct Case {
        std::string request, status;
    };
    // A query string does not change the path, a longer path that merely starts with /metrics is
    // not found, and the known path with the wrong method gets 405 and not 404.
    for (const Case& c : {
             Case{"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
             Case{"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
             Case{"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
             Case{"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                  "HTTP/1.1 405 Method Not Allowed"},
             Case{"garbage\r\n\r\n", ""},  // not HTTP: closed without an answer
         }) {
        const std::string response = HttpExchange(port, c.request);
        if (c.status.empty()) {
            EXPECT_EQ(response, "") << c.request;
        } else {
            EXPECT_THAT(response, StartsWith(c.status + "\r\n")) << c.request;
        }
    }
    const std::string head = HttpExchange(port, "HEAD /metrics HTTP/1.1\r\n\r\n");
    EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(Body(head), "");
}

TEST(MetricsServerTest, SilentClientIsDroppedAndOthersAreServed) {
    const MetricsRegistry registry;
    auto started = MetricsServer::Start(registry, 0);
    ASSERT_TRUE(started.server) << started.error;
    const std::uint16_t port = started.server->Port();
    // Connects and sends nothing, and stays open to the end of the test because the descriptor
    // lives that long.
    const orvane::UniqueFd silent = Connect(port);
    ASSERT_TRUE(silent);
    // Runs on another thread so that the wait can have a limit: within 10 s the server must have
    // answered this client in spite of the silent one.
    auto answer = std::async(
        std::launch::async, [port] { return HttpExchange(port, "GET /metrics HTTP/1.1\r\n\r\n"); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_THAT(answer.get(), StartsWith("HTTP/1.1 200 OK"));
}

TEST(MetricsServerTest, ListensOnLoopbackOnlyAndStopsWithItsOwner) {
    const MetricsRegistry registry;
    // Declared outside the block because it is used after the server is gone; the server is owned
    // by started and ends with the block.
    std::uint16_t port = 0;
    {
        auto started = MetricsServer::Start(registry, 0);
        ASSERT_TRUE(started.server) << started.error;
        port = started.server->Port();

        // A second server cannot take the same port: the failure is a value with a reason.
        const auto again = MetricsServer::Start(registry, port);
        EXPECT_FALSE(again.server);
        EXPECT_THAT(again.error,
                    StartsWith("Cannot serve metrics on 127.0.0.1:" + std::to_string(port) + ": "));

        // Listening on 127.0.0.1 only, as the kernel's socket table shows.
        char local[16];
        // For port 9187 this gives ":23E3 ", the hexadecimal form the kernel's table uses, with
        // the space marking the end of the address.
        std::snprintf(local, sizeof local, ":%04X ", port);
        std::ifstream table("/proc/net/tcp");
        std::vector<std::string> listening;
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            fields >> slot >> address >> remote >> state;
            // State 0A is a listening socket; the table's header line and established connections
            // on the same port have other text in this field.
            if (state == "0A" && (address + " ").ends_with(local)) {
                listening.push_back(address);
            }
        }
        EXPECT_THAT(listening,
                    ::testing::ElementsAre("0100007F" + std::string(local).substr(0, 5)));
    }
    // Gone with the server: the port refuses connections.
    EXPECT_FALSE(Connect(port));
}

}  // namespace
}  // namespace pumper
