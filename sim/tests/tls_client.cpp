/*
 * Opens a verified TLS connection over a blocking socket and drives one session of the login
 * protocol on it. RunSession is the usual path: connect, write the login line, read two bytes,
 * write the request and collect the rest. Tests that need other steps use the client directly. The
 * reading methods treat a close, an error and a timeout alike, as the end of the data, so callers
 * judge a session by the bytes they got.
 */
#include "tls_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <orvane/testkit.h>

namespace orvane::simtest {

std::unique_ptr<TlsClient> TlsClient::Connect(const std::string& host, int port,
                                              const std::string& ca_file) {
    // The client owns its handles from the start, so every early return below releases whatever
    // has been opened so far.
    std::unique_ptr<TlsClient> client(new TlsClient());
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return nullptr;
    }
    client->fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        client->fd_ >= 0 && ::connect(client->fd_, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(client->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A read that gets nothing for 30 seconds fails, so a silent server ends a test instead of
    // blocking it.
    timeval tv{30, 0};
    ::setsockopt(client->fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    client->ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client->ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(client->ctx_, ca_file.c_str(), nullptr);
    client->ssl_ = SSL_new(client->ctx_);
    X509_VERIFY_PARAM* param = SSL_get0_param(client->ssl_);
    // Succeeds only if `host` is an IP literal such as "::1", which is then matched against the
    // certificate's addresses. Anything else is matched as a host name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        SSL_set1_host(client->ssl_, host.c_str());
    }
    SSL_set_fd(client->ssl_, client->fd_);
    if (SSL_connect(client->ssl_) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return client;
}

TlsClient::~TlsClient() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
    }
    // SSL_set_fd leaves the socket in the caller's ownership, so SSL_free does not close it.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TlsClient::Write(std::string_view bytes) {
    std::size_t written = 0;
    return bytes.empty() || (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 &&
                             written == bytes.size());
}

std::string TlsClient::ReadOnce(std::size_t limit) {
    std::string buffer(limit, '\0');
    std::size_t got = 0;
    // A failed read leaves entries in the thread's OpenSSL error queue; they are cleared so that
    // they cannot confuse a later call.
    if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) != 1) {
        ERR_clear_error();
        return {};
    }
    buffer.resize(got);
    return buffer;
}

std::string TlsClient::ReadExactly(std::size_t count) {
    std::string data;
    while (data.size() < count) {
        const std::string part = ReadOnce(count - data.size());
        if (part.empty()) {
            break;
        }
        data += part;
    }
    return data;
}

std::string TlsClient::ReadAll() {
    std::string data;
    for (;;) {
        const std::string part = ReadOnce(1 << 16);
        if (part.empty()) {
            return data;
        }
        data += part;
    }
}

std::size_t TlsClient::Drain() {
    std::string buffer(1 << 20, '\0');
    std::size_t total = 0;
    for (;;) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &got) != 1) {
            ERR_clear_error();
            return total;
        }
        total += got;
    }
}

// Closes the sending direction only and does not wait for the server's close notify, so ReadAll
// still works afterwards.
void TlsClient::Shutdown() {
    SSL_shutdown(ssl_);
    ERR_clear_error();
    ::shutdown(fd_, SHUT_WR);
}

std::string LoginLine(std::string_view user, std::string_view password) {
    std::string line = "User:" + std::string(user);
    // Longer names are neither cut nor padded: one of 33 characters moves "Auth:" along by one.
    if (user.size() < 32) {
        line.append(32 - user.size(), ' ');
    }
    return line + "Auth:" + testkit::Sha512Hex(password);
}

Exchange RunSession(const std::string& host, int port, const std::string& ca_file,
                    std::string_view login_line, std::string_view request) {
    Exchange exchange;
    auto client = TlsClient::Connect(host, port, ca_file);
    if (!client) {
        return exchange;
    }
    exchange.connected = true;
    client->Write(login_line);
    exchange.login_reply = client->ReadExactly(2);
    // Only "KO" holds the request back; another reply such as "NO" still gets it sent.
    if (exchange.login_reply != "KO" && !request.empty()) {
        client->Write(request);
    }
    exchange.reply = client->ReadAll();
    return exchange;
}

}  // namespace orvane::simtest
