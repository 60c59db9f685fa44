// Time to serve the full IPv4 host cache of 100,000 hosts, against the time to copy the
// same bytes through the same kind of TLS connection (the server streaming them from a
// file). The simulator serves it twice over: from its kept replies (--reply-cache, as the
// client benchmarks run it) and rendered as it is sent (as in the fault modes). All are
// measured in this run, interleaved, so the ratios hold on a noisy machine.
#include <orvane/testkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/tls_client.h"

namespace {

using orvane::testkit::SimServer;
using Clock = std::chrono::steady_clock;

double SecondsToFetch(const SimServer& sim, std::size_t& bytes) {
    const auto start = Clock::now();
    auto client = orvane::simtest::TlsClient::Connect(sim.host(), sim.port(), sim.ca_file());
    client->Write(orvane::simtest::LoginLine("tester", "secret"));
    client->ReadExactly(2);
    client->Write("GET /ipcache4\n");
    bytes = client->Drain();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string hosts = argc > 1 ? argv[1] : "100000";
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    const orvane::testkit::TempDir dir;
    const SimServer generated = SimServer::Start({.extra_args = {"--hosts", hosts}});
    const SimServer kept =
        SimServer::Start({.extra_args = {"--hosts", hosts, "--reply-cache", "4096"}});

    // The reply once, kept as the file the baseline server streams.
    const std::string file = dir.File("ipcache4.json");
    {
        auto client = orvane::simtest::TlsClient::Connect(generated.host(), generated.port(),
                                                          generated.ca_file());
        client->Write(orvane::simtest::LoginLine("tester", "secret"));
        client->ReadExactly(2);
        client->Write("GET /ipcache4\n");
        std::ofstream(file, std::ios::binary) << client->ReadAll();
    }
    const SimServer copying =
        SimServer::Start({.extra_args = {"--reply", "GET /ipcache4=" + file}});

    std::size_t kept_bytes = 0;
    SecondsToFetch(kept, kept_bytes);  // renders the reply once, untimed

    std::vector<double> generate, serve_kept, copy;
    std::size_t generated_bytes = 0, copied_bytes = 0;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so drifts in machine load hit all
        generate.push_back(SecondsToFetch(generated, generated_bytes));
        serve_kept.push_back(SecondsToFetch(kept, kept_bytes));
        copy.push_back(SecondsToFetch(copying, copied_bytes));
    }
    if (generated_bytes != copied_bytes || kept_bytes != copied_bytes) {
        std::fprintf(stderr, "byte counts differ: %zu, %zu and %zu\n", generated_bytes, kept_bytes,
                     copied_bytes);
        return 1;
    }
    const double g = Median(generate), k = Median(serve_kept), c = Median(copy);
    const double mb = static_cast<double>(generated_bytes) / 1e6;
    std::printf("IPv4 host cache, %s hosts: %.1f MB, median of %d\n", hosts.c_str(), mb, rounds);
    std::printf("served from kept replies: %.3f s (%.0f MB/s)\n", k, mb / k);
    std::printf("rendered as sent:         %.3f s (%.0f MB/s)\n", g, mb / g);
    std::printf("plain TLS copy:           %.3f s (%.0f MB/s)\n", c, mb / c);
    std::printf("ratio, kept replies: %.2fx the plain copy (target <= 1.2x)\n", k / c);
    std::printf("ratio, rendered as sent: %.2fx the plain copy\n", g / c);
    return 0;
}
