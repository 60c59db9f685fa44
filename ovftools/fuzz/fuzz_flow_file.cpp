/*
 * Feeds one byte string to the JSON, CSV and time span tools as if it were a file on disk, and
 * compares what they report. The bytes go into an in-memory file that the tools open by path, and
 * two more such files take the output. Exit statuses are checked first; after a successful run
 * with all-ASCII output, the JSON is parsed and its records counted. Failing to set up the files
 * counts as no finding.
 */
#include "fuzz_flow_file.h"

#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

#include "ovftools/flow_file.h"
#include "ovftools/ovf_csv.h"
#include "ovftools/ovf_json.h"
#include "ovftools/ovf_timespan.h"

namespace ovftools::fuzz {

namespace {

// An anonymous in-memory file reachable by path.
struct MemoryFile {
    // Must stay declared before `path`, whose initialiser reads the descriptor. The path is usable
    // while this descriptor is open.
    UniqueFd fd{::memfd_create("ovf-fuzz", MFD_CLOEXEC)};
    std::string path = "/proc/self/fd/" + std::to_string(fd.get());

    std::string Contents() const {
        std::string bytes(static_cast<std::size_t>(::lseek(fd.get(), 0, SEEK_END)), '\0');
        const ssize_t got = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return bytes;
    }
};

int Run(int (*run)(std::span<const std::string_view>, std::ostream&, std::ostream&),
        std::vector<std::string_view> args) {
    std::ostringstream out;
    std::ostringstream err;
    return run(args, out, err);
}

// Has the exact three-parameter signature that Run's pointer takes; RunCsv and RunTimespan are
// passed directly.
int RunJsonDefault(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    return RunJson(args, out, err);
}

}  // namespace

std::optional<std::string> CheckFlowFile(std::span<const std::uint8_t> data) {
    MemoryFile input;
    MemoryFile json;
    MemoryFile csv;
    if (!input.fd || !json.fd || !csv.fd) {
        return std::nullopt;  // out of descriptors: nothing to learn
    }
    if (::write(input.fd.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
        return std::nullopt;
    }

    const int json_status = Run(RunJsonDefault, {"ovf-json", input.path, json.path});
    if (json_status != 0 && json_status != 1 && json_status != 255) {
        return "ovf-json ended with status " + std::to_string(json_status);
    }
    const int plain = Run(RunCsv, {"ovf-csv", "-q", "1", "-i", input.path, "-o", csv.path});
    // The statuses of this run and the next are not compared; they put the filters and the time
    // span scan through the same bytes.
    Run(RunCsv, {"ovf-csv", "-a", "10.0.0.1", "-A", "53", "-n", "dns", "-q", "1", "-i", input.path, "-o", csv.path});
    Run(RunTimespan, {"ovf-timespan", input.path});
    if (plain != json_status) {
        return "ovf-csv and ovf-json disagree about the file: " + std::to_string(plain) + " and " +
               std::to_string(json_status);
    }
    if (json_status != 0) {
        return std::nullopt;
    }

    // Texts are copied byte for byte, so only all-ASCII output must be
    // strict JSON; it must then hold one object per record.
    const std::string text = json.Contents();
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    simdjson::dom::parser parser;
    simdjson::dom::array records;
    if (parser.parse(text).get_array().get(records) != simdjson::SUCCESS) {
        return "ovf-json wrote text that is not a JSON array";
    }
    // Status 0 means the header was accepted, so byte 2 exists and names a known format. A COMPACT
    // file of 436 bytes must give (436 - 4) / 216 = 2 records.
    const std::size_t record_size = RecordSize(*FormatFromCode(data[2]));
    if (records.size() != (data.size() - kHeaderSize) / record_size) {
        return "ovf-json wrote " + std::to_string(records.size()) + " records";
    }
    return std::nullopt;
}

}  // namespace ovftools::fuzz
