// ovf-json: a flow data file of any record format as a JSON array of
// FlowRecord objects.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "ovftools/flow_record.h"
#include "ovftools/output_buffer.h"
#include "ovftools/utils.h"

namespace ovftools {

// "\t\t\t\"key\" : \"value\",\n" and, for the last member, without the comma.
// `value` is already escaped.
void JSONPrintNameValue(OutputBuffer& output, std::string_view key, std::string_view value);
void JSONPrintLastNameValue(OutputBuffer& output, std::string_view key, std::string_view value);

// One record object with all its 59 members; nothing when either is missing.
void JSONPrintOutput(OutputBuffer* output, const FlowRecord* record, DateFormatter& dates);

// args: program name, data file, output file. Returns the exit status.
int RunJson(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            Clock clock = CurrentTime);

}  // namespace ovftools
