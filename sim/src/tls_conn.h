// One accepted TLS connection: owns the socket and the TLS object.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane::sim {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Server context from a PEM certificate chain and key; empty with `error` set on failure.
SslCtxPtr MakeServerContext(const std::string& cert_file, const std::string& key_file,
                            std::string& error);

class TlsConnection {
  public:
    TlsConnection(int fd, SSL_CTX* ctx);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool Handshake();
    void SetReadTimeout(std::chrono::milliseconds timeout);
    // Bytes read (at most one TLS record); 0 at end of stream, on error or on timeout.
    std::size_t Read(std::span<char> buffer);
    // Appends what one read returns to `buffer`; false at end of stream, error or timeout.
    bool ReadMore(std::string& buffer);
    bool Write(std::string_view bytes);
    // Ends the session so the client never gets a reset that destroys unread data:
    // close notify, half-close, drain input until end of stream or a short timeout.
    void CloseGracefully();
    // Drops the connection at once (fault modes); the client sees no close notify.
    void Abort();
    int fd() const { return fd_; }

  private:
    int fd_;
    SSL* ssl_;
    bool closed_ = false;
};

}  // namespace orvane::sim
