// Throughput of ovf-json and ovf-csv against baselines measured in the same
// run, and peak memory of the three programs for small and large inputs.
//
//   (a) CPU-bound, output to /dev/null: against the plain stdio decoder of
//       naive_decoder.c, in interleaved rounds (medians).
//   (b) I/O-bound, ovf-json writing a real file: against cat reading the
//       input and cat copying an output of the same size to a new file,
//       in interleaved rounds (medians), so load drifts hit both sides.
//
// OVFTOOLS_BENCH_SCALE (default 1) divides the record counts for quick runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "flow_file_writer.h"
#include "naive_decoder.h"
#include "ovftools/ovf_csv.h"
#include "ovftools/ovf_json.h"

namespace {

namespace fs = std::filesystem;
using ovftools::testing::Flow;

// Flows as a busy exporter sends them: a thousand a second, varied
// addresses, ports and classifications, geography in the FULL layout.
Flow MakeFlow(std::mt19937& random, std::uint64_t i) {
    static const char* const kNpar[] = {"HTTPS", "DNS",  "NTP", "SSH",
                                        "HTTP",  "QUIC", "SMB", "LDAP"};
    static const char* const kCities[] = {"Berlin", "Paris", "Madrid", "Rome", "Vienna"};
    Flow f;
    // Builds a dotted address with first octet `a`, two octets from 0 to 255 and a last octet from
    // 1 to 254, so no address ends in 0 or 255.
    auto ip = [&](int a) {
        return std::to_string(a) + "." + std::to_string(random() % 256) + "." +
               std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
    };
    f.flow_id = 1'000'000'000ULL + i;
    f.netflow_version = 9;
    f.ip_version = 4;
    f.exporter = "192.0.2." + std::to_string(1 + i % 4);
    // A thousand consecutive records share one second: i = 2500 gives 1700000002. Start and end
    // are set back from this value, so it has to be assigned first.
    f.received = 1700000000 + static_cast<std::uint32_t>(i / 1000);
    f.start = f.received - random() % 120;
    f.end = f.received - random() % 5;
    f.sequence = static_cast<std::uint32_t>(i);
    f.category = random() % 19;
    // Exactly one of the seven lowest bits is set, giving a value from 1 to 64.
    f.direction = 1 << (random() % 7);
    f.bytes = random() % 1'000'000;
    f.packets = random() % 1000;
    f.protocol = random() % 2 ? 6 : 17;
    f.src_port = random() % 65536;
    // About half the flows go to port 443, the others to a port drawn from the whole range.
    f.dst_port = random() % 2 ? 443 : random() % 65536;
    f.src = ip(10);
    f.dst = ip(100 + random() % 100);
    f.nexthop = ip(10);
    f.src_as = 64500;
    f.dst_as = random() % 400000;
    f.npar = kNpar[random() % 8];
    f.bgp_nexthop = ip(203);
    f.src_prefix = 24;
    f.dst_prefix = 16;
    f.src_geo = {"Example Org",
                 "10.0.0.0",
                 "10.255.255.255",
                 8,
                 "AS64500 Example",
                 "DE",
                 "BE",
                 "Berlin",
                 "Berlin",
                 "10115",
                 "13.4050",
                 "52.5200",
                 30,
                 "Europe/Berlin"};
    // The quotes in the name give the JSON writer bytes to escape. This block reuses f.dst and
    // f.dst_as, so it must come after both are set.
    f.dst_geo = {"Remote \"Org\" Inc",
                 f.dst,
                 f.dst,
                 24,
                 "AS" + std::to_string(f.dst_as) + " Remote",
                 "FR",
                 "IDF",
                 "Ile-de-France",
                 kCities[random() % 5],
                 "75001",
                 "2.3522",
                 "48.8566",
                 1,
                 "Europe/Paris"};
    f.src_hostname = "host" + std::to_string(random() % 1000) + ".example.org";
    f.dst_hostname = "srv" + std::to_string(random() % 1000) + ".remote.example";
    f.rule = "default";
    f.nbar = f.npar;
    f.observation_domain = "0";
    f.template_id = 260;
    return f;
}

// Writes the four header bytes (signature, format code, version 1) and then the records, encoded
// one at a time so that memory use does not grow with `count`.
void WriteFlowFile(const fs::path& path, std::uint8_t format, std::uint64_t count) {
    std::ofstream out(path, std::ios::binary);
    out.write("KW", 2);
    out.put(static_cast<char>(format));
    out.put(1);
    // The fixed seed makes each run produce the same flows, and gives the compact and the full
    // file the same flow for the same index.
    std::mt19937 random(42);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string record = ovftools::testing::EncodeRecord(format, MakeFlow(random, i));
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
}

struct Input {
    std::string name;
    fs::path path;
    // The count written to the file; CpuBound also expects the naive decoder to return exactly
    // this number.
    std::uint64_t records;
};

// Reports all output as accepted. Claiming fewer than n characters in xsputn would put the stream
// into a failed state.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// kIsRate divides each total by the measured time, which is wall time here because the benchmarks
// use real time. One iteration over 200,000 records in 0.5 s shows as 400,000 records/s. Megabytes
// are counted in input bytes, at 1e6 bytes each.
void SetRates(benchmark::State& state, const Input& input) {
    const double records =
        static_cast<double>(input.records) * static_cast<double>(state.iterations());
    state.counters["records/s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fs::file_size(input.path)) *
                                                    static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Runs the tool inside this process and returns its exit status, 0 for success. Its messages go to
// the null buffer, so they neither cost terminal time nor mix with the report.
int RunOvf(bool json, const Input& input, const std::string& output) {
    NullBuffer null;
    std::ostream quiet(&null);
    // The argument list holds views, so this string has to outlive the call.
    const std::string in = input.path.string();
    if (json) {
        const std::vector<std::string_view> args = {"ovf-json", in, output};
        return ovftools::RunJson(args, quiet, quiet);
    }
    const std::vector<std::string_view> args = {"ovf-csv", "-q", "1", "-i", in, "-o", output};
    return ovftools::RunCsv(args, quiet, quiet);
}

// Returns what the decoder returns, or -1 when a file could not be opened. Both files are closed
// on return, so the output is flushed before the caller compares it.
long RunNaive(bool json, const Input& input, const char* output) {
    using File = std::unique_ptr<FILE, int (*)(FILE*)>;
    const File in(std::fopen(input.path.c_str(), "rb"), &std::fclose);
    const File out(std::fopen(output, "wb"), &std::fclose);
    if (!in || !out) {
        return -1;
    }
    return json ? naive_json(in.get(), out.get()) : naive_csv(in.get(), out.get());
}

void CpuBound(benchmark::State& state, const Input& input, bool json, bool naive) {
    for (auto _ : state) {
        if (naive) {
            // A decoder that stopped early would look faster than it is, so its result must match
            // the record count. A run marked with an error is left out by RecordingReporter and
            // does not reach the medians.
            if (RunNaive(json, input, "/dev/null") != static_cast<long>(input.records)) {
                state.SkipWithError("naive decoder failed");
            }
        } else if (RunOvf(json, input, "/dev/null") != 0) {
            state.SkipWithError("ovf tool failed");
        }
    }
    SetRates(state, input);
}

// Takes a copy, so sorting leaves the caller's order alone. Five values yield the third smallest;
// an even count yields the upper of the two middle ones. No values yield 0, which callers read as
// "no result".
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of wall time that `work` takes.
template <class Work>
double WallSeconds(Work&& work) {
    // The steady clock does not jump when the system time is adjusted.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ovf-json writing a real file against cat reading the input and copying an
// output of the same size to a new file: rounds interleaved, so drifts in
// machine load hit both sides; the medians. Zero when a side failed.
std::pair<double, double> JsonToFileAgainstCat(const Input& input, const fs::path& output,
                                               int rounds) {
    const fs::path copy = output.string() + ".copy";
    // Joined by &&, so a failure of either cat gives a nonzero status. The second cat reads the
    // file that the tool has just written, so the tool must run first in each round.
    const std::string command = "cat '" + input.path.string() + "' > /dev/null && cat '" +
                                output.string() + "' > '" + copy.string() + "'";
    std::vector<double> ours;
    std::vector<double> cat;
    bool failed = false;
    for (int i = 0; i < rounds; ++i) {
        // Removing the old file before each timing makes both sides create a new one, instead of
        // paying for truncating the previous round's data. The removal itself stays outside the
        // timed part.
        fs::remove(output);
        ours.push_back(WallSeconds([&] { failed |= RunOvf(true, input, output.string()) != 0; }));
        fs::remove(copy);
        cat.push_back(WallSeconds([&] { failed |= std::system(command.c_str()) != 0; }));
    }
    fs::remove(copy);
    fs::remove(output);
    return failed ? std::pair{0.0, 0.0} : std::pair{Median(ours), Median(cat)};
}

// Wall and CPU time per iteration of every round, by name.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    // Keyed by the registered name alone, without the suffixes the library adds for iterations and
    // time type, so main can look up "json/full/ovf". Rounds share a name and append to the same
    // vector.
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> cpu_seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips aggregate rows, which are not measurements of their own, and runs that ended
            // in an error.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto iterations = static_cast<double>(run.iterations);
                seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                              iterations);
                cpu_seconds[run.run_name.function_name].push_back(run.cpu_accumulated_time /
                                                                  iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Peak resident memory of one program run, in KiB, measured by peak_rss.
long PeakMemory(const std::vector<std::string>& args) {
    std::string command = OVFTOOLS_PEAK_RSS;
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    long kib = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%ld", &kib) != 1) {
            kib = -1;
        }
        pclose(pipe);
    }
    return kib;
}

// Whether two files hold the same bytes, read piece by piece.
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(1 << 20);
    std::vector<char> q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        // Comparing the counts catches different lengths: 1 MiB against 1 MiB plus one byte
        // matches in the first round, then reads 0 and 1 bytes in the second.
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
            return false;
        }
    }
    return !x && !y;
}

// A DEMO file of zero-filled records, sparse on disk.
void WriteSparseDemoFile(const fs::path& path, std::uint64_t bytes) {
    // 16600 is the DEMO record size. Rounding down keeps the file a whole number of records, as
    // the tools require: 10 MiB gives 631 records and a file of 10,474,604 bytes.
    const std::uint64_t records = bytes / 16600;
    ovftools::testing::WriteBytes(path, std::string{'K', 'W', 3, 1});
    // Growing the file fills it with zeros without writing them, so a 1 GiB input is quick to
    // make.
    fs::resize_file(path, 4 + records * 16600);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* scale_text = std::getenv("OVFTOOLS_BENCH_SCALE");
    // Text that is not a number becomes 0 and is raised to 1. A scale of 10 leaves 100,000 compact
    // and 20,000 full records.
    const std::uint64_t scale = scale_text ? std::max(1, std::atoi(scale_text)) : 1;
    const ovftools::testing::TempDir dir;

    const std::vector<Input> inputs = {
        {"compact", dir / "compact.ovf", 1'000'000 / scale},
        {"full", dir / "full.ovf", 200'000 / scale},
    };
    for (const Input& input : inputs) {
        WriteFlowFile(input.path,
                      input.name == "full" ? ovftools::testing::kFull : ovftools::testing::kCompact,
                      input.records);
        // The baseline must do the same work: same output, byte for byte.
        for (const bool json : {true, false}) {
            const fs::path ours = dir / "ours";
            const fs::path theirs = dir / "theirs";
            RunOvf(json, input, ours.string());
            RunNaive(json, input, theirs.c_str());
            const bool same = SameBytes(ours, theirs);
            // Removed before the verdict is acted on, so no more than one pair of outputs takes up
            // disk space at a time.
            fs::remove(ours);
            fs::remove(theirs);
            if (!same) {
                std::cerr << "baseline output differs for " << input.name
                          << (json ? " json" : " csv") << '\n';
                return 1;
            }
        }
    }

    // Each side once per round, the two sides alternating, so drifts in
    // machine load hit both; the medians are compared.
    auto rounds_of = [](const Input& input) { return input.name == "full" ? 5 : 3; };
    for (const Input& input : inputs) {
        for (const bool json : {true, false}) {
            const std::string tool = json ? "json" : "csv";
            for (int round = 0; round < rounds_of(input); ++round) {
                for (const bool naive : {true, false}) {
                    // Benchmarks run in the order they are registered, so this nesting produces
                    // the alternation. With one iteration each, a registration is one timed pass
                    // over the file, and repeating the name makes the rounds.
                    benchmark::RegisterBenchmark(
                        (tool + "/" + input.name + (naive ? "/naive" : "/ovf")).c_str(), CpuBound,
                        input, json, naive)
                        ->Unit(benchmark::kMillisecond)
                        ->MeasureProcessCPUTime()  // the reading and writing threads too
                        ->UseRealTime()
                        ->Iterations(1);
                }
            }
        }
    }

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios (same run)\n");
    for (const Input& input : inputs) {
        for (const std::string tool : {"json", "csv"}) {
            const std::string naive_name = tool + "/" + input.name + "/naive";
            const std::string ours_name = tool + "/" + input.name + "/ovf";
            // A name without samples, for example one excluded by a filter flag, gives an empty
            // vector and a median of 0; the check below then drops the line.
            const double naive = Median(reporter.seconds[naive_name]);
            const double ours = Median(reporter.seconds[ours_name]);
            const double ours_cpu = Median(reporter.cpu_seconds[ours_name]);
            // Above 1 means the ovf tool is faster: 2.0 s against 0.25 s prints 8.0x, and 200,000
            // records in 0.25 s print as 800,000 records/s.
            if (naive > 0 && ours > 0 && ours_cpu > 0) {
                // CPU time as well: on a shared machine, waiting for a core
                // swells wall time more than it does the work.
                std::printf(
                    "  ovf-%-4s %-7s %8.0f records/s, %5.1fx the stdio decoder (CPU time %5.1fx; "
                    "median of %d interleaved rounds; target >= 5x)\n",
                    tool.c_str(), input.name.c_str(), static_cast<double>(input.records) / ours,
                    naive / ours, Median(reporter.cpu_seconds[naive_name]) / ours_cpu,
                    rounds_of(input));
            }
        }
        constexpr int kFileRounds = 7;
        const auto [file, cat] =
            JsonToFileAgainstCat(input, dir / (input.name + ".json"), kFileRounds);
        // Lower is better here, unlike in the ratios above: 0.6 s against 0.5 s prints 1.20x.
        // Zeros mark a failed side, and no line is printed.
        if (file > 0 && cat > 0) {
            std::printf(
                "  ovf-json %-7s to a file: %.2fx the time of cat copying the same bytes (median "
                "of %d interleaved rounds, %.0f vs %.0f ms; target <= 1.3x)\n",
                input.name.c_str(), file / cat, kFileRounds, file * 1e3, cat * 1e3);
        }
    }

    std::printf("\nPeak memory (KiB), sparse DEMO inputs\n");
    // The two sizes lie about a hundredfold apart, so a program whose memory grows with its input
    // shows it in the second line.
    for (const std::uint64_t size : {10ULL << 20, 1ULL << 30}) {
        const fs::path input = dir / "sparse.ovf";
        WriteSparseDemoFile(input, size);
        const long json = PeakMemory({OVF_JSON_PROGRAM, input.string(), "/dev/null"});
        const long csv =
            PeakMemory({OVF_CSV_PROGRAM, "-q", "1", "-i", input.string(), "-o", "/dev/null"});
        const long span = PeakMemory({OVF_TIMESPAN_PROGRAM, input.string()});
        std::printf("  %5llu MiB input: ovf-json %ld, ovf-csv %ld, ovf-timespan %ld\n",
                    static_cast<unsigned long long>(size >> 20), json, csv, span);
    }
    benchmark::Shutdown();
    return 0;
}
