/*
 * Runs each request on a connection of its own: connect and handshake, log in, send the request
 * line, read until the server closes, then decode. Fetch is Receive followed by Decode, and errors
 * of the first half travel inside the ReceivedReply to the second. Copies of a Session have their
 * own options but share the TLS context and the captured certificate. The later part keeps a
 * process-wide default session behind a mutex; its setters replace that session, and callers work
 * on copies, so a running request keeps the settings it began with.
 */
#include <orvanenet/session.h>

#include "reply_internal.h"
#include "session_internal.h"

#include <orvanenet/tls.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace orvanenet {

// Options not set here keep the defaults of SessionOptions; the plain profile changes none of the
// three below.
SessionOptions SessionOptions::ForProfile(Profile profile, std::string trust_anchor) {
    SessionOptions options;
    options.profile = profile;
    options.trust_anchor = std::move(trust_anchor);
    options.out = &std::cout;
    if (profile == Profile::Desktop) {
        // Also the step of the transfer callback, which fires for full pieces only: a reply of 2.5
        // MiB reports 1048576 and 2097152, and not the rest.
        options.read_size = 1048576;
        options.timeout = std::chrono::seconds(120);
        options.capture_certificate = true;
    }
    return options;
}

// The certificate capture is shared by every session of the process that
// captures (the desktop client's windows read the most recent one); the TLS
// context is shared by the copies of one session.
struct Session::Shared {
    std::mutex mutex;
    std::shared_ptr<const tls::ClientContext> context;  // guarded by mutex

    // Has a mutex of its own because one Certificate can belong to several Shared objects, whose
    // context mutexes differ.
    struct Certificate {
        std::mutex mutex;
        std::string der;  // guarded by mutex
    };
    std::shared_ptr<Certificate> certificate = std::make_shared<Certificate>();
};

// Starts with no context and an empty capture, shared only with copies of this session.
Session::Session(SessionOptions options)
    : Session(std::move(options), std::make_shared<Shared>()) {}

// The reporter reads options_, not the moved-from parameter, so options_ must be declared before
// reporter_ in the class.
Session::Session(SessionOptions options, std::shared_ptr<Shared> shared)
    : options_(std::move(options)),
      reporter_(options_.profile, options_.out),
      shared_(std::move(shared)) {}

// Built on first use with the lock held, so concurrent callers wait and then share one context. A
// failure is not remembered: the next call tries again.
Result<std::shared_ptr<const tls::ClientContext>> Session::TlsContext() const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->context) {
        auto created = tls::ClientContext::Create(options_.trust_anchor);
        if (!created) {
            return created.error();
        }
        shared_->context = *created;
    }
    return shared_->context;
}

// The latest handshake wins. A session that does not capture leaves the earlier certificate in
// place.
void Session::CaptureCertificate(std::string der) const {
    if (!options_.capture_certificate) {
        return;
    }
    std::lock_guard lock(shared_->certificate->mutex);
    shared_->certificate->der = std::move(der);
}

std::string Session::PeerCert() const {
    std::lock_guard lock(shared_->certificate->mutex);
    return tls::DerToPem(shared_->certificate->der);
}

namespace detail {

Result<tls::Connection> OpenAndLogin(const Session& session, const Credentials& c,
                                     std::string_view activity, const Callbacks& cb, bool upload) {
    const Reporter& reporter = session.GetReporter();
    const std::string port = std::to_string(c.port);
    const std::string op = std::string(" Operation: ") + std::string(activity);
    // Uploads send no stage messages, though their failures still go through the reporter.
    const auto stage = [&](const std::string& text) {
        if (!upload) {
            reporter.Stage(cb, text);
        }
    };
    const auto fail = [&](Error error) -> Result<tls::Connection> {
        reporter.Failure(error, {c, cb, upload, {}});
        return error;
    };

    stage("Connecting to " + c.server + " on port: " + port + op);
    auto context = session.TlsContext();
    // A context error is folded into `opened`, so both kinds of failure take the one path below.
    auto opened = context ? tls::Connection::Open(c.server, c.port, **context)
                          : Result<tls::Connection>(context.error());
    if (!opened) {
        // The connect message comes before the TLS step's own messages, so a
        // handshake failure after a successful connect still reports "Connected".
        const ErrorKind kind = opened.error().kind;
        if (kind == ErrorKind::TlsVerification || kind == ErrorKind::Handshake ||
            kind == ErrorKind::TlsContext) {
            stage("Connected to " + c.server + " on port: " + port + op);
        }
        // Skips the reporter, which prints nothing for this kind, and adds the server name to the
        // detail for the caller.
        if (kind == ErrorKind::Unresolvable) {
            return Error{kind,
                         "cannot resolve server name " + c.server + ": " + opened.error().detail};
        }
        return fail(opened.error());
    }
    tls::Connection conn = std::move(*opened);
    stage("Connected to " + c.server + " on port: " + port + op);
    if (!upload) {
        // Set only once the connection is open, so it does not govern connecting or the handshake.
        // Zero leaves the connection as Open made it.
        if (session.Options().timeout.count() > 0) {
            conn.SetTimeout(session.Options().timeout);
        }
        // Done before the login, so the certificate can be read even when the login is then
        // refused.
        session.CaptureCertificate(conn.PeerCertificateDer());
    }

    if (std::string error; !conn.WriteAll(LoginLine(c.user, c.password), &error)) {
        return Error{ErrorKind::Transport, "sending the login to " + c.server + " failed"};
    }
    stage("Authenticating as " + c.user + " to " + c.server + " on port: " + port + op);
    std::array<char, 2> reply{};
    // One read of at most 2 bytes; a short reply counts as accepted.
    tls::ReadResult r = conn.Read(reply);
    if (r.error) {
        return Error{r.timed_out ? ErrorKind::Timeout : ErrorKind::Transport,
                     "receiving the login reply from " + c.server + " failed: " + r.error_text};
    }
    // Only the exact bytes "KO" refuse the login; whatever else arrives, such as "OK", lets the
    // session go on.
    if (r.bytes == 2 && reply[0] == 'K' && reply[1] == 'O') {
        conn.Close();
        return fail(Error{ErrorKind::LoginRefused, "the server refused the login of " + c.user});
    }
    return conn;
}

Result<tls::Connection> OpenForReply(const Session& session, const Credentials& credentials,
                                     std::string_view request, std::string_view activity,
                                     const Callbacks& callbacks) {
    auto conn = OpenAndLogin(session, credentials, activity, callbacks, false);
    if (!conn) {
        return conn;
    }
    if (!conn->WriteAll(Utf8ToLatin1(request))) {
        return Error{ErrorKind::Transport,
                     "sending the request to " + credentials.server + " failed"};
    }
    // Comes after the write, so this status means that the request has been sent.
    session.GetReporter().Stage(callbacks, "Retrieving " + std::string(activity) +
                                               " from server: " + credentials.server +
                                               " on port: " + std::to_string(credentials.port));
    return conn;
}

}  // namespace detail

Reply Session::Fetch(const Credentials& credentials, std::string_view request,
                     std::string_view activity_name, const Callbacks& callbacks) const {
    return Decode(Receive(credentials, request, activity_name, callbacks), callbacks);
}

// Never decodes. A failure is stored in result_, which Decode hands back unchanged; otherwise
// result_ stays empty and the raw bytes are kept.
ReceivedReply Session::Receive(const Credentials& credentials, std::string_view request,
                               std::string_view activity_name, const Callbacks& callbacks) const {
    ReceivedReply received;
    auto conn = detail::OpenForReply(*this, credentials, request, activity_name, callbacks);
    if (!conn) {
        received.result_ = Reply::Failed(conn.error());
        return received;
    }
    ReplyBuffer buffer;
    auto read = detail::ReadPieces(
        *conn, *this, credentials,
        [&](std::size_t chunk) {
            const std::size_t old = buffer.size();
            // Grows by at least half, so a long reply is not copied again for each piece. With 4
            // MiB full and a 1 MiB piece, the larger of 5 and 6 MiB is reserved. The piece is read
            // into the space behind size(), and the bytes count only after SetSize.
            if (buffer.capacity() - old < chunk) {
                buffer.Reserve(std::max(old + chunk, buffer.capacity() + buffer.capacity() / 2));
            }
            return buffer.data() + old;
        },
        [&](std::size_t filled) { buffer.SetSize(buffer.size() + filled); },
        [&](std::uint64_t total) {
            if (Desktop() && callbacks.transfer) {
                callbacks.transfer(total);
            }
        });
    if (!read) {
        received.result_ = Reply::Failed(read.error());
        return received;
    }
    // The stream ended without a read error but brought nothing; NoReply tells a proper close from
    // one without notification.
    if (buffer.size() == 0) {
        received.result_ = ReplyAccess::Completed(Reply::Failed(detail::NoReply(*read)));
        return received;
    }
    reporter_.Stage(callbacks, "Parsing JSON data for " + std::string(activity_name));
    received.bytes_ = std::move(buffer);
    // Only where the reply came from: the password stays with the caller.
    received.credentials_ = {.user = credentials.user,
                             .password = {},
                             .server = credentials.server,
                             .port = credentials.port};
    // Kept separately because Decode moves the bytes away before it may need the count for its
    // error.
    received.byte_count_ = read->bytes;
    received.cut_off_ = read->without_notify;
    return received;
}

// Consumes the reply. Only bytes_ is moved out, so the reference to the credentials holds until
// the end.
Reply Session::Decode(ReceivedReply received, const Callbacks& callbacks) const {
    if (received.result_) {
        return std::move(*received.result_);
    }
    // Undecodable bytes on a connection that ended without a close notification
    // are the start of a reply the server never finished: a broken session,
    // not a reply that is not JSON.
    const bool cut_off = received.cut_off_;
    const Credentials& credentials = received.credentials_;
    Reply reply = DecodeBuffer(std::move(received.bytes_), [&](std::string_view text) {
        if (cut_off) {
            return;
        }
        Error error{ErrorKind::NotJson, {}};
        // The view in `text` is good only during this call; Failure uses it before returning.
        reporter_.Failure(error, {credentials, callbacks, false,
                                  [text](const Reporter& reporter) { reporter.Text(text); }});
    });
    // A reply that decodes is accepted even without the close notification; only the NotJson error
    // is replaced by a transport error.
    if (cut_off && reply.error() != nullptr && reply.error()->kind == ErrorKind::NotJson) {
        return Reply::Failed(detail::CutOffMidReply(credentials, received.byte_count_));
    }
    return ReplyAccess::Completed(std::move(reply));
}

// ---------------------------------------------------------------------------
// The default session

namespace {

// The session holds options computed from the fields above it, so a change to one of them must
// also rebuild a session that exists.
struct DefaultState {
    std::mutex mutex;
    Profile profile = Profile::Plain;
    std::uint64_t reply_limit = kDefaultReplySizeLimit;
    std::string anchor;              // as set; empty: ORVANE_CAFILE or the system store
    std::optional<Session> session;  // built on first use
};

DefaultState& Default() {
    // Created on the first call, which the language makes safe against concurrent callers.
    static DefaultState state;
    return state;
}

std::string AnchorOrEnvironment(const std::string& anchor);

// The default session's options as the process-wide settings make them.
SessionOptions DefaultOptions(const DefaultState& state) {
    // The environment is read here, when options are made; a session already built does not notice
    // a later change.
    SessionOptions options =
        SessionOptions::ForProfile(state.profile, AnchorOrEnvironment(state.anchor));
    options.max_reply_bytes = state.reply_limit;
    return options;
}

// A path that was set wins over ORVANE_CAFILE; with neither, the result is empty.
std::string AnchorOrEnvironment(const std::string& anchor) {
    if (!anchor.empty()) {
        return anchor;
    }
    const char* env = std::getenv("ORVANE_CAFILE");
    return env != nullptr ? std::string(env) : std::string();
}

}  // namespace

// The default session's settings are replaced as a whole; the certificate
// captured by earlier handshakes stays the process's one.
void SetProfile(Profile profile) {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    state.profile = profile;
    auto shared = std::make_shared<Session::Shared>();
    if (state.session) {
        shared->certificate = state.session->shared_->certificate;
        // Same anchor: the context already built stays in use.
        std::lock_guard context_lock(state.session->shared_->mutex);
        // Read under the old session's own mutex because a copy may be building the context in
        // TlsContext at this moment. This lock must be released before the emplace below, which
        // can destroy the last owner of that mutex.
        shared->context = state.session->shared_->context;
    }
    state.session.emplace(Session(DefaultOptions(state), shared));
}

void SetTrustAnchorFile(std::string path) {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    state.anchor = std::move(path);
    // A new anchor (or the same file, perhaps rewritten): a new context.
    auto shared = std::make_shared<Session::Shared>();
    // The context is left null on purpose, so the next handshake loads the anchor again. Copies
    // handed out earlier keep the old one.
    if (state.session) {
        shared->certificate = state.session->shared_->certificate;
    }
    state.session.emplace(Session(DefaultOptions(state), shared));
}

// Returns a copy, so the mutex is held only briefly and not during network work. A context built
// through one copy serves the others.
Session DefaultSession() {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    if (!state.session) {
        state.session.emplace(DefaultOptions(state));
    }
    return *state.session;
}

// Zero means no limit. A reply of exactly `bytes` still passes; one byte more ends the read with
// ReplyTooLarge.
void SetReplySizeLimit(std::uint64_t bytes) {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    state.reply_limit = bytes;
    // Without a session the stored number is enough, since DefaultSession reads it on first use.
    // Otherwise the replacement takes its own reference to the shared state before emplace
    // destroys the old session.
    if (state.session) {
        // Same anchor: the copies keep sharing the context and the capture.
        state.session.emplace(Session(DefaultOptions(state), state.session->shared_));
    }
}

std::uint64_t ReplySizeLimit() {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    return state.reply_limit;
}

Profile CurrentProfile() {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    return state.profile;
}

// The anchor in effect, so it may come from the environment rather than from SetTrustAnchorFile.
std::string TrustAnchorFile() {
    DefaultState& state = Default();
    std::lock_guard lock(state.mutex);
    return AnchorOrEnvironment(state.anchor);
}

Reply GetOrvaneJSONData(const Credentials& credentials, std::string_view request,
                        std::string_view activity_name, const Callbacks& callbacks) {
    return DefaultSession().Fetch(credentials, request, activity_name, callbacks);
}

// Works on a fresh copy because the capture is shared: it sees the certificate of the latest
// capturing handshake.
std::string GetPeerCert() {
    return DefaultSession().PeerCert();
}

}  // namespace orvanenet
