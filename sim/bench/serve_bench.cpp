// Time to serve the full IPv4 host cache of 100,000 hosts, against the time to copy the
// same bytes through the same kind of TLS connection (the server streaming them from a
// file). Both are measured in this run, so the ratio holds on a noisy machine.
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

    // The reply once, kept as the file the baseline server streams.
    const std::string file = dir.File("ipcache4.json");
    {
        auto client = orvane::simtest::TlsClient::Connect(generated.host(), generated.port(), generated.ca_file());
        client->Write(orvane::simtest::LoginLine("tester", "secret"));
        client->ReadExactly(2);
        client->Write("GET /ipcache4\n");
        std::ofstream(file, std::ios::binary) << client->ReadAll();
    }
    const SimServer copying = SimServer::Start({.extra_args = {"--reply", "GET /ipcache4=" + file}});

    std::vector<double> generate, copy;
    std::size_t generated_bytes = 0, copied_bytes = 0;
    for (int i = 0; i < rounds; ++i) {  // interleaved, so drifts in machine load hit both
        generate.push_back(SecondsToFetch(generated, generated_bytes));
        copy.push_back(SecondsToFetch(copying, copied_bytes));
    }
    if (generated_bytes != copied_bytes) {
        std::fprintf(stderr, "byte counts differ: %zu vs %zu\n", generated_bytes, copied_bytes);
        return 1;
    }
    const double g = Median(generate), c = Median(copy);
    const double mb = static_cast<double>(generated_bytes) / 1e6;
    std::printf("IPv4 host cache, %s hosts: %.1f MB\n", hosts.c_str(), mb);
    std::printf("generated and served: %.3f s (%.0f MB/s)\n", g, mb / g);
    std::printf("plain TLS copy:       %.3f s (%.0f MB/s)\n", c, mb / c);
    std::printf("ratio: %.2fx (target <= 1.5x)\n", g / c);
    return 0;
}
