// What every session needs to know besides the request: the credentials, the
// progress callbacks, and the options of the program's profile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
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

struct SessionOptions {
    Profile profile = Profile::Plain;
    std::size_t read_size = 65536;  // bytes asked per read of the reply
    // Read and write timeout after the handshake; zero waits without limit.
    std::chrono::milliseconds timeout{0};
    bool capture_certificate = false;  // keep the server certificate of each handshake
    // PEM file with CA certificates or a pinned server certificate; empty
    // means the system trust store.
    std::string trust_anchor;
    // A reply larger than this fails with ReplyTooLarge; zero means no limit.
    // The default is the largest document the JSON parser takes.
    std::uint64_t max_reply_bytes = std::uint64_t{4} << 30;
    // Where the profile's messages are printed; nullptr drops them (the
    // status callback still receives its own).
    std::ostream* out = nullptr;

    // The settings of a profile: read size, timeout and capture as the
    // programs of that profile use them, messages on standard output.
    static SessionOptions ForProfile(Profile profile, std::string trust_anchor = {});
};

}  // namespace orvanenet
