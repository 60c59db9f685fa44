// A scripted stream server for the tests: real TLS on loopback, one client,
// every received byte recorded.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace livetap::testing {

struct PeerScript {
    std::string login_reply = "OK";
    // Each record goes out in one TLS write; the peer then waits for its "ACK\n",
    // so every record arrives in a read of its own.
    std::vector<std::string> records;
    enum class End {
        Drop,         // close the socket without a close notification
        CloseNotify,  // send the close notification, take one more "ACK\n", close
        AwaitEot,     // wait for the client to leave
        RawBytes,     // write bytes that are no TLS record, wait for the client to leave
    } end = End::Drop;
};

class TlsPeer {
  public:
    explicit TlsPeer(PeerScript script);
    ~TlsPeer();
    int port() const { return port_; }
    // Everything the client sent, once the peer has finished.
    std::string Received();

  private:
    void Serve();
    PeerScript script_;
    int listener_ = -1;
    int port_ = 0;
    std::string received_;
    std::thread thread_;
};

// Appearances of `needle` in `haystack`.
std::size_t Count(std::string_view haystack, std::string_view needle);

}  // namespace livetap::testing
