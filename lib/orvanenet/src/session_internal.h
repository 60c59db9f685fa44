// The steps every kind of session shares: opening with login, and reading
// the reply until the server closes.
#pragma once

#include <orvanenet/session.h>
#include <orvanenet/tls.h>

#include <cstdint>
#include <span>
#include <string>

namespace orvanenet::detail {

// Resolve, connect, handshake, login; for a reply session also the stage
// messages of the desktop profile. Failures are reported by the session's
// reporter before they are returned.
Result<tls::Connection> OpenAndLogin(const Session& session, const Credentials& credentials,
                                     std::string_view activity, const Callbacks& callbacks,
                                     bool upload);

// OpenAndLogin, then the request line and the "Retrieving" stage.
Result<tls::Connection> OpenForReply(const Session& session, const Credentials& credentials,
                                     std::string_view request, std::string_view activity,
                                     const Callbacks& callbacks);

struct ReadTotal {
    std::uint64_t bytes = 0;
    bool without_notify = false;  // the stream ended without a TLS close notification
};

inline Error ReadFailure(const Credentials& credentials, const tls::ReadResult& r) {
    return Error{r.timed_out ? ErrorKind::Timeout : ErrorKind::Transport,
                 "receiving from " + credentials.server + " failed: " + r.error_text};
}

// Reads the reply until the server closes, piece by piece: `room(size)`
// gives the place for the next piece, `take(size)` receives it filled.
// `progress(total)` is called after every full piece. The connection is
// closed as the profile closes it.
template <typename Room, typename Take, typename Progress>
Result<ReadTotal> ReadPieces(tls::Connection& conn, const Session& session,
                             const Credentials& credentials, Room&& room, Take&& take,
                             Progress&& progress) {
    const std::size_t chunk = session.Options().read_size;
    const std::uint64_t limit = session.Options().max_reply_bytes;
    ReadTotal total;
    for (;;) {
        char* piece = room(chunk);
        // The server's bytes arrive in TLS records of at most 16 KiB: fill
        // the piece until it is full or the stream ends, so one read is one
        // full piece as the progress callback expects.
        std::size_t filled = 0;
        bool ended = false;
        while (filled < chunk) {
            tls::ReadResult r = conn.Read(std::span<char>(piece + filled, chunk - filled));
            if (r.error) {
                return ReadFailure(credentials, r);
            }
            if (r.closed || r.bytes == 0) {
                total.without_notify = r.without_notify;
                ended = true;
                break;
            }
            filled += r.bytes;
            if (limit != 0 && total.bytes + filled > limit) {
                return Error{ErrorKind::ReplyTooLarge, "the reply from " + credentials.server +
                                                           " is larger than " +
                                                           std::to_string(limit) + " bytes"};
            }
        }
        take(filled);
        total.bytes += filled;
        if (filled == chunk) {
            progress(total.bytes);
        }
        if (ended) {
            break;
        }
    }
    if (!session.Desktop()) {
        conn.ShutdownBoth();
    }
    conn.Close();
    return total;
}

// The error of a reply that does not decode and whose connection ended without
// a TLS close notification: the server went away in the middle of sending it.
inline Error CutOffMidReply(const Credentials& credentials, std::uint64_t bytes) {
    return Error{ErrorKind::Transport, "the connection to " + credentials.server +
                                           " ended without a TLS close notification after " +
                                           std::to_string(bytes) + " bytes of the reply"};
}

// The error of a reply that ended with no bytes.
inline Error NoReply(const ReadTotal& total) {
    return total.without_notify ? Error{ErrorKind::ReplyCutOff,
                                        "the connection ended without a TLS close notification"}
                                : Error{ErrorKind::EmptyReply, "the server sent no reply"};
}

}  // namespace orvanenet::detail
