/*
 * Plays one scripted TLS session on a background thread while the test drives the client. The
 * thread takes the login, answers it, sends each record after the previous one is acknowledged,
 * and ends as the script says. Only that thread writes `received_`, and the test reads it after
 * joining, so no lock is needed.
 */
#include "tls_peer.h"

#include <orvane/testkit.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace livetap::testing {

// Matches do not overlap, as each search resumes after the last hit. `needle` must not be empty,
// or the search would never advance.
std::size_t Count(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

TlsPeer::TlsPeer(PeerScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 in the zeroed address lets the system pick a free one, which getsockname reports.
    // Listening starts before the thread, so a client may connect at once.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TlsPeer::~TlsPeer() {
    // Shutting down the listener ends an accept that no client has met. A session already accepted
    // is not cut short; the join waits for it.
    if (thread_.joinable()) {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
    }
    ::close(listener_);
}

std::string TlsPeer::Received() {
    // Blocks until a client has connected and its session is over. Later calls skip the join.
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

void TlsPeer::Serve() {
    const auto& pki = orvane::testkit::SharedTestPki();
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // No read waits for ever: a test that goes wrong fails instead of hanging.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, pki.server_cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);

    // Reads until `received_` holds `total` bytes or the client stops.
    auto read_until = [&](auto done) {
        char buffer[4096];
        // `done` is tested before each read, so bytes received earlier can satisfy it without
        // blocking. A closed, broken or timed-out connection gives false.
        while (!done()) {
            size_t got = 0;
            if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) {
                return false;
            }
            received_.append(buffer, got);
        }
        return true;
    };
    auto acks = [&] { return Count(received_, "ACK\n"); };
    bool drop = script_.end == PeerScript::End::Drop;

    // The login has no line end, so its 170 bytes are recognised by length; the two request lines
    // after it are counted by line ends.
    if (SSL_accept(ssl) == 1 && read_until([&] { return received_.size() >= 170; })) {
        SSL_write(ssl, script_.login_reply.data(), static_cast<int>(script_.login_reply.size()));
        if (script_.login_reply != "KO" &&
            read_until([&] { return Count(received_, "\n") >= 2; })) {
            for (const std::string& record : script_.records) {
                const std::size_t before = acks();
                SSL_write(ssl, record.data(), static_cast<int>(record.size()));
                if (!read_until([&] { return acks() > before; })) {
                    break;
                }
            }
            if (script_.end == PeerScript::End::CloseNotify) {
                const std::size_t before = acks();
                // This closes only the sending direction, so the client's last ACK can still be
                // read.
                SSL_shutdown(ssl);
                read_until([&] { return acks() > before; });
            } else if (script_.end == PeerScript::End::RawBytes) {
                (void)!::write(fd, "garbage!", 8);
                read_until([] { return false; });
            } else if (script_.end == PeerScript::End::AwaitEot) {
                read_until([] { return false; });
            }
        }
    }
    if (!drop) {
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
}

}  // namespace livetap::testing
