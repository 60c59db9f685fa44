// The real-time stream of the Orvane server: open (login, request and mode
// lines), the read-and-acknowledge loop, close, and the reassembly of JSON
// documents that arrive across several reads. The console viewer runs it on
// its main thread; the window variant runs the same pieces on a receiver
// thread of its own.
#pragma once

#include <orvanenet/error.h>
#include <orvanenet/tls.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanenet::realtime {

// What the client asks for and how it paces itself.
struct StreamKind {
    std::string_view request_line;
    std::string_view mode_line;
    std::size_t read_size;
    std::chrono::milliseconds idle_pause;
};

inline constexpr StreamKind kJsonFlowStream{"GET /realtimeflows\n", "/SETFLOWJSON\n", 131072,
                                            std::chrono::seconds{1}};
inline constexpr StreamKind kTextStream{"GET /realtimeall\n", "/SETFLOWHUMANNORMAL\n", 65536,
                                        std::chrono::milliseconds{100}};

inline constexpr std::string_view kAcknowledgement = "ACK\n";
inline constexpr std::string_view kEndOfTransmission = "/EOT\n";

// Connection parameters; the password itself is never held here.
struct StreamParams {
    std::string user;
    std::string password_digest;  // 128 lowercase hexadecimal characters
    std::string server;
    int port = 0;
    std::string ca_file;  // trust anchor; empty: ORVANE_CAFILE, else the system store
};

enum class ReadOutcome {
    Chunk,            // bytes arrived
    Empty,            // the read returned nothing, the connection still open
    Closed,           // the server ended the stream; nothing more can arrive
    Interrupted,      // the read was cut short by a signal; nothing is lost
    TlsError,         // the TLS layer failed
    ConnectionError,  // the socket failed: reset, broken pipe, time-out
};

// Result of one guarded step: one read, then "ACK\n".
struct ReadStep {
    ReadOutcome outcome = ReadOutcome::Empty;
    std::size_t bytes = 0;
    std::string description;  // for the failures
};

class StreamConnection {
  public:
    // Connects (10-second time-out up to the request line), verifies the
    // server, sends the login line, checks the 2-byte reply, sends the
    // request line, clears the time-out and sends the mode line. Fails with
    // Unresolvable, LoginRefused ("KO"), or another kind for a connect, TLS
    // or login exchange failure; the detail then reads "<class>: <reason>"
    // ("ConnectionError: Connection refused").
    static Result<StreamConnection> Open(const StreamParams& params, const StreamKind& kind);

    // One read of at most buffer.size() bytes, acknowledged whatever it returned.
    ReadStep ReadAndAcknowledge(std::span<char> buffer);

    // Sends "/EOT\n" unless the loop ended on an error, shuts the connection
    // down in both directions and releases it.
    void Close(bool after_error);

    // Shuts the connection down under a read or write blocked in another
    // thread, which then fails at once; the connection stays to be closed.
    void Interrupt() { connection_.Interrupt(); }

  private:
    explicit StreamConnection(orvanenet::tls::Connection connection)
        : connection_(std::move(connection)) {}
    orvanenet::tls::Connection connection_;
    bool open_ = true;
};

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

// What the receive loop reports to its viewer.
class ReceiveHandler {
  public:
    virtual ~ReceiveHandler() = default;
    // Tested before every read and during pauses.
    virtual bool StopRequested() { return false; }
    virtual void OnChunk(std::string_view bytes) = 0;
    // An empty read, or (after_failure) a read that failed without breaking
    // the connection; the loop pauses afterwards.
    virtual void OnWaiting(bool after_failure) = 0;
    // The connection broke; the loop ends.
    virtual void OnBreak(ReadOutcome outcome, std::string_view description) = 0;
};

struct ReceiveSummary {
    std::uint64_t byte_total = 0;
    bool error = false;
};

// Reads and acknowledges until the connection breaks or a stop is requested.
ReceiveSummary ReceiveLoop(StreamConnection& connection, const StreamKind& kind,
                           ReceiveHandler& handler);

}  // namespace orvanenet::realtime
