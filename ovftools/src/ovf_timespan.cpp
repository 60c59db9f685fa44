/*
 * Reports the earliest and latest receive time in a flow file and the average number of flows per
 * second between them. RunTimespan scans the records once, taking just the receive time from each,
 * and decodes a whole record only to describe an anomaly that ends the scan. Both ways out of the
 * scan pass through Finished, which can turn the status into a failure.
 */
#include "ovftools/ovf_timespan.h"

#include <cstdint>

#include "ovftools/flow_file.h"
#include "ovftools/utils.h"

namespace ovftools {

namespace {

// Details go to err and the one-line notice to out. The unsigned{} conversions make narrow
// integers print as numbers, where a one-byte type would print as a character.
void WriteAnomaly(const FlowRecord& r, std::int64_t time, std::ostream& out, std::ostream& err) {
    err << "Exporter: " << TextOf(r.Flow_Exporter)
        << " Netflow Version: " << unsigned{r.Netflow_Version}
        << " Src: " << TextOf(r.ID_008_sourceIPAddress) << '/' << r.ID_007_sourceTransportPort
        << " Dst: " << TextOf(r.ID_012_destinationIPAddress) << '/'
        << r.ID_011_destinationTransportPort << " bytes: " << r.ID_001_byteDeltaCount
        << " packets: " << r.ID_002_packetDeltaCount
        << " protocol: " << unsigned{r.ID_004_protocolIdentifier} << '\n';
    out << "Anomaly record at: " << ConvertDate(time) << '\n';
}

// A report that did not reach its reader (a full disk, a closed pipe) is a
// failure, not a result.
int Finished(int status, std::ostream& out, std::ostream& err) {
    // Also false when an earlier write on the stream had already failed.
    if (!out.flush()) {
        err << "Error writing standard output\n";
        return 1;
    }
    return status;
}

}  // namespace

int RunTimespan(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << "Usage: " << (args.empty() ? "ovf-timespan" : args[0]) << " <netflowfile>\n";
        return 1;
    }
    OrExit<OpenedFile> file = OpenFlowFile(args[1], Tool::Timespan, err);
    if (!file) {
        return file.status();
    }
    const std::uint64_t n = file->count;
    out << "Decoding " << static_cast<long long>(n) << " record\n" << std::flush;

    // 0 in `first` means no time taken yet; receive times are signed.
    std::int64_t first = 0;
    std::int64_t last = 0;
    RecordReader reader(file->input.fd.get(), RecordSize(file->format), n);
    while (const std::optional<RecordReader::Record> bytes = reader.Next()) {
        // Goes through 32 signed bits before widening, so 0xFFFFFFFF becomes -1 and not
        // 4294967295.
        const std::int64_t t = static_cast<std::int32_t>(ReceiveTime(file->format, bytes->bytes));
        if (first == 0) {
            first = t;
        }
        if (t < first) {
            first = t;
            // A new minimum at or below zero ends the run: after a first record at 1000, one at 0
            // gives the notice and status 255, with no summary.
            if (t <= 0) {
                FlowRecord record{};
                DecodeRecord(file->format, bytes->bytes, record);
                WriteAnomaly(record, t, out, err);
                return Finished(255, out, err);
            }
        }
        if (t > last) {
            last = t;
        }
    }

    const auto elapsed = static_cast<std::uint64_t>(last - first);
    out << "First record at: " << ConvertDate(first) << '\n'
        << "Last record at: " << ConvertDate(last) << '\n'
        << "Elapsed: " << elapsed << " seconds, " << n << " record, "
        << (elapsed == 0 ? 0 : n / elapsed) << " flows per second\n";
    return Finished(0, out, err);
}

}  // namespace ovftools
