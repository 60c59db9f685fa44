// The real-time stream: after "GET /realtimeflows\n" or "GET /realtimeall\n" and the
// mode line the server pushes one chunk at a time and waits for "ACK\n" after each.
#pragma once

#include "event_log.h"
#include "network.h"
#include "sim_options.h"
#include "tls_conn.h"

#include <string>
#include <string_view>

namespace orvane::sim {

enum class StreamKind { kJsonFlows, kText };

std::optional<StreamKind> StreamKindOf(std::string_view request_line);

// `pending`: bytes already received after the request line.
void ServeRealtime(TlsConnection& conn, StreamKind kind, std::string pending,
                   const SimOptions& options, const Network& network, EventLog& log);

// One chunk of each kind, as the server sends it (the JSON document, or a text line).
std::string RealtimeJsonChunk(const Network& network, std::uint64_t index);
std::string RealtimeTextChunk(const Network& network, std::uint64_t index);

}  // namespace orvane::sim
