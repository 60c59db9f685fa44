/*
 * Keeps the pump's counters and gauges and serves them as text to scrapers on this machine.
 * RecordPumpEvent sorts the pump's events into calls on MetricsRegistry, which changes its figures
 * under one mutex; Render takes the same mutex, so recording and scraping may run on different
 * threads. MetricsServer::Start opens the socket and creates the server, whose thread answers one
 * client at a time and renders the registry for each request it accepts for /metrics. The registry
 * must outlive the server, whose destructor wakes the thread and waits for it.
 */
#include "metrics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "pump.h"

namespace pumper {

namespace {

// Infinity is handled first because the metrics format spells it with a sign and a capital. The
// buffer is ample: a double in fixed notation needs fewer than 330 characters, even a tiny one
// with its leading zeros. 0.25 gives "0.25".
std::string Number(double value) {
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // Shortest round-trip digits without an exponent: timestamps read as whole seconds.
    char text[512];
    const auto end =
        std::to_chars(std::begin(text), std::end(text), value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

std::string Labels(std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
    std::string text = "{";
    for (const auto& [name, value] : labels) {
        // The text starts with the brace, so a length above 1 means that a pair is already there
        // and a comma is due.
        if (text.size() > 1) {
            text += ',';
        }
        text.append(name).append("=\"").append(EscapeLabelValue(value)).append("\"");
    }
    return text + "}";
}

void Family(std::ostringstream& out, std::string_view name, std::string_view type,
            std::string_view help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

// Labels of the failure classes, in the order of FailureClass.
constexpr std::string_view kFailureClasses[] = {"transient", "permanent", "unreadable"};

std::string SystemError(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// Works in a single pass, so the backslashes it adds are not escaped again: a"b becomes a\"b.
// Without this, a quote or line break in a value would end the label or the sample line too early.
std::string EscapeLabelValue(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '"':
                text += "\\\"";
                break;
            case '\n':
                text += "\\n";
                break;
            default:
                text += c;
        }
    }
    return text;
}

void MetricsRegistry::RecordLoad(std::string_view store, std::string_view kind, std::uint64_t rows,
                                 std::chrono::duration<double> took,
                                 std::chrono::system_clock::time_point when) {
    const std::lock_guard lock(mutex_);
    const StoreKind key{std::string(store), std::string(kind)};
    ++bricksLoaded_[key];
    rowsLoaded_[key] += rows;
    Duration& duration = durations_[key];
    // Buckets are cumulative: a duration counts in each one whose limit it does not exceed. If the
    // limits were 1, 5 and 10 seconds, a load of 3 seconds would count in the last two. A load
    // above the largest limit raises only count and sum.
    for (std::size_t i = 0; i < std::size(kDurationBuckets); ++i) {
        if (took.count() <= kDurationBuckets[i]) {
            ++duration.buckets[i];
        }
    }
    ++duration.count;
    duration.sum += took.count();
    lastSuccess_[key.first] = std::chrono::duration<double>(when.time_since_epoch()).count();
}

void MetricsRegistry::RecordFailure(std::string_view store, std::string_view kind,
                                    std::string_view failureClass) {
    const std::lock_guard lock(mutex_);
    ++failures_[{std::string(store), std::string(kind), std::string(failureClass)}];
}

// These are gauges, so each call replaces the previous values. A negative age is raised to 0.
void MetricsRegistry::RecordSpool(std::uint64_t bricksSetAside,
                                  std::chrono::duration<double> oldestWaiting) {
    const std::lock_guard lock(mutex_);
    bricksSetAside_ = bricksSetAside;
    oldestWaiting_ = std::max(0.0, oldestWaiting.count());
}

// The lock is held for the whole text, so figures that belong together, such as a histogram's sum
// and count, agree within one scrape. The result is a finished string, so no lock is held while a
// slow client receives it. A labelled series appears only once something has been recorded for it.
std::string MetricsRegistry::Render() const {
    const std::lock_guard lock(mutex_);
    std::ostringstream out;
    const auto perStoreKind = [&](std::string_view name, std::string_view help,
                                  const std::map<StoreKind, std::uint64_t>& values) {
        Family(out, name, "counter", help);
        for (const auto& [key, value] : values) {
            out << name << Labels({{"store", key.first}, {"kind", key.second}}) << ' ' << value
                << '\n';
        }
    };
    perStoreKind("orvane_pumper_bricks_loaded_total", "Bricks loaded, per store and brick kind.",
                 bricksLoaded_);
    perStoreKind("orvane_pumper_rows_loaded_total", "Rows loaded, per store and brick kind.",
                 rowsLoaded_);

    Family(out, "orvane_pumper_load_failures_total", "counter",
           "Failed loads, per store, brick kind and class (transient: retried later; permanent: "
           "set aside for that store; unreadable: set aside for every store).");
    for (const auto& [key, value] : failures_) {
        const auto& [store, kind, failureClass] = key;
        out << "orvane_pumper_load_failures_total"
            << Labels({{"store", store}, {"kind", kind}, {"class", failureClass}}) << ' ' << value
            << '\n';
    }

    Family(out, "orvane_pumper_bricks_set_aside", "gauge",
           "Bricks in the spool set aside for at least one store.");
    out << "orvane_pumper_bricks_set_aside " << bricksSetAside_ << '\n';
    Family(out, "orvane_pumper_oldest_brick_age_seconds", "gauge",
           "Age of the oldest due brick still waiting in the spool (0 when none waits).");
    out << "orvane_pumper_oldest_brick_age_seconds " << Number(oldestWaiting_) << '\n';

    Family(out, "orvane_pumper_last_success_timestamp_seconds", "gauge",
           "Time of the last successful load, per store, in seconds since the epoch.");
    // Number is used for the time because the stream's default six digits would turn 1700000000
    // into 1.7e+09.
    for (const auto& [store, when] : lastSuccess_) {
        out << "orvane_pumper_last_success_timestamp_seconds" << Labels({{"store", store}}) << ' '
            << Number(when) << '\n';
    }

    constexpr std::string_view kDuration = "orvane_pumper_load_duration_seconds";
    Family(out, kDuration, "histogram",
           "Time taken by successful loads, per store and brick kind.");
    for (const auto& [key, duration] : durations_) {
        const auto& [store, kind] = key;
        // The stored buckets are cumulative already and are written as they are. The closing +Inf
        // bucket takes count, so it includes loads above the last limit.
        for (std::size_t i = 0; i < std::size(kDurationBuckets); ++i) {
            out << kDuration << "_bucket"
                << Labels({{"store", store}, {"kind", kind}, {"le", Number(kDurationBuckets[i])}})
                << ' ' << duration.buckets[i] << '\n';
        }
        out << kDuration << "_bucket" << Labels({{"store", store}, {"kind", kind}, {"le", "+Inf"}})
            << ' ' << duration.count << '\n';
        out << kDuration << "_sum" << Labels({{"store", store}, {"kind", kind}}) << ' '
            << Number(duration.sum) << '\n';
        out << kDuration << "_count" << Labels({{"store", store}, {"kind", kind}}) << ' '
            << duration.count << '\n';
    }
    return out.str();
}

void RecordPumpEvent(MetricsRegistry& registry, const PumpEvent& event,
                     std::chrono::system_clock::time_point now) {
    const std::string_view kind = LayoutOf(event.kind).word;
    switch (event.type) {
        case PumpEvent::Type::Loaded:
            registry.RecordLoad(event.store, kind, event.rows, event.took, now);
            break;
        case PumpEvent::Type::Failed:
            // The enumerator serves as the index, so a new failure class needs its word at the
            // same position in kFailureClasses.
            registry.RecordFailure(event.store, kind,
                                   kFailureClasses[static_cast<int>(event.failure)]);
            break;
        case PumpEvent::Type::PassEnded:
            registry.RecordSpool(event.bricksSetAside, event.oldestBrick);
            break;
        case PumpEvent::Type::SetAside:
            // A brick found unreadable before any store saw it fails for all of them; one that a
            // store refused was counted with that store's failure.
            if (event.store.empty()) {
                registry.RecordFailure("", kind, "unreadable");
            }
            break;
        case PumpEvent::Type::Removed:
            break;
    }
}

// Empty and "0" give a default setting; a bad value gives an error text and no port. The range is
// checked before the cast, because 70000 forced into 16 bits would become 4464. "9100x" is refused
// since parsing stops before its end.
MetricsPortSetting ParseMetricsPort(std::string_view value) {
    if (value.empty() || value == "0") {
        return {};
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc{} || end != value.data() + value.size() || port == 0 || port > 65535) {
        return {.port = std::nullopt,
                .error = "metrics_port must be a port number from 1 to 65535 (or 0 for none): " +
                         std::string(value)};
    }
    return {.port = static_cast<std::uint16_t>(port), .error = {}};
}

MetricsServer::Started MetricsServer::Start(const MetricsRegistry& registry, std::uint16_t port) {
    const std::string where = "Cannot serve metrics on 127.0.0.1:" + std::to_string(port);
    orvane::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        return {nullptr, SystemError(where)};
    }
    // Lets a restarted pump take the port again while connections of the previous run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        return {nullptr, SystemError(where)};
    }
    // With port 0 the system picks a free port; reading the address back gives the real one for
    // the server to keep.
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    orvane::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
        return {nullptr, SystemError(where)};
    }
    return {std::unique_ptr<MetricsServer>(new MetricsServer(
                registry, std::move(listener), std::move(wake), ntohs(address.sin_port))),
            {}};
}

MetricsServer::MetricsServer(const MetricsRegistry& registry, orvane::UniqueFd listener,
                             orvane::UniqueFd wake, std::uint16_t port)
    : registry_(registry), listener_(std::move(listener)), wake_(std::move(wake)), port_(port) {
    // The thread starts with every signal blocked, so SIGTERM and SIGINT keep reaching the
    // pump's own thread as before.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Serve(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The write makes the eventfd readable, which ends the poll in Serve. An answer in progress is
// finished first, so the join may have to wait for its socket timeouts. Without the join,
// destroying a running std::thread would end the program.
MetricsServer::~MetricsServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void MetricsServer::Serve() {
    while (true) {
        pollfd fds[] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop is tested before the listener, so a waiting client cannot delay it. The eventfd
        // is not read back, as one wake is final.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            const orvane::UniqueFd client(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) {
                Answer(client.get());
            }
        }
    }
}

void MetricsServer::Answer(int client) const {
    // A scraper sends a short request at once; whoever sends nothing is not waited for.
    const timeval timeout{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, in either line-break style, or until 16384
    // bytes are reached; the last read may carry it to 20479. A timeout or a closed connection
    // also ends the loop, and the request line is then judged from what has arrived.
    while (request.find("\r\n\r\n") == std::string::npos &&
           request.find("\n\n") == std::string::npos && request.size() < 16384) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string_view line =
        std::string_view(request).substr(0, request.find_first_of("\r\n"));
    const auto firstSpace = line.find(' ');
    // If there was no first space, npos + 1 wraps to 0 and this search finds nothing either.
    const auto secondSpace = line.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
        return;  // not HTTP: nothing to answer
    }
    const std::string_view method = line.substr(0, firstSpace);
    // For "GET /metrics?x=1 HTTP/1.1" the spaces are at 3 and 16, so the target is 12 characters
    // long; cutting at the question mark leaves "/metrics".
    std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    target = target.substr(0, target.find('?'));

    std::string status, type = "text/plain; charset=utf-8", body, extra;
    if (method != "GET" && method != "HEAD") {
        status = "405 Method Not Allowed";
        body = "Only GET is served.\n";
        extra = "Allow: GET, HEAD\r\n";
    } else if (target != "/metrics") {
        status = "404 Not Found";
        body = "The metrics are at /metrics.\n";
    } else {
        status = "200 OK";
        type = "text/plain; version=0.0.4; charset=utf-8";
        body = registry_.Render();
    }
    // Content-Length gives the size of the body even for HEAD, where the body itself is left out,
    // as HTTP allows.
    std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                           "Connection: close\r\n\r\n";
    if (method != "HEAD") {
        response += body;
    }
    std::size_t sent = 0;
    // send may take only part of the data, so each round goes on from sent. MSG_NOSIGNAL turns a
    // client that hung up into an error here instead of a SIGPIPE, which by default would end the
    // pump. On an error or a timeout the rest is dropped.
    while (sent < response.size()) {
        const ssize_t n =
            ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace pumper
