// Verified TLS client connection to an Orvane server, shared by the request
// sessions and the real-time stream viewers.
#pragma once

#include <orvanenet/error.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanenet::tls {

// The verification setup shared by every connection to one trust anchor:
// built once (the anchor file read once) and reused by every handshake.
class ClientContext {
  public:
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    // `anchor`: a PEM file with CA certificates or a pinned server
    // certificate; empty means the system trust store. Fails with TlsContext.
    static Result<std::shared_ptr<const ClientContext>> Create(std::string_view anchor);

    const std::string& Anchor() const { return anchor_; }

    struct Impl;  // opaque; made by Create only
    ClientContext(std::unique_ptr<Impl> impl, std::string anchor);

  private:
    std::unique_ptr<Impl> impl_;
    std::string anchor_;
    friend class Connection;
};

struct OpenOptions {
    // Timeout for connect and handshake; zero means the system's.
    std::chrono::milliseconds connect_timeout{0};
};

// Result of one read.
struct ReadResult {
    std::size_t bytes = 0;
    bool closed = false;          // the peer closed (with or without close notification)
    bool without_notify = false;  // closed without a TLS close notification
    bool error = false;           // a transport error
    bool tls_error = false;       // ... raised by the TLS layer (else by the socket)
    bool timed_out = false;
    std::string error_text;
};

class Connection {
  public:
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Resolves, connects to an address of the first resolved address's
    // family, and runs the handshake without SNI, verifying the peer chain
    // against the context's trust anchor and the host name or IP address.
    // Fails with Unresolvable, ConnectRefused, TlsContext, TlsVerification or
    // Handshake.
    static Result<Connection> Open(std::string_view server, int port, const ClientContext& context,
                                   const OpenOptions& options = {});

    // Read and write timeout of later calls (SO_RCVTIMEO/SO_SNDTIMEO); zero clears it.
    void SetTimeout(std::chrono::milliseconds timeout);

    // Writes all bytes; false on a transport error, described in `error`.
    bool WriteAll(std::string_view bytes, std::string* error = nullptr);
    ReadResult Read(std::span<char> buffer);

    // DER of the peer's certificate.
    std::string PeerCertificateDer() const;
    int SocketFamily() const;  // AF_INET or AF_INET6

    // Plain profile closes with a bidirectional shutdown first.
    void ShutdownBoth();
    // Wakes a read or write blocked in another thread (it then fails or sees
    // the end); safe to call from any thread while the connection is open.
    void Interrupt();
    void Close();

  private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "OpenSSL 3.0.x ..." — the TLS library's version line.
std::string LibraryVersion();

// PEM text of a DER certificate (64-character base64 lines, each ending in "\n").
std::string DerToPem(std::string_view der);

}  // namespace orvanenet::tls
