// The console viewer's side of the JSON flow stream: turning one flow record
// into its one-line form.
#pragma once

#include <orvanenet/realtime.h>

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace livetap {

// Reassembly of documents across reads is the library's.
using orvanenet::realtime::DocumentAssembler;

// Formats the line of one "FlowRecord" document (ISO-8859-1 bytes). Keeps its
// parser and buffers between calls.
class FlowLineFormatter {
  public:
    struct Result {
        std::string_view line;     // valid until the next call
        std::string_view problem;  // why the document is not a flow record
        explicit operator bool() const { return problem.empty(); }
    };
    Result Format(std::string_view document);

  private:
    simdjson::dom::parser parser_;
    std::string text_;
    std::string line_;
    std::string problem_;
};

}  // namespace livetap
