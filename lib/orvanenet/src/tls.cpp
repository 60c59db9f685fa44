/*
 * Opens TLS client connections over TCP with OpenSSL, checks the peer's certificate, and reports
 * failures as values instead of exceptions of its own. A ClientContext carries the trust settings
 * and can serve many connections; Connection::Open resolves the name, connects a socket, takes its
 * own reference on the context and runs the handshake. Reads and writes then block on that socket,
 * bounded by its send and receive timeouts. Error texts come from errno and OpenSSL's per-thread
 * error queue, so the queue is cleared before the handshake, a read or a write, and the order in
 * which both are read afterwards matters.
 */
#include <orvanenet/tls.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace orvanenet::tls {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct AddrInfoFree {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};

// Sole owner of a file descriptor, with -1 meaning none. Moving leaves -1 in the source, so a
// descriptor is closed by one owner only.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket& operator=(Socket&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Socket() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A write to a peer that has gone away must fail with EPIPE, not kill the
// process: the library owns its sockets, so it sets this once.
void IgnoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // Only the default disposition is replaced; a handler the application installed earlier
        // stays in place.
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
    });
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, joined with "; ". An empty
// result means nothing was queued, which callers use as the cue to fall back on errno.
std::string OpenSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) {
            text += "; ";
        }
        text += buf;
    }
    return text;
}

// Returns false with the reason in errno. A timeout of zero or less means a plain blocking
// connect; otherwise the socket is made non-blocking for the attempt and its flags are put back
// afterwards.
bool ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len,
                        std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) {
        int rc;
        do {
            rc = ::connect(fd, addr, len);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, addr, len);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (rc == 1) {
            // Writability only says that the attempt has ended, not that it succeeded. SO_ERROR
            // holds the actual result, which goes into errno for the caller's message.
            int err = 0;
            socklen_t el = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
            rc = err == 0 ? 0 : -1;
            errno = err;
        } else {
            errno = rc == 0 ? ETIMEDOUT : errno;
            rc = -1;
        }
    }
    // Restoring the flags may itself change errno, so the connect's error is carried across the
    // call. The socket has to block again because the handshake and later reads rely on it.
    const int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return rc == 0;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero removes
// the limit, so calls may then block indefinitely. The limit applies to a single socket call, not
// to a whole transfer.
void SetSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool IsIpLiteral(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string h(host);
    in6_addr a6{};
    in_addr a4{};
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

}  // namespace

struct ClientContext::Impl {
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
};

ClientContext::ClientContext(std::unique_ptr<Impl> impl, std::string anchor)
    : impl_(std::move(impl)), anchor_(std::move(anchor)) {}
ClientContext::~ClientContext() = default;

Result<std::shared_ptr<const ClientContext>> ClientContext::Create(std::string_view anchor) {
    auto impl = std::make_unique<Impl>();
    impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!impl->ctx) {
        return Error{ErrorKind::TlsContext, OpenSslErrors()};
    }
    SSL_CTX* ctx = impl->ctx.get();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const std::string path(anchor);
    // An empty anchor selects OpenSSL's default trust locations; anything else is taken as the
    // path of a PEM file, and the default locations are then not loaded.
    if (path.empty()) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            return Error{ErrorKind::TlsContext, OpenSslErrors()};
        }
    } else {
        if (SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr) != 1) {
            return Error{ErrorKind::TlsContext,
                         "cannot load trust anchor " + path + ": " + OpenSslErrors()};
        }
        // A pinned server certificate is a complete anchor on its own.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    }
    return std::make_shared<const ClientContext>(std::move(impl), path);
}

// Members are destroyed in reverse order: the SSL object goes first, while its descriptor is still
// open, and the socket last.
struct Connection::Impl {
    Socket socket;
    // Holds a reference on the shared context for as long as the connection.
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    int family = 0;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// Every early return releases what has been acquired so far through the owners in impl. The
// connect timeout applies to each address separately, so three unreachable addresses can take
// three times as long.
Result<Connection> Connection::Open(std::string_view server, int port, const ClientContext& context,
                                    const OpenOptions& options) {
    IgnoreSigpipeOnce();
    auto impl = std::make_unique<Impl>();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const std::string host(server);
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw); rc != 0) {
        return Error{ErrorKind::Unresolvable, gai_strerror(rc)};
    }
    std::unique_ptr<addrinfo, AddrInfoFree> addresses(raw);

    // The first address decides the family; the connect tries that family's
    // addresses in order.
    impl->family = addresses->ai_family;
    std::string connect_error;
    for (addrinfo* ai = addresses.get(); ai != nullptr; ai = ai->ai_next) {
        // With results ordered IPv6, IPv4, IPv6, the first and third are tried and the second is
        // skipped, even if both attempts fail.
        if (ai->ai_family != impl->family) {
            continue;
        }
        Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (s.get() < 0) {
            connect_error = std::strerror(errno);
            continue;
        }
        if (ConnectWithTimeout(s.get(), ai->ai_addr, ai->ai_addrlen, options.connect_timeout)) {
            impl->socket = std::move(s);
            break;
        }
        // Has to be read before the end of this pass, where s closes its descriptor and could
        // change errno. A later failure overwrites the text, so the last one is reported.
        connect_error = std::strerror(errno);
    }
    if (impl->socket.get() < 0) {
        return Error{ErrorKind::ConnectRefused, connect_error};
    }
    int one = 1;
    // Sends small writes at once instead of holding them back until earlier data is acknowledged.
    setsockopt(impl->socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    SSL_CTX* ctx = context.impl_->ctx.get();
    // The unique_ptr below will free one reference, so one is added first; without it, closing
    // this connection would release the context under its other users.
    SSL_CTX_up_ref(ctx);
    impl->ctx.reset(ctx);

    impl->ssl.reset(SSL_new(ctx));
    if (!impl->ssl) {
        return Error{ErrorKind::TlsContext, OpenSslErrors()};
    }
    SSL* ssl = impl->ssl.get();
    // No SNI: SSL_set_tlsext_host_name is deliberately not called.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // Addresses and names are matched against different certificate entries, so the check is set
    // up by kind. For names, a wildcard must fill a whole label: "*.example.org" can match,
    // "w*.example.org" cannot.
    if (IsIpLiteral(server)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    }
    // SSL_set_fd does not hand over the descriptor; closing it remains the job of Socket.
    SSL_set_fd(ssl, impl->socket.get());

    // The handshake's reads and writes get the same limit, since a peer could accept the
    // connection and then stay silent.
    if (options.connect_timeout.count() > 0) {
        SetSocketTimeouts(impl->socket.get(), options.connect_timeout);
    }
    ERR_clear_error();
    if (SSL_connect(ssl) != 1) {
        // Asked before the error queue because it names the precise reason, such as an expired
        // certificate, where the queue only holds a general handshake failure.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            return Error{ErrorKind::TlsVerification, std::string("certificate verify failed: ") +
                                                         X509_verify_cert_error_string(verify)};
        }
        std::string details = OpenSslErrors();
        if (details.empty()) {
            details = errno != 0 ? std::strerror(errno) : "handshake ended by the peer";
        }
        return Error{ErrorKind::Handshake, details};
    }
    if (options.connect_timeout.count() > 0) {
        // Lifts the handshake limit, so reads on the new connection wait without bound until
        // SetTimeout is called.
        SetSocketTimeouts(impl->socket.get(), std::chrono::milliseconds{0});
    }
    return Connection(std::move(impl));
}

void Connection::SetTimeout(std::chrono::milliseconds timeout) {
    SetSocketTimeouts(impl_->socket.get(), timeout);
}

// Loops until all bytes are accepted; empty input succeeds without a write. After false, part of
// the data may already have gone out, so the call cannot simply be repeated on the same stream.
bool Connection::WriteAll(std::string_view bytes, std::string* error) {
    while (!bytes.empty()) {
        ERR_clear_error();
        errno = 0;
        size_t written = 0;
        if (SSL_write_ex(impl_->ssl.get(), bytes.data(), bytes.size(), &written) != 1) {
            if (error != nullptr) {
                // Saved first, because collecting the OpenSSL texts may change errno.
                const int saved = errno;
                *error = OpenSslErrors();
                if (error->empty()) {
                    *error = saved != 0 ? std::strerror(saved) : "connection closed";
                }
            }
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Makes one read and returns either a byte count, an end of stream (closed) or an error. A timeout
// sets both timed_out and error.
ReadResult Connection::Read(std::span<char> buffer) {
    ReadResult r;
    ERR_clear_error();
    errno = 0;
    size_t got = 0;
    if (SSL_read_ex(impl_->ssl.get(), buffer.data(), buffer.size(), &got) == 1) {
        r.bytes = got;
        return r;
    }
    switch (SSL_get_error(impl_->ssl.get(), 0)) {
        case SSL_ERROR_ZERO_RETURN:
            r.closed = true;
            break;
        case SSL_ERROR_SYSCALL:
            // errno was zeroed before the read, so zero here means that no system call failed: the
            // peer ended the TCP stream without a TLS close notification.
            if (errno == 0) {
                r.closed = true;
                r.without_notify = true;
                break;
            }
            r.timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
            r.error = true;
            r.error_text = r.timed_out ? "timed out" : std::strerror(errno);
            break;
        // On a blocking socket this is how an expired receive or send timeout shows up, because
        // OpenSSL treats the interrupted call as one to retry.
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            r.timed_out = true;
            r.error = true;
            r.error_text = "timed out";
            break;
        default: {
            // An end of stream without close notification counts as a normal end.
            unsigned long code = ERR_peek_error();
            // The code is only peeked at, so it is still in the queue when OpenSslErrors collects
            // the text below.
            if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                r.closed = true;
                r.without_notify = true;
                break;
            }
            r.error = true;
            r.tls_error = true;
            r.error_text = OpenSslErrors();
            if (r.error_text.empty()) {
                r.error_text = errno != 0 ? std::strerror(errno) : "TLS error";
            }
        }
    }
    return r;
}

std::string Connection::PeerCertificateDer() const {
    std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(impl_->ssl.get()));
    if (!cert) {
        return {};
    }
    // The first call only measures the encoding. The second writes it and moves p past the end,
    // hence a pointer separate from the string's own.
    int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0) {
        return {};
    }
    std::string der(static_cast<size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert.get(), &p);
    return der;
}

int Connection::SocketFamily() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(impl_->socket.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return impl_->family;
    }
    return ss.ss_family;
}

// Sends the TLS close notification while the socket can still carry it, then ends both directions
// of the TCP connection. It does not wait for the peer's notification, and the descriptor stays
// open until Close.
void Connection::ShutdownBoth() {
    if (impl_ && impl_->ssl) {
        SSL_shutdown(impl_->ssl.get());
        ::shutdown(impl_->socket.get(), SHUT_RDWR);
    }
}

// Leaves the SSL object untouched and only shuts the socket down, which makes a read blocked on it
// return. The descriptor is kept open, so its number cannot be reused meanwhile.
void Connection::Interrupt() {
    if (impl_) {
        ::shutdown(impl_->socket.get(), SHUT_RDWR);
    }
}

void Connection::Close() {
    if (impl_) {
        impl_->ssl.reset();
        impl_->socket.reset();
        impl_->ctx.reset();
    }
}

std::string LibraryVersion() {
    return OpenSSL_version(OPENSSL_VERSION);
}

std::string DerToPem(std::string_view der) {
    if (der.empty()) {
        return {};
    }
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL. For 100 bytes that is 34 groups, 136 characters plus 1; the resize drops the NUL, and
    // the lines come out as 64, 64 and 8 characters.
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                            reinterpret_cast<const unsigned char*>(der.data()),
                            static_cast<int>(der.size()));
    b64.resize(static_cast<size_t>(n));
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) {
        pem.append(b64, i, 64);
        pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

}  // namespace orvanenet::tls
