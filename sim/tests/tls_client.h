// A minimal TLS client written with plain OpenSSL, independent of the suite's library,
// for checking the simulated server byte by byte.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

namespace orvane::simtest {

class TlsClient {
  public:
    // Connects and verifies the server against `ca_file` and `host`; empty on failure.
    static std::unique_ptr<TlsClient> Connect(const std::string& host, int port,
                                              const std::string& ca_file);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool Write(std::string_view bytes);
    // One read (at most one TLS record); empty at end of stream.
    std::string ReadOnce(std::size_t limit = 1 << 20);
    // Reads exactly `count` bytes or until the end of the stream.
    std::string ReadExactly(std::size_t count);
    // Reads until the server closes.
    std::string ReadAll();
    // Reads until the server closes, keeping only the count.
    std::size_t Drain();
    // Sends close notify and half-closes the socket (what an uploading client does).
    void Shutdown();

  private:
    TlsClient() = default;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

// "User:" + name padded to 32 + "Auth:" + SHA-512 hex of the password.
std::string LoginLine(std::string_view user, std::string_view password);

struct Exchange {
    bool connected = false;
    std::string login_reply;
    std::string reply;  // everything after the login reply until the server closed
};

// One session: connect, send the login line, read 2 bytes, send the request (unless
// empty or refused), read to the end.
Exchange RunSession(const std::string& host, int port, const std::string& ca_file,
                    std::string_view login_line, std::string_view request);

}  // namespace orvane::simtest
