// One request, one session: connect, TLS, login line, request line, read the
// whole reply until the server closes, decode it as JSON.
//
// Error model
// -----------
// Expected failures (connection refused, TLS failure, refused login, a reply
// that is not JSON, a server that sends nothing) print their fixed message
// (or hand it to the status callback) and return the empty result: a Reply
// that converts to false.
//
// A server name that cannot be resolved, and a send or receive error after the
// handshake (the desktop profile's 120-second timeout included), throw
// orvanenet::TransportError. Callers that must survive them catch that type.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanenet {

// The four values every request takes first.
struct Credentials {
    std::string user;
    std::string password;  // memory only; only its digest crosses the wire
    std::string server;    // host name or literal IPv4/IPv6 address
    int port = 0;
};

using TransferCallback = std::function<void(std::uint64_t bytes_so_far)>;
using StatusCallback = std::function<void(std::string_view message)>;

// Progress hooks of the desktop profile; ignored in the plain profile.
struct Callbacks {
    TransferCallback transfer;
    StatusCallback status;
};

enum class Profile {
    Plain,    // command-line programs: 64 KiB reads, messages on stdout
    Desktop,  // desktop client: 1 MiB reads, 120 s timeout, callbacks, certificate capture
};

// Chosen once by the program at start-up.
void SetProfile(Profile profile);
Profile CurrentProfile();

// Trust anchor for every TLS connection: a PEM file with CA certificates or
// a pinned server certificate. Without one set here, ORVANE_CAFILE from the
// environment is used, and without that the system trust store.
void SetTrustAnchorFile(std::string path);
std::string TrustAnchorFile();

// Thrown for an unresolvable server name and for transport errors after the
// handshake.
class TransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The most bytes one reply may have. A server that sends more (an endless or
// runaway reply) ends the request with ReplyTooLarge instead of filling the
// memory or the disk. The default is the largest document the JSON parser
// takes, far above any real reply.
inline constexpr std::uint64_t kDefaultReplySizeLimit = std::uint64_t{4} << 30;
void SetReplySizeLimit(std::uint64_t bytes);
std::uint64_t ReplySizeLimit();

// Thrown when a reply grows past ReplySizeLimit(); a transport error, so the
// callers that survive those survive this one.
class ReplyTooLarge : public TransportError {
  public:
    using TransportError::TransportError;
};

class ReplyBuffer;

// A decoded reply. Converts to false when the request failed (the "empty
// result"). Copies share the same immutable document.
class Reply {
  public:
    Reply() = default;
    static Reply FromJson(std::string_view json);  // parse a document (tests, snapshots)
    static Reply NullText();                       // the "NULL" of refused group operations
    // A reply known to be JSON, kept as the raw ISO-8859-1 bytes the server
    // sent and decoded on the first call of Root() (from any thread): a large
    // reply whose records were read while it arrived holds about its own size
    // until something needs its document.
    static Reply Deferred(ReplyBuffer&& raw);

    explicit operator bool() const {
        return (document_ != nullptr || pending_ != nullptr) && !null_text_;
    }
    // Whether both are copies of one reply.
    bool SameAs(const Reply& other) const {
        return document_ == other.document_ && pending_ == other.pending_ &&
               null_text_ == other.null_text_;
    }
    bool IsNullText() const { return null_text_; }

    // The document's root; only valid when the reply converts to true.
    simdjson::dom::element Root() const;
    // Number of bytes the server sent.
    std::size_t ByteCount() const { return byte_count_; }
    // True when the login was accepted and the reply read to its end, even
    // if the reply was empty or not JSON (the result then converts to false).
    bool SessionCompleted() const { return completed_; }

    struct Document;  // opaque: the parsed document
    struct Pending;   // opaque: the raw bytes of a deferred reply

  private:
    std::shared_ptr<const Document> document_;
    std::shared_ptr<Pending> pending_;
    std::size_t byte_count_ = 0;
    bool null_text_ = false;
    bool completed_ = false;

    friend struct ReplyAccess;
};

// ISO-8859-1 decoding of the raw reply and JSON parsing, with the messages of
// a reply that is not JSON. Exposed for the benchmark and for file loaders.
Reply DecodeReply(std::string_view raw, const Callbacks& callbacks = {},
                  std::string_view activity_name = {});

// The growing buffer a session reads a reply into: uninitialised memory that
// grows in place where the allocator can (large blocks are remapped, not
// copied), so a reply of hundreds of MB is neither zero-filled nor copied.
class ReplyBuffer {
  public:
    ReplyBuffer() = default;
    ReplyBuffer(ReplyBuffer&& other) noexcept;
    ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;
    ~ReplyBuffer();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }

    // Room for at least `n` bytes in total; throws std::bad_alloc.
    void Reserve(std::size_t n);
    // The first `n` bytes are in use (n <= capacity()).
    void SetSize(std::size_t n) { size_ = n; }
    void Append(std::string_view bytes);

  private:
    char* data_ = nullptr;  // from malloc/realloc
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Same, taking over a session's read buffer (decoded where it lies).
Reply DecodeReply(ReplyBuffer&& raw, const Callbacks& callbacks = {},
                  std::string_view activity_name = {});

// Appends the UTF-8 form of ISO-8859-1 bytes to `out`.
void Latin1ToUtf8(std::string_view latin1, std::string& out);
// UTF-8 text to one byte per character; characters above U+00FF become '?'.
std::string Utf8ToLatin1(std::string_view utf8);

// Lowercase hex SHA-512 of the UTF-8 bytes of `password` (128 characters).
std::string PasswordDigest(std::string_view password);
// "User:" + name padded to 32 + "Auth:" + digest, as ISO-8859-1 bytes.
std::string LoginLine(std::string_view user, std::string_view password);
std::string LoginLineFromDigest(std::string_view user, std::string_view digest);

// The core operation. `activity_name` and `callbacks` take effect in the
// desktop profile only.
Reply GetOrvaneJSONData(const Credentials& credentials, std::string_view request,
                        std::string_view activity_name = {}, const Callbacks& callbacks = {});

// Uploads. SendOrvaneFile returns the announced (and sent) size, 0 on a
// failure, or nullopt (the empty result) after a refused login.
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
