// One request, one session: connect, TLS, login line, request line, read the
// whole reply until the server closes, decode it as JSON.
//
// Failures are values: a failed request returns a Reply that converts to
// false (the "empty result") and whose error() names the failure. The
// session's reporter prints the profile's fixed messages for it (or hands
// them to the status callback). The failures that break a session off (an
// unresolvable name, a transport error or timeout after the handshake, see
// Error::BreaksOff) print nothing: the programs report them themselves.
//
// A Session holds its options (profile, read size, timeout, trust anchor,
// reply limit, where messages go) and the TLS context built once for its
// trust anchor; copies share that context. The free functions use the
// process-wide default session that SetProfile and SetTrustAnchorFile set up.
#pragma once

#include <orvanenet/encoding.h>
#include <orvanenet/error.h>
#include <orvanenet/login.h>
#include <orvanenet/options.h>
#include <orvanenet/reply.h>
#include <orvanenet/reporter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanenet {

namespace tls {
class ClientContext;
}

// A reply read to its end and not yet decoded (Session::Receive). Decoding a
// reply of some MB takes about as long as reading it: a caller with more
// requests to make can decode one on another thread while the next goes out.
class ReceivedReply {
  public:
    ReceivedReply() = default;

    // False when the session failed or the reply was empty: Decode only hands
    // that result on.
    bool NeedsDecoding() const { return !result_; }

  private:
    friend class Session;

    // The result when there is nothing to decode: a failed session or an
    // empty reply.
    std::optional<Reply> result_;
    ReplyBuffer bytes_;
    Credentials credentials_;  // without the password: they name what went wrong
    std::uint64_t byte_count_ = 0;
    bool cut_off_ = false;  // the stream ended without a close notification
};

class Session {
  public:
    explicit Session(SessionOptions options);

    const SessionOptions& Options() const { return options_; }
    const Reporter& GetReporter() const { return reporter_; }
    bool Desktop() const { return options_.profile == Profile::Desktop; }

    // The core operation. `activity_name` and the callbacks take effect in
    // the desktop profile only.
    Reply Fetch(const Credentials& credentials, std::string_view request,
                std::string_view activity_name = {}, const Callbacks& callbacks = {}) const;
    // Fetch in two halves: the reading, with every message up to "Parsing
    // JSON data for ...", and the decoding, which may run on any thread.
    // Decode reports a reply that is not JSON as Fetch does, to `callbacks`
    // and from the thread that decodes: after the next request's messages
    // when that one went out meanwhile.
    ReceivedReply Receive(const Credentials& credentials, std::string_view request,
                          std::string_view activity_name = {},
                          const Callbacks& callbacks = {}) const;
    Reply Decode(ReceivedReply received, const Callbacks& callbacks = {}) const;

    // Uploads: header, then payload, no reply. SendFile's value is the
    // announced (and sent) size; SendBuffer's the size of the encoded buffer.
    Result<std::uint64_t> SendFile(const Credentials& credentials, std::string_view request,
                                   std::string_view filename) const;
    Result<std::uint64_t> SendBuffer(const Credentials& credentials, std::string_view request,
                                     std::string_view buffername,
                                     std::string_view databuffer) const;

    // PEM of the certificate captured by the most recent handshake of this
    // session or its copies (capture_certificate); empty before the first.
    std::string PeerCert() const;

    // The TLS context of the trust anchor, built on first use and reused by
    // every later connection; fails with TlsContext.
    Result<std::shared_ptr<const tls::ClientContext>> TlsContext() const;
    // Stores the certificate of a handshake (DER) when the options ask for it.
    void CaptureCertificate(std::string der) const;

    struct Shared;  // opaque: what copies share

  private:
    Session(SessionOptions options, std::shared_ptr<Shared> shared);
    friend void SetProfile(Profile profile);
    friend void SetTrustAnchorFile(std::string path);
    friend void SetReplySizeLimit(std::uint64_t bytes);

    SessionOptions options_;
    Reporter reporter_;
    std::shared_ptr<Shared> shared_;
};

// The process-wide session of the free functions: the program's profile,
// chosen once at start-up, and its trust anchor.
Session DefaultSession();

void SetProfile(Profile profile);
Profile CurrentProfile();

// The most bytes one reply of the default session may have. A server that
// sends more (an endless or runaway reply) ends the request with
// ReplyTooLarge instead of filling the memory or the disk. The default is the
// largest document the JSON parser takes, far above any real reply.
inline constexpr std::uint64_t kDefaultReplySizeLimit = std::uint64_t{4} << 30;
void SetReplySizeLimit(std::uint64_t bytes);
std::uint64_t ReplySizeLimit();

// Trust anchor of the default session: a PEM file with CA certificates or a
// pinned server certificate. Without one set here, ORVANE_CAFILE from the
// environment is used, and without that the system trust store.
void SetTrustAnchorFile(std::string path);
std::string TrustAnchorFile();

// The core operation on the default session.
Reply GetOrvaneJSONData(const Credentials& credentials, std::string_view request,
                        std::string_view activity_name = {}, const Callbacks& callbacks = {});

// Uploads on the default session. SendOrvaneFile returns the announced (and
// sent) size, 0 on a failure, or nullopt (the empty result) after a refused
// login; the session-breaking failures also give nullopt.
std::optional<std::uint64_t> SendOrvaneFile(const Credentials& credentials,
                                            std::string_view request, std::string_view filename);
void SendOrvaneBuffer(const Credentials& credentials, std::string_view request,
                      std::string_view buffername, std::string_view databuffer);
std::optional<std::uint64_t> SendTextFile(const Credentials& credentials,
                                          std::string_view filename);
void SendTextBuffer(const Credentials& credentials, std::string_view buffername,
                    std::string_view bufferdata);

// PEM of the certificate captured by the most recent desktop-profile
// handshake; empty before the first one.
std::string GetPeerCert();

}  // namespace orvanenet
