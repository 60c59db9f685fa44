// ovf-csv: the records of a flow data file that pass the command line's
// filters, as comma-separated text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "ovftools/flow_record.h"
#include "ovftools/output_buffer.h"
#include "ovftools/utils.h"

namespace ovftools {

// Filter settings; an unset text is nullopt, an unset port 0.
struct CsvFilters {
    std::optional<std::string> any_address;
    std::optional<std::string> source_address;
    std::optional<std::string> destination_address;
    std::optional<std::string> exporter_address;
    std::optional<std::string> npar_pattern;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::uint16_t any_port = 0;
};

// Whether a record passes every filter that is set. The NPAR pattern applies
// to ANALYTIC and FULL records only.
bool PassesFilters(const CsvFilters& filters, const FlowRecord& record, RecordFormat format);

// The header line and one record line for a record format code; nothing for
// a code outside 3..6.
void PrintCSVHeader(OutputBuffer& output, std::uint8_t format_code);
void PrintCSVRecord(OutputBuffer& output, const FlowRecord& record, std::uint8_t format_code,
                    DateFormatter& dates);

// args: program name and options. Returns the exit status.
int RunCsv(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace ovftools
