/*
 * Wraps one accepted socket in a server-side TLS session. A context from MakeServerContext is
 * passed to the constructor, then Handshake must succeed before Read or Write, and CloseGracefully
 * or Abort ends the traffic. The flag closed_ is shared by these methods: once set, reads and
 * writes no longer reach the TLS library. The socket itself stays open until the destructor.
 */
#include "tls_conn.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvane::sim {

SslCtxPtr MakeServerContext(const std::string& cert_file, const std::string& key_file,
                            std::string& error) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        error = "cannot create TLS context";
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
        error = "cannot load certificate " + cert_file;
        return nullptr;
    }
    // The certificate must be loaded first, since the second call checks that the key belongs to
    // it.
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        error = "cannot load private key " + key_file;
        return nullptr;
    }
    // Writes of big replies may be split by the record layer; never fail a partial write.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
    return ctx;
}

TlsConnection::TlsConnection(int fd, SSL_CTX* ctx) : fd_(fd), ssl_(SSL_new(ctx)) {
    if (ssl_ != nullptr) {
        SSL_set_fd(ssl_, fd_);
    }
}

TlsConnection::~TlsConnection() {
    // SSL_free leaves a descriptor set with SSL_set_fd open, so the socket is closed separately.
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
    ::close(fd_);
}

bool TlsConnection::Handshake() {
    if (ssl_ == nullptr) {
        return false;
    }
    const bool ok = SSL_accept(ssl_) == 1;
    if (!ok) {
        ERR_clear_error();
        closed_ = true;
    }
    return ok;
}

void TlsConnection::SetReadTimeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::size_t TlsConnection::Read(std::span<char> buffer) {
    if (closed_ || buffer.empty()) {
        return 0;
    }
    std::size_t got = 0;
    if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) != 1) {
        // The reason must be fetched before the error queue is cleared. A close notify from the
        // peer leaves closed_ unset, so replies can still be written; a timeout sets it and ends
        // writing too.
        const int reason = SSL_get_error(ssl_, 0);
        if (reason != SSL_ERROR_ZERO_RETURN) {
            closed_ = true;  // after an error no more TLS calls but free
        }
        ERR_clear_error();
        return 0;
    }
    return got;
}

bool TlsConnection::ReadMore(std::string& buffer) {
    char chunk[16 * 1024];
    const std::size_t got = Read(chunk);
    buffer.append(chunk, got);
    return got > 0;
}

bool TlsConnection::Write(std::string_view bytes) {
    while (!bytes.empty() && !closed_) {
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
            ERR_clear_error();
            closed_ = true;
            return false;
        }
        // A successful call may send only part of the data. At 16384 bytes per record, 40000 bytes
        // take three passes, the last with 7232.
        bytes.remove_prefix(written);
    }
    return bytes.empty();
}

void TlsConnection::CloseGracefully() {
    if (!closed_) {
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    closed_ = true;
    ::shutdown(fd_, SHUT_WR);
    SetReadTimeout(std::chrono::milliseconds(1000));
    char sink[4096];
    // Reads raw encrypted bytes and discards them, which is possible only because the TLS session
    // is finished. Each recv waits at most one second.
    while (::recv(fd_, sink, sizeof sink, 0) > 0) {
    }
}

void TlsConnection::Abort() {
    closed_ = true;  // no close notify: the client sees the stream end unexpectedly
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace orvane::sim
