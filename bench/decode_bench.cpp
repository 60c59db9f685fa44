// Decoding a large dataset reply: the library's path (ISO-8859-1 decoding,
// parse, walk every record) against the parser's own raw parse of the same
// bytes. Prints MB/s of both and their ratio.
//
//   bench_decode [megabytes=200] [repetitions=5]
#include <orvanenet/session.h>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// A host-cache shaped reply: [{"ipcache4_N": {...}}, ...]. Every 50th
// record carries a Latin-1 byte in its name, as servers with local names send.
std::string MakeReply(std::size_t target_bytes) {
    std::mt19937_64 rng(42);
    std::string out = "[";
    out.reserve(target_bytes + 4096);
    char buf[1024];
    for (std::size_t i = 0; out.size() < target_bytes; ++i) {
        const unsigned a = rng() % 256, b = rng() % 256;
        const int n = std::snprintf(
            buf, sizeof buf,
            "%s{\"ipcache4_%zu\": {\"IP\": \"10.%u.%u.%zu\", \"srchits\": %llu, \"dsthits\": "
            "\"%llu\", \"srcpackets\": %llu, \"dstpackets\": %llu, \"srcbytes\": %llu, "
            "\"dstbytes\": %llu, \"firstseen\": \"2026-12-01 10:00:00\", \"lastseen\": "
            "\"2026-12-17 11:00:00\", \"hostname\": \"host%zu%s.example\", \"country\": \"IT\", "
            "\"internal\": true, \"risk\": %.2f}}",
            i == 0 ? "" : ", ", i, a, b, i % 250, (unsigned long long)(rng() % 100000),
            (unsigned long long)(rng() % 100000), (unsigned long long)(rng() % 10000000),
            (unsigned long long)(rng() % 10000000), (unsigned long long)(rng() % 1000000000),
            (unsigned long long)(rng() % 1000000000), i, i % 50 == 0 ? "\xe9" : "",
            (rng() % 1000) / 10.0);
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "]";
    return out;
}

std::size_t Walk(simdjson::dom::element root) {
    std::size_t values = 0;
    for (simdjson::dom::element item : root.get_array()) {
        for (auto record : item.get_object()) {
            for (auto field : record.value.get_object()) {
                values += field.value.is_string() ? 1 : 2;
            }
        }
    }
    return values;
}

// Best of `reps` timings of `run`, each after an untimed `setup`.
template <typename Setup, typename Run>
double BestSeconds(int reps, Setup&& setup, Run&& run) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string raw = MakeReply(mb << 20);
    const double size_mb = static_cast<double>(raw.size()) / (1 << 20);

    // Baseline: the parser alone on bytes it can take as they are.
    std::string utf8;
    orvanenet::Latin1ToUtf8(raw, utf8);
    simdjson::padded_string padded(utf8);
    simdjson::dom::parser parser;
    std::size_t sink = 0;
    const double raw_parse = BestSeconds(
        reps, [] {},
        [&] {
            simdjson::dom::element root;
            if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
                std::abort();
            }
            sink += root.is_array();
        });

    // Second baseline: the parser into a document of its own per reply, as
    // a reply that outlives the parse needs.
    const double fresh_parse = BestSeconds(
        reps, [] {},
        [&] {
            simdjson::dom::document doc;
            simdjson::dom::element root;
            if (parser.parse_into_document(doc, padded).get(root) != simdjson::SUCCESS) {
                std::abort();
            }
            sink += root.is_array();
        });

    // The request path hands over its read buffer, grown by doubling as the
    // reply arrives: rebuild one like it outside the timing.
    orvanenet::ReplyBuffer owned;
    const double library = BestSeconds(
        reps,
        [&] {
            owned = orvanenet::ReplyBuffer();
            owned.Append(raw);
        },
        [&] {
            orvanenet::Reply reply = orvanenet::DecodeReply(std::move(owned));
            if (!reply) {
                std::abort();
            }
            sink += Walk(reply.Root());
        });

    double decode_only = BestSeconds(
        reps,
        [&] {
            owned = orvanenet::ReplyBuffer();
            owned.Append(raw);
        },
        [&] { sink += orvanenet::DecodeReply(std::move(owned)).ByteCount(); });

    std::printf("reply size: %.1f MB\n", size_mb);
    std::printf("parser raw parse (baseline): %.0f MB/s\n", size_mb / raw_parse);
    std::printf("parser into a fresh document: %.0f MB/s\n", size_mb / fresh_parse);
    std::printf("library decode only:         %.0f MB/s\n", size_mb / decode_only);
    std::printf("library decode + walk:       %.0f MB/s\n", size_mb / library);
    std::printf("ratio library/raw parse:     %.2fx (target <= 1.5x)\n", library / raw_parse);
    std::printf("ratio library/fresh document: %.2fx\n", library / fresh_parse);
    return sink == 0 ? 1 : 0;
}
