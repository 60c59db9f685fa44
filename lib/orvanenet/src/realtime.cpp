/*
 * Opens a TLS stream to a server, logs in, and passes on what arrives until a stop or a break.
 * StreamConnection::Open sends the login line, checks the short reply, then sends the request and
 * mode lines. ReceiveLoop then draws on ReadAndAcknowledge, which pairs each read with an
 * acknowledgement, and hands chunks to the handler; it does not close the connection, so that is
 * left to its caller. DocumentAssembler works apart from the connection: bytes go in with Append,
 * and Next is called until it returns nothing, cutting them into whole JSON objects wherever the
 * chunk borders fell.
 */
#include <orvanenet/realtime.h>

#include <orvanenet/login.h>
#include <orvanenet/session.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace orvanenet::realtime {
namespace {

// Limits the connect and, set again on the open connection, the login exchange and the request
// line. Open lifts it before the mode line.
constexpr std::chrono::seconds kOpeningTimeout{10};

// The TLS layer reports its failures as OpenSSL error strings ("error:0A0000..."),
// the socket layer as system error texts.
bool IsTlsLayerFailure(const tls::ReadResult& result) {
    // The flag alone does not decide: a failure that carries only a text is recognised by its
    // prefix or by the fixed fallback wording.
    return result.tls_error || result.error_text.starts_with("error:") ||
           result.error_text == "TLS error";
}

// Must run right after the failed write, before another call can change errno. The fixed text
// covers a write that failed without setting errno.
std::string LastWriteError() {
    return errno != 0 ? std::strerror(errno) : "write failed";
}

// At most one member is filled: error when the read brought nothing and failed, bytes otherwise.
struct LoginReply {
    std::string bytes;
    std::string error;  // the reply did not come: time-out or transport error
};

// One read of at most 2 bytes; a short reply is judged on what arrived.
LoginReply ReadLoginReply(tls::Connection& connection) {
    std::array<char, 2> reply{};
    const auto result = connection.Read(reply);
    // An error that comes together with bytes is ignored here, so a refusal that did arrive is
    // still recognised.
    if (result.bytes == 0 && result.error) {
        return {{}, result.error_text};
    }
    return {std::string(reply.data(), result.bytes), {}};
}

Error Failure(ErrorKind kind, std::string detail) {
    return Error{kind, std::move(detail)};
}

}  // namespace

Result<StreamConnection> StreamConnection::Open(const StreamParams& params,
                                                const StreamKind& kind) {
    using tls::Connection;
    const std::string login = LoginLineFromDigest(params.user, params.password_digest);

    // The context is built before connecting, so an unusable trust file is reported as TlsContext
    // and not as a failed connection.
    auto context =
        tls::ClientContext::Create(params.ca_file.empty() ? TrustAnchorFile() : params.ca_file);
    if (!context) {
        return Failure(ErrorKind::TlsContext, "SSLError: " + context.error().detail);
    }
    auto opened = Connection::Open(params.server, params.port, **context,
                                   {.connect_timeout = kOpeningTimeout});
    if (!opened) {
        return Failure(opened.error().kind, std::string(ExceptionTypeName(opened.error().kind)) +
                                                ": " + opened.error().detail);
    }
    Connection connection = std::move(*opened);

    connection.SetTimeout(kOpeningTimeout);
    if (!connection.WriteAll(login)) {
        return Failure(ErrorKind::Transport, "login: " + LastWriteError());
    }
    // The reply is awaited before the request goes out, so a refused login never sends one.
    const LoginReply reply = ReadLoginReply(connection);
    if (!reply.error.empty()) {
        return Failure(ErrorKind::Transport, "login reply: " + reply.error);
    }
    // With at most two bytes read, a match means the reply is exactly "KO". The detail stays empty
    // because the error kind says it all.
    if (reply.bytes.find("KO") != std::string::npos) {
        return Failure(ErrorKind::LoginRefused, {});
    }
    if (!connection.WriteAll(kind.request_line)) {
        return Failure(ErrorKind::Transport, "request: " + LastWriteError());
    }
    // A stream may stay silent for long, so the ten-second limit has to go before reading starts.
    // The mode line is already written without it.
    connection.SetTimeout(std::chrono::milliseconds{0});
    if (!connection.WriteAll(kind.mode_line)) {
        return Failure(ErrorKind::Transport, "mode: " + LastWriteError());
    }
    return StreamConnection(std::move(connection));
}

ReadStep StreamConnection::ReadAndAcknowledge(std::span<char> buffer) {
    const auto result = connection_.Read(buffer);
    ReadStep step;
    // The order of the tests matters: bytes that arrived count first, whatever else the result
    // reports, and the cut-off stream must be told apart before the plain close, since both have
    // closed set.
    if (result.bytes > 0) {
        step.outcome = ReadOutcome::Chunk;
        step.bytes = result.bytes;
    } else if (result.closed && result.without_notify) {
        // A stream that ends without its close notification was cut off: a
        // failure of the TLS layer, not the server leaving.
        step.outcome = ReadOutcome::TlsError;
        step.description = "unexpected eof while reading";
    } else if (result.closed) {
        step.outcome = ReadOutcome::Closed;
        step.description = "the server closed the connection";
    } else if (result.timed_out) {
        // No time-out is set while streaming: only a signal cuts a read short.
        step.outcome = ReadOutcome::Interrupted;
        step.description = result.error_text;
    } else if (result.error) {
        step.outcome =
            IsTlsLayerFailure(result) ? ReadOutcome::TlsError : ReadOutcome::ConnectionError;
        step.description = result.error_text;
    }
    // Every read is acknowledged, whatever it returned: the server may hold
    // back the rest of a chunk until it hears from the client.
    errno = 0;
    // errno was cleared so that LastWriteError cannot report a value left by the read. A failed
    // write replaces only outcomes that would let the loop go on; a close or error found by the
    // read keeps its own description, as it is the earlier cause.
    if (!connection_.WriteAll(kAcknowledgement) &&
        (step.outcome == ReadOutcome::Chunk || step.outcome == ReadOutcome::Empty ||
         step.outcome == ReadOutcome::Interrupted)) {
        step.outcome = ReadOutcome::ConnectionError;
        step.description = LastWriteError();
    }
    return step;
}

// Repeated calls do nothing, because open_ is cleared first. After an error the farewell and the
// shutdown are skipped and only the connection is closed, as the peer may no longer be reachable.
void StreamConnection::Close(bool after_error) {
    if (!open_) {
        return;
    }
    open_ = false;
    if (!after_error) {
        connection_.WriteAll(kEndOfTransmission);
        connection_.ShutdownBoth();
    }
    connection_.Close();
}

namespace {

// Pauses in short slices so that a stop request ends the pause promptly.
void Pause(std::chrono::milliseconds pause, ReceiveHandler& handler) {
    // The last slice is cut to the time left: a pause of 120 ms sleeps about 50, 50 and 20 ms. A
    // stop request is therefore noticed after one slice at the latest, and a pause of zero returns
    // at once.
    constexpr std::chrono::milliseconds kSlice{50};
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!handler.StopRequested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero()) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kSlice));
    }
}

}  // namespace

// Returns with summary.error set only for a break that no stop request explains. byte_total counts
// the bytes handed to OnChunk.
ReceiveSummary ReceiveLoop(StreamConnection& connection, const StreamKind& kind,
                           ReceiveHandler& handler) {
    ReceiveSummary summary;
    // One buffer serves all reads, so the view given to OnChunk holds only during that call; a
    // handler that needs the bytes later must copy them.
    std::string buffer(kind.read_size, '\0');
    while (!handler.StopRequested()) {
        const ReadStep step = connection.ReadAndAcknowledge(buffer);
        switch (step.outcome) {
            case ReadOutcome::Chunk:
                handler.OnChunk(std::string_view(buffer.data(), step.bytes));
                summary.byte_total += step.bytes;
                break;
            case ReadOutcome::Empty:
                handler.OnWaiting(false);
                Pause(kind.idle_pause, handler);
                break;
            case ReadOutcome::Interrupted:
                // The signal that cut the read short may be the stop request itself, so this is
                // checked before the handler is told of a wait.
                if (handler.StopRequested()) {
                    return summary;
                }
                handler.OnWaiting(true);
                Pause(kind.idle_pause, handler);
                break;
            // A server that has closed is not waited on: no chunk can follow.
            case ReadOutcome::Closed:
            case ReadOutcome::TlsError:
            case ReadOutcome::ConnectionError:
                // A stop that shuts the connection down ends the read this way.
                if (handler.StopRequested()) {
                    return summary;
                }
                handler.OnBreak(step.outcome, step.description);
                summary.error = true;
                return summary;
        }
    }
    return summary;
}

// ---------------------------------------------------------------------------
// Reassembly

void DocumentAssembler::Append(std::string_view bytes) {
    // Consumed bytes are removed here and not in Next, so the pieces Next returned stay valid
    // until the next Append. Within a document scan_ is never below begin_, and shifting both
    // keeps them on the same bytes.
    if (begin_ > 0) {
        buffer_.erase(0, begin_);
        scan_ -= begin_;
        begin_ = 0;
    }
    buffer_.append(bytes);
}

// Returns one piece per call, as a view into buffer_. Nothing returned means that more bytes are
// needed; the state members keep the place inside an unfinished document.
std::optional<DocumentAssembler::Piece> DocumentAssembler::Next() {
    const std::size_t end = buffer_.size();
    if (!in_document_) {
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (begin_ < end && is_space(buffer_[begin_])) {
            ++begin_;
        }
        if (begin_ == end) {
            return std::nullopt;
        }
        if (buffer_[begin_] != '{') {
            // Skip to where the next object may start.
            std::size_t next = buffer_.find('{', begin_);
            if (next == std::string::npos) {
                next = end;
            }
            // For "ok {" the piece is "ok " and begin_ moves to 3, so the following call starts a
            // document at the brace.
            const std::string_view skipped(buffer_.data() + begin_, next - begin_);
            begin_ = next;
            return Piece{Piece::Skipped, skipped};
        }
        in_document_ = true;
        scan_ = begin_;
        depth_ = 0;
        in_string_ = false;
        escaped_ = false;
    }
    // Brackets inside strings must not count: in {"a":"}"} the first closing brace is passed over
    // and the second brings depth_ back to 0. Braces and square brackets share one counter, as
    // only the nesting depth is needed, not validity.
    for (std::size_t i = scan_; i < end; ++i) {
        const char c = buffer_[i];
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            const std::string_view document(buffer_.data() + begin_, i + 1 - begin_);
            begin_ = scan_ = i + 1;
            in_document_ = false;
            return Piece{Piece::Document, document};
        }
    }
    // The next call resumes here and rescans nothing. After {"a": scan_ is 5; when 1} is appended,
    // scanning goes on at index 5 and returns all 7 bytes.
    scan_ = end;
    // Bounds the memory an object that never closes can take. The test comes after the scan, so an
    // object completed by the bytes at hand is returned whatever its length.
    if (end - begin_ > limit_) {
        const std::string_view dropped(buffer_.data() + begin_, end - begin_);
        begin_ = scan_ = end;
        in_document_ = false;
        return Piece{Piece::Skipped, dropped};
    }
    return std::nullopt;
}

}  // namespace orvanenet::realtime
