// Verified TLS client connection to an Orvane server, shared by the request
// sessions and the real-time stream viewers.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvanenet::tls {

// Why an opening step failed.
enum class OpenFailure {
    Unresolvable,     // the name did not resolve
    ConnectFailed,    // refused, unreachable, or timed out
    ContextFailed,    // the TLS context could not be set up
    HandshakeFailed,  // handshake or certificate verification failed
};

struct OpenError {
    OpenFailure failure;
    std::string kind;     // short class of the error, e.g. "SSLCertVerificationError"
    std::string details;  // the TLS library's explanation
};

struct OpenOptions {
    // Trust anchor PEM file; empty means the library's process-wide setting.
    std::string ca_file;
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
    // against the trust anchor and the host name or IP address.
    static std::variant<Connection, OpenError> Open(std::string_view server, int port,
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
