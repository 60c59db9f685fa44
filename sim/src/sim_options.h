// Command line of the simulated server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sim {

struct Faults {
    bool refuse_login = false;
    bool close_after_login = false;
    bool invalid_json = false;
    bool empty_reply = false;
    bool slow = false;
    std::size_t large = 0;                   // pad every dataset reply to about this many bytes
    std::optional<std::string> login_reply;  // two bytes sent instead of "OK"
    // Real-time stream faults.
    bool split_chunks = false;   // write each chunk as several TLS records
    std::size_t drop_after = 0;  // close the stream abruptly after this many chunks
    std::size_t stall_ms = 0;    // send nothing for this long before the first chunk
};

struct SimOptions {
    std::string cert_file;
    std::string key_file;
    std::string listen = "127.0.0.1";
    int port = 0;
    std::string port_file;
    std::vector<std::pair<std::string, std::string>> users;  // name, password
    std::optional<std::string> userdb;
    std::string log_file;
    Faults faults;
    std::map<std::string, std::string> canned_replies;  // request line without "\n" -> file
    std::uint64_t seed = 1;
    std::size_t chunk_size = 64 * 1024;
    // Fixed dataset replies are rendered once and kept, up to this many MiB in all;
    // 0 renders every reply as it is sent.
    std::size_t reply_cache_mib = 0;
    std::size_t hosts = 0;  // per address family; 0 = the default size
    std::size_t flows = 0;  // flows in the state tables; 0 = the default size
    std::size_t stream_count =
        0;  // real-time chunks before the server ends the stream; 0 = endless
    std::size_t stream_interval_ms = 0;  // pause between real-time chunks
};

struct ParsedOptions {
    std::optional<SimOptions> options;
    std::string error;  // set when options is empty
};

ParsedOptions ParseSimOptions(std::span<const std::string> args);

extern const char* const kSimUsage;

}  // namespace orvane::sim
