// Replies to the request lines: dataset replies from the synthetic network,
// acknowledgements for switches and the blacklist kept across sessions.
#pragma once

#include "json_out.h"
#include "network.h"
#include "sim_options.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::sim {

// State that requests change and later requests show: the blacklist and the switches.
class ServerState {
  public:
    void InsertBlacklist(std::string address, std::string comment);
    void RemoveBlacklist(const std::string& address);
    std::map<std::string, std::string> Blacklist() const;
    void SetFeature(std::string_view name, bool enabled);
    bool Feature(std::string_view name) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> blacklist_;  // address -> comment
    std::map<std::string, bool, std::less<>> features_;
};

// Applies what a request line (without its "\n") changes: blacklist edits, switches.
void ApplyRequest(std::string_view request, ServerState& state);

struct ReplyContext {
    const Network& network;
    ServerState& state;
    std::size_t pad_to = 0;  // large=N: list replies grow to about this many bytes
};

// Writes the reply to one request line (without its "\n"). Unknown requests get "[]".
void WriteReply(std::string_view request, const ReplyContext& context, JsonOut& out);

// Whether the reply to a request line (without its "\n") is the same for every session of
// this server: dataset replies, which the seed and the sizes fix, except those that show
// what requests change (the blacklist and the switches).
bool ReplyIsFixed(std::string_view request);

// The reply to an ACTION request.
void WriteActionReply(std::string_view request, JsonOut& out);

}  // namespace orvane::sim
