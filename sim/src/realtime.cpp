/*
 * Runs the server side of a live stream as a lockstep exchange: read the mode line, send one
 * chunk, read one line from the client, repeat. ServeRealtime drives the loop and picks the JSON
 * or the text builder. Both builders work from the network and the chunk index alone, so the same
 * seed and index give the same chunk. LineReader keeps input between turns, and SendChunk can cut
 * a chunk into several writes. StreamKindOf decides beforehand whether a request line starts a
 * stream at all.
 */
#include "realtime.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "json_out.h"

namespace orvane::sim {

namespace {

using namespace std::chrono_literals;

// Lines the client sends on the stream ("/SETFLOWJSON\n", "ACK\n", "/EOT\n").
class LineReader {
  public:
    LineReader(TlsConnection& conn, std::string pending)
        : conn_(conn), buffer_(std::move(pending)) {}
    // Returns the next line with its newline still attached, so callers compare against "/EOT\n".
    // Several lines received in one read stay in the buffer and come out one per call, without
    // touching the connection. When reading fails, an unfinished line is not returned.
    std::optional<std::string> Next() {
        for (;;) {
            if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf + 1);
                buffer_.erase(0, lf + 1);
                return line;
            }
            if (!conn_.ReadMore(buffer_)) {
                return std::nullopt;
            }
        }
    }

  private:
    TlsConnection& conn_;
    std::string buffer_;
};

std::string PrefixOf(const Network& network, const FlowInfo& flow, bool source) {
    const bool internal = source ? flow.src_internal : flow.dst_internal;
    const std::size_t index = source ? flow.src_host : flow.dst_host;
    if (internal) {
        const HostInfo host = network.Host(flow.ip_version, index);
        return std::string(host.network->subnet) + "/" + std::to_string(host.network->netmask);
    }
    const std::string& address = source ? flow.src : flow.dst;
    if (flow.ip_version == 4) {
        return address.substr(0, address.rfind('.')) + ".0/24";
    }
    return address.substr(0, address.find("::")) + "::/48";
}

std::string ZoneOf(const Network& network, const FlowInfo& flow, bool source) {
    const bool internal = source ? flow.src_internal : flow.dst_internal;
    if (!internal) {
        return "INTERNET";
    }
    return std::string(
        network.Host(flow.ip_version, source ? flow.src_host : flow.dst_host).network->zone);
}

bool SendChunk(TlsConnection& conn, std::string_view chunk, bool split) {
    // Below three bytes a third would be zero and the first two parts empty.
    if (!split || chunk.size() < 3) {
        return conn.Write(chunk);
    }
    // Three writes, so three TLS records: a reader must put the document back together.
    const std::size_t third = chunk.size() / 3;
    for (const auto part :
         {chunk.substr(0, third), chunk.substr(third, third), chunk.substr(2 * third)}) {
        if (!conn.Write(part)) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

std::optional<StreamKind> StreamKindOf(std::string_view request_line) {
    if (request_line == "GET /realtimeflows") {
        return StreamKind::kJsonFlows;
    }
    if (request_line == "GET /realtimeall") {
        return StreamKind::kText;
    }
    return std::nullopt;
}

std::string RealtimeJsonChunk(const Network& network, std::uint64_t index) {
    // The index may run past the number of flows; they then repeat from the first.
    const FlowInfo flow = network.Flow(index % network.flow_count());
    const HostInfo src = network.Host(flow.ip_version, flow.src_host);
    const HostInfo dst = network.Host(flow.ip_version, flow.dst_host);
    std::string chunk;
    JsonOut out([&](std::string_view bytes) {
        chunk.append(bytes);
        return true;
    });
    const bool v4 = flow.ip_version == 4;
    out.BeginObject().Key("FlowRecord").BeginObject();
    out.Text("Flow_Exporter", flow.exporter->address);
    out.Key("IP_Version").Number(flow.ip_version);
    out.Num("ID_001_byteDeltaCount", flow.bytes);
    out.Num("ID_002_packetDeltaCount", flow.packets);
    out.Key("ID_004_protocolIdentifier").Number(flow.protocol);
    // The keys of both address families are present in each record, with empty text for the family
    // the flow does not use.
    out.Text("ID_008_sourceIPv4Address", v4 ? flow.src : "");
    out.Text("ID_012_destinationIPv4Address", v4 ? flow.dst : "");
    out.Text("ID_027_sourceIPv6Address", v4 ? "" : flow.src);
    out.Text("ID_028_destinationIPv6Address", v4 ? "" : flow.dst);
    out.Key("ID_007_sourceTransportPort").Number(flow.src_port);
    out.Key("ID_011_destinationTransportPort").Number(flow.dst_port);
    out.Text("IP_Flow_Direction", kDirections[flow.direction]);
    out.Text("trafficCategory", kCategoryCapitalised[flow.category]);
    out.Text("srcZone", ZoneOf(network, flow, true));
    out.Text("dstZone", ZoneOf(network, flow, false));
    out.Text("srcPrefix", PrefixOf(network, flow, true));
    out.Text("dstPrefix", PrefixOf(network, flow, false));
    out.Text("SRC_CountryCode", src.place->country);
    // A multicast group belongs to no single place, so the destination's country and region stay
    // empty although a host was looked up for it.
    out.Text("DST_CountryCode", (flow.tags & kTagMulticast) != 0 ? "" : dst.place->country);
    out.Text("SRC_Region_Name", src.place->region_name);
    out.Text("DST_Region_Name", (flow.tags & kTagMulticast) != 0 ? "" : dst.place->region_name);
    out.Text("NPAR", flow.service->npar);
    // Adding the completed rounds sets repeats apart: with 1000 flows, index 2500 reads flow 500
    // and adds 2000 to its ID.
    out.Num("FlowID", flow.id + index / network.flow_count() * network.flow_count());
    out.EndObject().EndObject();
    out.Finish();
    return chunk;
}

std::string RealtimeTextChunk(const Network& network, std::uint64_t index) {
    const FlowInfo flow = network.Flow(index % network.flow_count());
    const std::string when = FormatServerTime(flow.last_ms / 1000);
    char line[512];
    // Indexes 9, 19, 29 and so on give a notification in place of a flow, one chunk in ten.
    if (index % 10 == 9) {
        std::snprintf(line, sizeof line,
                      "\t%s NOTIFICATION warning NBA Unusual traffic from %s\t\n", when.c_str(),
                      flow.src.c_str());
    } else {
        // npar is printed with a plain %s, so it must point at null-terminated text; category and
        // direction pass their lengths and need no terminator.
        std::snprintf(
            line, sizeof line,
            "\t%s FLOW exp=%s %s:%d -> %s:%d proto=%d npar=%s cat=%.*s dir=%.*s bytes=%llu "
            "packets=%llu\n",
            when.c_str(), flow.exporter->address.c_str(), flow.src.c_str(), flow.src_port,
            flow.dst.c_str(), flow.dst_port, flow.protocol, flow.service->npar.data(),
            static_cast<int>(kCategoryCapitalised[flow.category].size()),
            kCategoryCapitalised[flow.category].data(),
            static_cast<int>(kDirections[flow.direction].size()),
            kDirections[flow.direction].data(), static_cast<unsigned long long>(flow.bytes),
            static_cast<unsigned long long>(flow.packets));
    }
    return line;
}

void ServeRealtime(TlsConnection& conn, StreamKind kind, std::string pending,
                   const SimOptions& options, const Network& network, EventLog& log) {
    LineReader lines(conn, std::move(pending));
    conn.SetReadTimeout(std::chrono::milliseconds(60000));
    // The mode line must arrive before the first chunk goes out. Its text is logged but does not
    // change what is sent.
    const auto mode = lines.Next();
    if (!mode) {
        conn.CloseGracefully();
        return;
    }
    log.Write("stream", *mode);
    if (options.faults.stall_ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.faults.stall_ms));
    }
    for (std::uint64_t i = 0; options.stream_count == 0 || i < options.stream_count; ++i) {
        // With drop_after at 3, chunks 0, 1 and 2 are sent and answered before the cut; 0 turns
        // the fault off.
        if (options.faults.drop_after != 0 && i == options.faults.drop_after) {
            conn.Abort();
            return;
        }
        const std::string chunk = kind == StreamKind::kJsonFlows ? RealtimeJsonChunk(network, i)
                                                                 : RealtimeTextChunk(network, i);
        if (!SendChunk(conn, chunk, options.faults.split_chunks)) {
            return;
        }
        // This read is what paces the stream: the next chunk waits for the client's answer. A line
        // other than "/EOT\n" counts as the acknowledgement, whatever it says.
        const auto reply = lines.Next();
        if (!reply) {
            return;  // the client went away without "/EOT\n"
        }
        log.Write("stream", *reply);
        if (*reply == "/EOT\n") {
            conn.CloseGracefully();
            return;
        }
        if (options.stream_interval_ms != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.stream_interval_ms));
        }
    }
    // Out of chunks: take what the client still sends for a moment, then end the stream.
    conn.SetReadTimeout(std::chrono::milliseconds(2000));
    while (const auto line = lines.Next()) {
        log.Write("stream", *line);
        if (*line == "/EOT\n") {
            break;
        }
    }
    conn.CloseGracefully();
}

}  // namespace orvane::sim
