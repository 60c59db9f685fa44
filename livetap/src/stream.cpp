#include <livetap/stream.h>

#include <orvanenet/session.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace livetap {
namespace {

constexpr std::chrono::seconds kOpeningTimeout{10};

// The TLS layer reports its failures as OpenSSL error strings ("error:0A0000..."),
// the socket layer as system error texts.
bool IsTlsLayerFailure(const orvanenet::tls::ReadResult& result) {
    return result.tls_error || result.error_text.starts_with("error:") ||
           result.error_text == "TLS error";
}

std::string LastWriteError() {
    return errno != 0 ? std::strerror(errno) : "write failed";
}

struct LoginReply {
    std::string bytes;
    std::string error;  // the reply did not come: time-out or transport error
};

// One read of at most 2 bytes; a short reply is judged on what arrived.
LoginReply ReadLoginReply(orvanenet::tls::Connection& connection) {
    std::array<char, 2> reply{};
    const auto result = connection.Read(reply);
    if (result.bytes == 0 && result.error) {
        return {{}, result.error_text};
    }
    return {std::string(reply.data(), result.bytes), {}};
}

}  // namespace

std::variant<StreamConnection, OpenError> StreamConnection::Open(const StreamParams& params,
                                                                 const StreamKind& kind) {
    using orvanenet::tls::Connection;
    const std::string login = orvanenet::LoginLineFromDigest(params.user, params.password_digest);

    auto opened = Connection::Open(params.server, params.port,
                                   {.ca_file = params.ca_file, .connect_timeout = kOpeningTimeout});
    if (auto* error = std::get_if<orvanenet::tls::OpenError>(&opened)) {
        const auto failure = error->failure == orvanenet::tls::OpenFailure::Unresolvable
                                 ? OpenFailure::Unresolvable
                                 : OpenFailure::ConnectFailed;
        return OpenError{failure, error->kind + ": " + error->details};
    }
    Connection connection = std::move(std::get<Connection>(opened));

    connection.SetTimeout(kOpeningTimeout);
    if (!connection.WriteAll(login)) {
        return OpenError{OpenFailure::ConnectFailed, "login: " + LastWriteError()};
    }
    const LoginReply reply = ReadLoginReply(connection);
    if (!reply.error.empty()) {
        return OpenError{OpenFailure::ConnectFailed, "login reply: " + reply.error};
    }
    if (reply.bytes.find("KO") != std::string::npos) {
        return OpenError{OpenFailure::AuthenticationFailed, {}};
    }
    if (!connection.WriteAll(kind.request_line)) {
        return OpenError{OpenFailure::ConnectFailed, "request: " + LastWriteError()};
    }
    connection.SetTimeout(std::chrono::milliseconds{0});
    if (!connection.WriteAll(kind.mode_line)) {
        return OpenError{OpenFailure::ConnectFailed, "mode: " + LastWriteError()};
    }
    return StreamConnection(std::move(connection));
}

ReadStep StreamConnection::ReadAndAcknowledge(std::span<char> buffer) {
    const auto result = connection_.Read(buffer);
    ReadStep step;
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
    if (!connection_.WriteAll(kAcknowledgement) &&
        (step.outcome == ReadOutcome::Chunk || step.outcome == ReadOutcome::Empty ||
         step.outcome == ReadOutcome::Interrupted)) {
        step.outcome = ReadOutcome::ConnectionError;
        step.description = LastWriteError();
    }
    return step;
}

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

ReceiveSummary ReceiveLoop(StreamConnection& connection, const StreamKind& kind,
                           ReceiveHandler& handler) {
    ReceiveSummary summary;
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

}  // namespace livetap
