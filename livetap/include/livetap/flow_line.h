// The console viewer's side of the JSON flow stream: finding whole JSON
// documents in the bytes of successive reads, and turning one flow record
// into its one-line form.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace livetap {

// A TLS record carries at most 16 KiB, so one document may take several
// reads, and one read may end inside the next document. The assembler
// collects reads and hands out each whole top-level JSON object once.
class DocumentAssembler {
  public:
    // A document that grows beyond this is dropped as a bad chunk.
    static constexpr std::size_t kDefaultLimit = std::size_t{16} << 20;
    explicit DocumentAssembler(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    void Append(std::string_view bytes);

    struct Piece {
        enum Kind { Document, Skipped } kind;
        std::string_view bytes;  // valid until the next Append
    };
    // The next whole document, or bytes that cannot be part of one; nothing
    // while a document is still incomplete.
    std::optional<Piece> Next();

    // Bytes held back for an incomplete document.
    std::size_t Pending() const { return buffer_.size() - begin_; }

  private:
    std::string buffer_;
    std::size_t begin_ = 0;  // start of what has not been handed out
    std::size_t scan_ = 0;   // how far the current document has been scanned
    std::size_t limit_;
    int depth_ = 0;
    bool in_document_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
};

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
