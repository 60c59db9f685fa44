/*
 * Answers the simulator's text requests with JSON datasets drawn from a Network, and keeps the few
 * settings that requests can change. A request line is split into verb, path and argument;
 * ApplyRequest uses them to update switches and the blacklist in ServerState, while WriteReply
 * finds the path in a route table and calls one writer. Writers fetch hosts, flows and exporters
 * from the network and send them through Record into a JsonOut, mostly by way of RecordList or
 * SingleRecord. Made-up figures come from generators seeded with host, flow, exporter or network
 * values, so the order of the draws decides the output. ServerState guards its data with one
 * mutex, held for a single call at a time.
 */
#include "datasets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

namespace orvane::sim {

// ---------------------------------------------------------------------------------------
// Server state

void ServerState::InsertBlacklist(std::string address, std::string comment) {
    std::lock_guard lock(mutex_);
    // Assigning through the index replaces the comment of an address that is already listed, so an
    // address never has two entries.
    blacklist_[std::move(address)] = std::move(comment);
}

void ServerState::RemoveBlacklist(const std::string& address) {
    std::lock_guard lock(mutex_);
    blacklist_.erase(address);
}

// Returns a copy made under the lock, so the caller can walk it without holding the mutex and
// without seeing later edits.
std::map<std::string, std::string> ServerState::Blacklist() const {
    std::lock_guard lock(mutex_);
    return blacklist_;
}

void ServerState::SetFeature(std::string_view name, bool enabled) {
    std::lock_guard lock(mutex_);
    features_.insert_or_assign(std::string(name), enabled);
}

// A stored setting wins over the default. The names that start switched off are the three compared
// below; a name that is neither stored nor among them reads as on, so a misspelt feature name goes
// unnoticed here.
bool ServerState::Feature(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto found = features_.find(name);
    // Everything is on until switched off, except the scripting engine and a frozen matrix.
    return found != features_.end()
               ? found->second
               : name != "LUA" && name != "FlowMatrixFrozen" && name != "Debug";
}

namespace {

// Ties a request path to the setting it forces. The feature text is the key under which
// ServerState stores the value, so it must equal the name that readers such as ServerConf pass to
// Feature.
struct Switch {
    std::string_view path;
    std::string_view feature;
    bool enabled;
};

// Read in two places: ApplyRequest takes the new setting from the matching row, and WriteReply
// checks whether a path is listed here to decide on an acknowledgement. Paths are compared whole,
// including case.
constexpr Switch kSwitches[] = {
    {"/enableipcache", "IPCache", true},
    {"/disableipcache", "IPCache", false},
    {"/enableperfmon", "PerfMon", true},
    {"/disableperfmon", "PerfMon", false},
    {"/enablenpar", "NPAR", true},
    {"/disablenpar", "NPAR", false},
    {"/enablentplist", "NTPList", true},
    {"/disablentplist", "NTPList", false},
    {"/enablebgplist", "BGPList", true},
    {"/disablebgplist", "BGPList", false},
    {"/enablednslist", "DNSList", true},
    {"/disablednslist", "DNSList", false},
    {"/enabletorlist", "TORList", true},
    {"/disabletorlist", "TORList", false},
    {"/enablecustomnetorks", "CustomNetworks", true},
    {"/disablecustomnetorks", "CustomNetworks", false},
    {"/enabletrafficrules", "TrafficRules", true},
    {"/disabletrafficrules", "TrafficRules", false},
    {"/enabledebug", "Debug", true},
    {"/disabledebug", "Debug", false},
    {"/enablenba", "NBA", true},
    {"/disablenba", "NBA", false},
    {"/enableflowmatrix", "FlowMatrix", true},
    {"/disableflowmatrix", "FlowMatrix", false},
    {"/freezeflowmatrix", "FlowMatrixFrozen", true},
    {"/unfreezeflowmatrix", "FlowMatrixFrozen", false},
    {"/enableflowmatrixunknown", "FlowMatrixUnknown", true},
    {"/disableflowmatrixunknown", "FlowMatrixUnknown", false},
};

// Requests that only get an acknowledgement.
constexpr std::string_view kCommands[] = {
    "/rotate",           "/resetdata",
    "/clearflowmatrix",  "/reloadCustomNetworks",
    "/reloadiplists",    "/reloadDNS",
    "/reloadNTP",        "/reloadBGP",
    "/reloadHV",         "/reloadInternalNetworks",
    "/reloadVPN",        "/reloadTUN",
    "/reloadSNMP",       "/reloadBogons",
    "/reloadReputation", "/reloadVTEP",
    "/reloadscanners",   "/saveblacklist",
    "/reloadblacklist",  "/insertblacklist",
    "/removeblacklist",
};

// The members are views into the request line and are valid only while that line's storage lives.
// Whoever keeps a part for longer must copy it, as ApplyRequest does for the blacklist.
struct RequestParts {
    std::string_view verb, path, argument;
};

// Cuts at the first two spaces only, so the argument keeps its inner and trailing spaces: "GET
// /insertblacklist A # b c " gives the argument "A # b c ". A line without a space is all verb,
// with path and argument empty; a line with one space has an empty argument.
RequestParts SplitRequest(std::string_view line) {
    RequestParts parts;
    const auto space = line.find(' ');
    parts.verb = line.substr(0, space);
    if (space == std::string_view::npos) {
        return parts;
    }
    const auto rest = line.substr(space + 1);
    const auto arg = rest.find(' ');
    parts.path = rest.substr(0, arg);
    if (arg != std::string_view::npos) {
        parts.argument = rest.substr(arg + 1);
    }
    return parts;
}

}  // namespace

// The half of request handling that changes state. It writes no reply; WriteReply does that
// separately and changes nothing. Verbs other than GET and paths that match no case below leave
// the state as it was.
void ApplyRequest(std::string_view request, ServerState& state) {
    const RequestParts parts = SplitRequest(request);
    if (parts.verb != "GET") {
        return;
    }
    for (const auto& entry : kSwitches) {
        if (entry.path == parts.path) {
            state.SetFeature(entry.feature, entry.enabled);
            return;
        }
    }
    if (parts.path == "/insertblacklist") {
        // "<ip> # <comment> " — the client adds one space before the line feed.
        const auto mark = parts.argument.find(" # ");
        // Without a mark, find returns npos, so substr takes the whole argument as the address and
        // the comment stays empty.
        const auto address = parts.argument.substr(0, mark);
        std::string_view comment;
        if (mark != std::string_view::npos) {
            // Skips the three characters of the mark. From "A # b c " this leaves "b c ", and
            // dropping one trailing space gives "b c"; further spaces would be kept as part of the
            // comment.
            comment = parts.argument.substr(mark + 3);
            if (comment.ends_with(' ')) {
                comment.remove_suffix(1);
            }
        }
        // The views point into the request, so the state is given strings of its own.
        state.InsertBlacklist(std::string(address), std::string(comment));
    } else if (parts.path == "/removeblacklist") {
        state.RemoveBlacklist(std::string(parts.argument));
    }
}

namespace {

// ---------------------------------------------------------------------------------------
// Record helpers

struct Args {
    // Holds references and a view, no copies. WriteReply builds one for a single call of a writer,
    // so a writer must not keep it or hand it to something that outlives the reply.
    const ReplyContext& context;
    JsonOut& out;
    std::string_view argument;
    const Network& net() const { return context.network; }
};

// Writes the members of one record; N values go out as decimal text in some records,
// as real servers do.
struct Record {
    JsonOut& out;
    // Chosen per record by the writers, often from its position in the list. It affects N alone:
    // values sent straight through out.Key(...).Number(...) stay numbers in such a record too.
    bool numbers_as_text = false;

    // The value stands between the parts of the key in the argument list, but the key is a, b and
    // c joined: N("total", 9, "Scan", "Flows") writes the member totalScanFlows with the value 9.
    // Returns the record itself so that calls can be chained in output order.
    Record& N(std::string_view a, std::uint64_t value, std::string_view b = {},
              std::string_view c = {}) {
        out.Key(a, b, c);
        if (numbers_as_text) {
            out.NumberAsText(value);
        } else {
            out.Number(value);
        }
        return *this;
    }
    Record& T(std::string_view key, std::string_view value) {
        out.Key(key).String(value);
        return *this;
    }
    Record& T2(std::string_view a, std::string_view b, std::string_view value) {
        out.Key(a, b).String(value);
        return *this;
    }
};

std::string IndexText(std::size_t i) {
    // The largest 64-bit index has 20 digits, so the conversion always fits and ec needs no check.
    // std::to_chars adds no terminating zero, which is why the string is built from the two ends.
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, i);
    return std::string(text, end);
}

// A record list: element i is {prefix + i: record}; with `large` the records repeat
// (keys keep counting) until the reply reaches the requested size.
template <typename WriteRecord>
void RecordList(const Args& args, std::string_view prefix, std::size_t count, bool closing,
                WriteRecord&& write_record) {
    JsonOut& out = args.out;
    out.BeginArray();
    const std::size_t pad_to = args.context.pad_to;
    // The first count elements are always due; after them the loop goes on only while padding is
    // asked for and the reply is still short. The test for count != 0 keeps an empty list from
    // looping and from computing i % 0.
    for (std::size_t i = 0; i < count || (pad_to != 0 && count != 0 && out.bytes() < pad_to); ++i) {
        out.BeginObject().Key(prefix, IndexText(i));
        out.BeginObject();
        // The callback gets the record to show and the key it stands under. With three records,
        // element 4 shows record 1 again, so the call is write_record(1, 4).
        write_record(i % count, i);
        out.EndObject();
        out.EndObject();
        // Returning here leaves the array open, which does no harm as the output can take no more.
        // Without this test a long list would be rendered to its end for nobody.
        if (!out.ok()) {
            return;  // the client went away
        }
    }
    if (closing) {
        // Gives the number of distinct records, not of elements written: a list of 3 records
        // padded to 50 elements still closes with 3.
        out.BeginObject().Key("EndOfList").Number(static_cast<std::uint64_t>(count)).EndObject();
    }
    out.EndArray();
}

// A single record under a fixed key; padded with later, unread elements under `large`.
template <typename WriteRecord>
void SingleRecord(const Args& args, std::string_view key, WriteRecord&& write_record) {
    JsonOut& out = args.out;
    out.BeginArray().BeginObject().Key(key).BeginObject();
    write_record();
    out.EndObject().EndObject();
    const std::string filler(1024, 'x');
    // The size is tested before an element is added, so the reply may pass pad_to by up to one
    // padding element. Testing ok() ends the loop when the output fails, since the size might then
    // never be reached.
    while (args.context.pad_to != 0 && out.bytes() < args.context.pad_to && out.ok()) {
        out.BeginObject().Key("padding").String(filler).EndObject();
    }
    out.EndArray();
}

// Spreads values over orders of magnitude: the second draw picks how many bits of the first
// survive. With max_bits 24, a draw of 0 shifts by 63 and leaves 0 or 1, while a draw of 23 shifts
// by 40 and leaves a value below 2^24. max_bits must lie between 1 and 64 to keep the shift within
// 0 to 63.
std::uint64_t Scaled(Rng& rng, unsigned max_bits) {
    return rng.Next() >> (64 - 1 - rng.Below(max_bits));
}

// The two spellings list the categories in different orders: 2 and 3 trade places, and from 10 on
// the index drops by two. The category must be 0 to 18, as the table is read without a bounds
// check, and callers must test for -1 before using the result as an index.
int StatsIndexOf(int category) {
    // Capitalised index -> statistics spelling index, or -1 (Unclassified, P2P).
    static constexpr int kMap[19] = {-1, 0, 2,  1,  3,  4,  5,  6,  7, -1,
                                     8,  9, 10, 11, 12, 13, 14, 15, 16};
    return kMap[category];
}

// ---------------------------------------------------------------------------------------
// Records

void WriteHostGroups1To7(Record& r, const HostInfo& h, bool with_address) {
    const Place& p = *h.place;
    // Host list entries carry their address; IpInfo passes false, so the reply about a single host
    // leaves it out.
    if (with_address) {
        r.T(h.family == 4 ? "ipv4address" : "ipv6address", h.address);
    }
    char lat[32], lon[32];
    std::snprintf(lat, sizeof lat, "%.4f", p.latitude);
    std::snprintf(lon, sizeof lon, "%.4f", p.longitude);
    // An internal host shows its network's description as the organization, so h.network must be
    // set whenever h.internal is. The other place members come from h.place for internal and
    // external hosts alike.
    r.T("FQDN", h.fqdn)
        .T("organization", h.internal ? h.network->description : p.organization)
        .T("ISP_AS", p.isp_as)
        .T("CountryCode", p.country)
        .T("Region", p.region)
        .T("Region_Name", p.region_name)
        .T("City", p.city)
        .T("PostalCode", p.postal)
        .T("Areacode", p.area_code)
        .T("Latitude", lat)
        .T("Longitude", lon)
        .T("Timezone", p.timezone)
        .N("ASN", p.asn);

    // Seeding from the host's hash makes the figures repeat whenever the same host is written, and
    // the constant keeps them apart from the draws in WriteHostEntry. Adding, removing or moving a
    // draw changes the figures that follow it.
    Rng rng(h.hash ^ 0x7157);
    const std::string first = FormatServerTime(h.first_seen);
    const std::string last = FormatServerTime(h.last_seen);
    r.T("firstPacketTime", first).T("lastPacketTime", last);
    for (const auto* name : {"lastTCPPacketTime", "lastUDPPacketTime", "lastICMPPacketTime",
                             "lastIGMPPacketTime", "lastOtherPacketTime"}) {
        // A draw that fails leaves the member in place with an empty text. Otherwise the time lies
        // 0 to 599 seconds before the host's last packet, so it never passes lastPacketTime.
        r.T(name, rng.Chance(70)
                      ? FormatServerTime(h.last_seen - static_cast<std::int64_t>(rng.Below(600)))
                      : std::string());
    }

    r.N("src_hits", h.src_hits).N("src_bytes", h.src_bytes).N("src_packets", h.src_packets);
    r.N("dst_hits", h.dst_hits).N("dst_bytes", h.dst_bytes).N("dst_packets", h.dst_packets);

    // Per IP version and transport: the host's traffic split across the transports.
    const std::uint64_t bytes = h.src_bytes + h.dst_bytes;
    const std::uint64_t packets = h.src_packets + h.dst_packets;
    r.N("IPv4TrafficBytes", h.family == 4 ? bytes : 0)
        .N("IPv4TrafficPackets", h.family == 4 ? packets : 0)
        .N("IPv6TrafficBytes", h.family == 6 ? bytes : 0)
        .N("IPv6TrafficPackets", h.family == 6 ? packets : 0);
    // Each transport takes its part of what the ones before it left, and the last takes the
    // remainder, so the five add up to bytes in spite of rounding. With 10000 bytes and draws of
    // 20 and 10: TCP 7000, UDP 30 * 70 = 2100, ICMP 450, IGMP 112 and other 338.
    const std::uint64_t tcp = bytes / 100 * (50 + rng.Below(40));
    const std::uint64_t udp = (bytes - tcp) / 100 * (60 + rng.Below(30));
    const std::uint64_t icmp = (bytes - tcp - udp) / 2;
    const std::uint64_t igmp = (bytes - tcp - udp - icmp) / 4;
    const std::uint64_t other = bytes - tcp - udp - icmp - igmp;
    const std::array<std::pair<const char*, std::uint64_t>, 5> transports = {
        {{"TCP", tcp}, {"UDP", udp}, {"ICMP", icmp}, {"IGMP", igmp}, {"Other", other}}};
    for (const auto& [name, value] : transports) {
        // Packets follow the transport's share of the bytes, rounded down: 7000 of 10000 bytes and
        // 50 packets in all give 35. A host without traffic would divide by zero, hence the test.
        r.N(name, value, "TrafficBytes")
            .N(name, bytes == 0 ? 0 : packets * value / bytes, "TrafficPackets");
    }

    // Bytes per category: most go to a few categories.
    std::uint64_t left = bytes;
    // A chosen category takes between a half and a fifth of what is still left, so the shares can
    // never add up to more than bytes. From 1000, a draw of 0 takes 500, and a draw of 2 in the
    // next chosen category takes 500 / 4 = 125. What is left at the end is not reported. The same
    // share is written under two spellings of the key.
    for (int c = 0; c < 19; ++c) {
        const std::uint64_t share = rng.Chance(30) ? left / (2 + rng.Below(4)) : 0;
        left -= share;
        r.N("bytesTraffic", share, kCategoryCapitalised[c])
            .N("traffic", share, kCategoryCapitalised[c]);
    }
    for (int c = 0; c < 19; ++c) {
        r.N("count_relationship_", rng.Chance(40) ? 1 + rng.Below(200) : 0, kCategoryLower[c]);
    }
    for (const auto& flag : kTcpFlagNames) {
        r.N("tcp_", rng.Chance(60) ? rng.Below(5000) : 0, flag, "_count");
    }
}

void WriteHostEntry(Record& r, const Network& net, const HostInfo& h) {
    WriteHostGroups1To7(r, h, true);
    Rng rng(h.hash ^ 0x5e4c);
    for (int s = 0; s < 22; ++s) {
        const std::string_view service = kHostServices[s];
        // Bit s of the mask belongs to entry s of kHostServices, so the order of that table gives
        // the bits their meaning. The shift binds tighter than the &.
        const bool seen = (h.services >> s & 1u) != 0;
        // The added 1 keeps a service that was seen from reporting no packets. An unseen service
        // makes no draw at all, so the figures of later services also depend on which earlier bits
        // are set.
        const std::uint64_t packets = seen ? 1 + Scaled(rng, 24) : 0;
        // Bytes come from 60 to 1459 per packet, and hits from one per ten packets plus one: 25
        // packets give 3 hits. All three are 0 for an unseen service, and both its times are
        // empty.
        r.N(service, seen ? packets * (60 + rng.Below(1400)) : 0, "_bytes")
            .N(service, packets, "_packets")
            .N(service, seen ? 1 + packets / 10 : 0, "_hits");
        r.out.Key(service, "_firstseen")
            .String(
                seen ? FormatServerTime(h.first_seen + static_cast<std::int64_t>(rng.Below(3600)))
                     : "");
        r.out.Key(service, "_lastseen").String(seen ? FormatServerTime(h.last_seen) : "");
    }
    const bool web = (h.services & 0b11u) != 0;
    r.T("http_info", (h.services & 1u) != 0 ? "Server: nginx/1.24.0" : "")
        .T("https_info",
           (h.services & 2u) != 0 ? "CN=" + (h.fqdn.empty() ? h.address : h.fqdn) : "")
        .T("social_info", (h.services & 4u) != 0 ? "XMPP presence" : "");
    // The four locations test runs of service bits: 0 and 1 for web, 3 to 7 for data store, 9 to
    // 13 for router, and 15 upwards for mail. A mask of 0x208 has bits 3 and 9, so it fills the
    // data store and router members and leaves the other two empty. Reordering kHostServices means
    // moving these masks as well.
    r.T("webLocation", web ? (h.internal ? "internal" : "external") : "")
        .T("dataStoreIPLocation",
           (h.services & 0b11111000u) != 0 ? (h.internal ? "internal" : "external") : "")
        .T("routerIPLocation",
           (h.services & (0b11111u << 9)) != 0 ? (h.internal ? "internal" : "external") : "")
        .T("mailLocation", (h.services >> 15) != 0 ? (h.internal ? "internal" : "external") : "");
    const std::uint64_t seen_flows = h.src_hits + h.dst_hits;
    // Risky flows grow with the threat index: 1000 flows at an index of 40 give 1000 * 40 / 400 =
    // 100.
    r.N("threatIndex", h.threat_index)
        .N("previousThreatIndex", h.previous_threat_index)
        .N("seenFlows", seen_flows)
        .N("riskFlows", h.threat_index == 0 ? 0 : seen_flows * h.threat_index / 400);
    // Bit x of marks belongs to entry x of kBehaviourMarks. Source and destination counts are
    // drawn separately, so a marked host can still show 0 for one or both. An unset bit skips the
    // draws, because && stops at the first false operand.
    for (int x = 0; x < 15; ++x) {
        const bool marked = (h.marks >> x & 1u) != 0;
        r.N("was", marked && rng.Chance(70) ? 1 + rng.Below(50) : 0, kBehaviourMarks[x], "Src");
        r.N("was", marked && rng.Chance(50) ? 1 + rng.Below(50) : 0, kBehaviourMarks[x], "Dst");
    }
    (void)net;
}

void WriteTopHost(Record& r, const HostInfo& h) {
    r.T(h.family == 4 ? "ipv4address" : "ipv6address", h.address).T("FQDN", h.fqdn);
    // Goes round N, so the ASN stays a JSON number even in a record that writes its numbers as
    // text.
    r.out.Key("ASN").Number(static_cast<std::uint64_t>(h.place->asn));
    r.N("src_hits", h.src_hits).N("src_bytes", h.src_bytes).N("src_packets", h.src_packets);
    r.N("dst_hits", h.dst_hits).N("dst_bytes", h.dst_bytes).N("dst_packets", h.dst_packets);
    Rng rng(h.hash ^ 0x7e1a);
    for (const auto& name : kCategoryLower) {
        r.N("count_relationship_", rng.Chance(40) ? 1 + rng.Below(200) : 0, name);
    }
    r.N("count_relationship_backup", rng.Chance(10) ? 1 + rng.Below(20) : 0);
    r.N("count_relationship_bigdata", rng.Chance(5) ? 1 + rng.Below(20) : 0);
}

// Two fixed bytes followed by bits 8 to 39 of the hash, lowest byte first: a hash of 0x1122334455
// ends in 44:33:22:11. The same host therefore shows the same hardware address in all its flows.
std::string MacFor(std::uint64_t hash) {
    char text[24];
    std::snprintf(text, sizeof text, "00:1b:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>(hash >> 8 & 0xff), static_cast<unsigned>(hash >> 16 & 0xff),
                  static_cast<unsigned>(hash >> 24 & 0xff),
                  static_cast<unsigned>(hash >> 32 & 0xff));
    return text;
}

std::string_view ProtocolName(int protocol) {
    switch (protocol) {
        case 1:
            return "ICMP";
        case 6:
            return "TCP";
        case 17:
            return "UDP";
        case 47:
            return "GRE";
        case 58:
            return "ICMPv6";
        default:
            return "OTHER";
    }
}

void WriteFlow(Record& r, const Network& net, const FlowInfo& f) {
    Rng rng(f.hash ^ 0xf1);
    // Both ends are fetched by index and in the flow's own IP version; they supply the names and
    // hardware addresses, while the IP addresses come from the flow itself.
    const HostInfo src = net.Host(f.ip_version, f.src_host);
    const HostInfo dst = net.Host(f.ip_version, f.dst_host);
    r.N("FlowID", f.id)
        .N("netflowVersion", static_cast<std::uint64_t>(f.exporter->netflow_version));
    r.T("exporterAddress", f.exporter->address);
    // One second past the last packet, after rounding down to whole seconds: 5999 ms becomes 5 + 1
    // = 6. The key is written directly because N and T would add nothing here.
    r.out.Key("dateReceived").String(FormatServerTime(f.last_ms / 1000 + 1));
    // NetFlow v5 has a fixed record layout without templates, so the ID is 0. Otherwise it is 256,
    // 257 or 258, the same three IDs that Templates lists for an exporter.
    r.N("templateID", f.exporter->netflow_version == 5 ? 0 : 256 + f.hash % 3)
        .N("ipVersion", static_cast<std::uint64_t>(f.ip_version));
    r.T("ipProtocol", ProtocolName(f.protocol))
        .T("srcAddr", f.src)
        .N("srcPort", static_cast<std::uint64_t>(f.src_port));
    r.T("dstAddr", f.dst).N("dstPort", static_cast<std::uint64_t>(f.dst_port));
    // The draw comes last in the condition, so it is made only for IPv4 flows from inside to
    // outside. Moving it forward would shift the later draws of the other flows, such as those for
    // RULE and filename.
    const bool nat = f.ip_version == 4 && f.src_internal && !f.dst_internal && rng.Chance(50);
    r.T("natInsideSrcAddr", nat ? "198.51.100.10" : "").T("natInsideDstAddr", "");
    r.T("srcMACAddress", MacFor(src.hash)).T("dstMACAddress", MacFor(dst.hash));
    // Internal hosts fall into five VLANs by index, 10 to 50 in steps of ten: host 7 gives 10 + 2
    // * 10 = 30. External ends have VLAN 0.
    r.out.Key("srcVLAN").Number(f.src_internal ? 10 + static_cast<int>(f.src_host % 5) * 10 : 0);
    r.out.Key("dstVLAN").Number(f.dst_internal ? 10 + static_cast<int>(f.dst_host % 5) * 10 : 0);
    r.T("srcHostname", src.fqdn).T("dstHostname", (f.tags & kTagMulticast) != 0 ? "" : dst.fqdn);
    r.T("nextHop", f.ip_version == 4 ? "10.250.0.254" : "2001:db8:200::fe");
    r.T("FlowDirection", kDirections[f.direction]);
    r.T("firstPacketTime", FormatServerTime(f.first_ms / 1000))
        .T("lastPacketTime", FormatServerTime(f.last_ms / 1000));
    // Kept in milliseconds, while the two packet times above are cut to whole seconds. last_ms
    // must not be below first_ms, or the unsigned cast would give a huge duration.
    r.N("FlowDuration", static_cast<std::uint64_t>(f.last_ms - f.first_ms));
    r.N("connPackets", f.packets).N("connBytes", f.bytes).N("tcp_flags", f.tcp_flags);
    r.N("QoS", static_cast<std::uint64_t>(f.tos)).N("forwardingStatus", 64);
    // sFlow is tested first because it overrides whatever NetFlow version the exporter carries. Of
    // the rest, version 10 is IPFIX and any other is called NetFlow.
    r.T("flowType",
        f.exporter->sflow ? "sFlow" : (f.exporter->netflow_version == 10 ? "IPFIX" : "NetFlow"));
    r.T("NPAR", f.service->npar);
    r.T("RULE", rng.Chance(10) ? "Block-IRC" : "");
    // A flow can carry both tags; the Tor text then wins and the reputation is not mentioned.
    r.T("XINFO", (f.tags & kTagTor) != 0
                     ? "TOR exit node"
                     : ((f.tags & kTagReputation) != 0 ? "Bad reputation" : ""));
    r.T("NBAR", f.exporter->nbar ? f.service->npar : "");
    r.T("trafficCategory", kCategoryCapitalised[f.category]);
    const bool user = (f.tags & kTagUser) != 0;
    const bool process = (f.tags & (kTagProcess | kTagAgent)) != 0;
    r.T("username", user ? "jdoe" : "").T("processName", process ? "firefox" : "");
    r.N("processPID", process ? 4000 + f.hash % 4000 : 0).N("processParentPID", process ? 1 : 0);
    r.T("exePath", process ? "/usr/lib/firefox/firefox" : "")
        .T("commandName", process ? "firefox --new-window" : "");
    r.T("platform", process ? "Linux" : "");
    r.T("dnsQuery", (f.tags & kTagDns) != 0 ? "www.example.com" : "");
    // A destination without a name is shown by its address, so the URL always has a host part.
    r.T("httpURL", (f.tags & kTagHttp) != 0
                       ? "http://" + (dst.fqdn.empty() ? f.dst : dst.fqdn) + "/index.html"
                       : "");
    // The name contains double quotes, so the reply is valid JSON only if String escapes them.
    r.T("filename", (f.tags & kTagHttp) != 0 && rng.Chance(30) ? "setup \"final\".exe" : "");
}

void WriteExporter(Record& r, const Network& net, const Exporter& e) {
    Rng rng(e.seed);
    // The base of a million keeps the divisions below from reaching zero; packets / 10, for one,
    // is used as the bound of a draw for the TCP flags.
    const std::uint64_t packets = 1000000 + Scaled(rng, 32);
    const std::uint64_t bytes = packets * (400 + rng.Below(800));
    r.T("exporterAddress", e.address)
        .T("firstPacketTime", FormatServerTime(net.now() - 86400 * 7))
        .T("lastPacketTime", FormatServerTime(net.now() - 1));
    r.N("totBytesSeen", bytes).N("totPacketsSeen", packets);
    r.N("avgFlowSec", 50 + rng.Below(5000)).N("avgPktSec", 1000 + rng.Below(100000));
    const std::uint64_t v6 = bytes / 100 * rng.Below(30);
    r.N("IPv4TrafficBytes", bytes - v6).N("IPv4TrafficPackets", packets - packets / bytes * v6);
    r.N("IPv6TrafficBytes", v6).N("IPv6TrafficPackets", packets / bytes * v6);
    // Fixed parts of 70, 25 and 2 percent and one thousandth, with the remainder as other, so the
    // five add up to bytes. Of 100000 bytes, other gets 100000 - 70000 - 25000 - 2000 - 100 =
    // 2900.
    const std::uint64_t tcp = bytes / 100 * 70, udp = bytes / 100 * 25, icmp = bytes / 100 * 2,
                        igmp = bytes / 1000, other = bytes - tcp - udp - icmp - igmp;
    r.N("TCPTrafficBytes", tcp)
        .N("TCPTrafficPackets", packets / 100 * 70)
        .N("TCPTrafficFlows", packets / 12);
    r.N("UDPTrafficBytes", udp).N("UDPTrafficPackets", packets / 100 * 25);
    r.N("ICMPTrafficBytes", icmp).N("ICMPTrafficPackets", packets / 100 * 2);
    r.N("IGMPTrafficBytes", igmp).N("IGMPTrafficPackets", packets / 1000);
    // The 97 is the sum of the 70, 25 and 2 percent used for TCP, UDP and ICMP packets, so a
    // change to one of them must be carried over here.
    r.N("OtherTrafficBytes", other)
        .N("OtherTrafficPackets", packets - packets / 100 * 97 - packets / 1000);
    // Gives one export packet for every 30 packets seen, or 0 for a format the exporter does not
    // use. The flow counters multiply it by a number of flows per packet: with 3000000 packets, a
    // version 9 exporter has 100000 export packets and 2500000 flows.
    const auto count = [&](bool active) { return active ? packets / 30 : 0; };
    const int v = e.netflow_version;
    r.N("nf1packets", 0).N("nf1flows", 0);
    // The extra test keeps an sFlow exporter whose version is 5 out of the NetFlow v5 counters.
    r.N("nf5packets", count(v == 5 && !e.sflow)).N("nf5flows", count(v == 5 && !e.sflow) * 30);
    r.N("nf9packets", count(v == 9))
        .N("nf9flows", count(v == 9) * 25)
        .N("nf9templates", v == 9 ? 3 : 0);
    r.N("nf10packets", count(v == 10))
        .N("nf10flows", count(v == 10) * 20)
        .N("nf10templates", v == 10 ? 3 : 0);
    // An exporter without sFlow always writes the member, as 0, and makes no draw. For an sFlow
    // exporter the draw decides, so a reader must cope with the member being absent.
    if (!e.sflow || rng.Chance(50)) {  // older servers leave sf5packets out
        r.N("sf5packets", count(e.sflow));
    }
    r.N("sf5flows", count(e.sflow) * 8);
    std::uint64_t left = bytes;
    for (const auto& c : kCategoryCapitalised) {
        // Takes between a half and a seventh of what is left, so the shares never exceed bytes in
        // total. Unlike for hosts, no category is skipped by chance, and early ones tend to be
        // larger.
        const std::uint64_t share = left / (2 + rng.Below(6));
        left -= share;
        r.N("traffic", share, c);
    }
    for (const auto& flag : kTcpFlagNames) {
        r.N("tcp_", rng.Below(packets / 10), flag, "_count");
    }
    for (const auto& direction : kDirections) {
        // Drawn for each direction on its own, 0 to 29 percent of the bytes, so the directions
        // need not add up to the total. Packets assume 700 bytes each.
        const std::uint64_t share = bytes / 100 * rng.Below(30);
        r.N("counter_bytes_", share, direction).N("counter_packets_", share / 700, direction);
    }
}

struct TemplateField {
    std::string_view name;
    int code;
    std::string_view type;
    int size;
};

constexpr TemplateField kTemplateFields[] = {
    {"sourceIPv4Address", 8, "ipv4Address", 4},
    {"destinationIPv4Address", 12, "ipv4Address", 4},
    {"sourceTransportPort", 7, "unsigned16", 2},
    {"destinationTransportPort", 11, "unsigned16", 2},
    {"protocolIdentifier", 4, "unsigned8", 1},
    {"octetDeltaCount", 1, "unsigned64", 8},
    {"packetDeltaCount", 2, "unsigned64", 8},
    {"flowStartMilliseconds", 152, "dateTimeMilliseconds", 8},
    {"flowEndMilliseconds", 153, "dateTimeMilliseconds", 8},
    {"tcpControlBits", 6, "unsigned16", 2},
    {"ipClassOfService", 5, "unsigned8", 1},
    {"ingressInterface", 10, "unsigned32", 4},
    {"egressInterface", 14, "unsigned32", 4},
    {"sourceIPv6Address", 27, "ipv6Address", 16},
    {"destinationIPv6Address", 28, "ipv6Address", 16},
    {"applicationId", 95, "octetArray", 4},
    {"applicationName", 96, "string", 32},
    {"applicationDescription", 94, "string", 64},
};

struct NbarApp {
    std::string_view id, name, description;
};

constexpr NbarApp kNbarApps[] = {
    {"13:80", "http", "World Wide Web traffic"},
    {"13:443", "secure-http", "Secured HTTP traffic"},
    {"13:53", "dns", "Domain Name Server lookup"},
    {"13:22", "ssh", "Secured shell"},
    {"13:25", "smtp", "Simple Mail Transfer Protocol"},
    {"13:445", "cifs", "Common Internet File System"},
    {"13:3389", "ms-wbt-server", "Remote desktop"},
    {"13:123", "ntp", "Network Time Protocol"},
    {"13:1194", "openvpn", "OpenVPN"},
    {"13:5060", "sip", "Session Initiation Protocol"},
};

// Templates: three per NetFlow v9 / IPFIX exporter.
struct TemplateRef {
    // Points into the network's exporter list and does not own it, so a reference is good only
    // while that list stays alive and unchanged.
    const Exporter* exporter;
    int id;
};

// Exporters below version 9 are passed over. The IDs 256 to 258 are not interchangeable:
// WriteTemplate gives 257 and 258 a different make-up.
std::vector<TemplateRef> Templates(const Network& net) {
    std::vector<TemplateRef> refs;
    for (const auto& e : net.exporters()) {
        if (e.netflow_version >= 9) {
            for (int t = 0; t < 3; ++t) {
                refs.push_back({&e, 256 + t});
            }
        }
    }
    return refs;
}

void WriteTemplate(Record& r, const Network& net, const TemplateRef& t) {
    Rng rng(t.exporter->seed ^ static_cast<std::uint64_t>(t.id));
    // The template ID decides the content: 258 is the IPv6 template of any exporter, and 257 has
    // the application fields when the exporter supports NBAR. An IPv6 exporter has IPv6 addresses
    // in all three. WriteNbar names 257 as its template, so the two places must agree.
    const bool v6 = t.exporter->ip_version == 6 || t.id == 258;
    const bool nbar = t.exporter->nbar && t.id == 257;
    // Gathered before anything is written because numberOfFields precedes the fields. The pointers
    // lead into the constant table above and so stay valid.
    std::vector<const TemplateField*> fields;
    for (const auto& field : kTemplateFields) {
        // Information elements 27 and 28 are the IPv6 addresses, 8 and 12 the IPv4 ones. The test
        // below lets through one pair and never both, so a template describes flows of a single IP
        // version.
        const bool address6 = field.code == 27 || field.code == 28;
        const bool address4 = field.code == 8 || field.code == 12;
        const bool application = field.code >= 94;
        if ((address6 && !v6) || (address4 && v6) || (application && !nbar)) {
            continue;
        }
        fields.push_back(&field);
    }
    r.T("exporterAddress", t.exporter->address)
        .N("templateID", static_cast<std::uint64_t>(t.id))
        .N("netflowVersion", static_cast<std::uint64_t>(t.exporter->netflow_version))
        .N("hits", 1000 + rng.Below(100000))
        .T("lastUpdate", FormatServerTime(net.now() - static_cast<std::int64_t>(rng.Below(600))))
        .N("numberOfFields", fields.size())
        .T("HasNBARFields", nbar ? "True" : "False")
        .T("IsOptionRecord", "False");
    // The position is appended to the member names, giving fieldName0, fieldType0 and so on up to
    // numberOfFields - 1. It counts the fields kept, not rows of the table, so there are no gaps.
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string index = IndexText(k);
        const bool enterprise = fields[k]->code >= 94 && t.exporter->netflow_version == 10;
        r.out.Key("fieldName", index).String(fields[k]->name);
        r.N("fieldPEN", enterprise ? 9 : 0, index);
        r.out.Key("PENVendor", index).String(enterprise ? "ciscoSystems" : "IANA");
        r.N("fieldCode", static_cast<std::uint64_t>(fields[k]->code), index);
        r.out.Key("fieldType", index).String(fields[k]->type);
        r.N("fieldSize", static_cast<std::uint64_t>(fields[k]->size), index);
    }
}

void WriteNbar(Record& r, const Exporter& e) {
    r.T("NBAR_exporterAddress", e.address)
        .N("NBAR_TemplateID", 257)
        .N("entries", std::size(kNbarApps));
    // One flat record holds all applications, told apart by the number at the end of the key. The
    // entries member is taken from the same table, so a new row needs no other change.
    for (std::size_t k = 0; k < std::size(kNbarApps); ++k) {
        const std::string index = IndexText(k);
        r.T2("NBAR_Appl_ID_app_", index, kNbarApps[k].id);
        r.T2("NBAR_Appl_Name_app_", index, kNbarApps[k].name);
        r.T2("NBAR_Appl_Description_app_", index, kNbarApps[k].description);
    }
}

// ---------------------------------------------------------------------------------------
// Datasets

using FlowFilter = bool (*)(const FlowInfo&);

// Returns the positions of the matching flows, since RecordList must know the count before it
// starts; the flows themselves are fetched again when written. The filter is a plain function
// pointer, so lambdas passed here cannot capture. That is why TaggedFlows and StateFlows take
// their choice as template arguments.
std::vector<std::size_t> SelectFlows(const Network& net, FlowFilter keep) {
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < net.flow_count(); ++i) {
        if (keep(net.Flow(i))) {
            chosen.push_back(i);
        }
    }
    return chosen;
}

void FlowList(const Args& args, const std::vector<std::size_t>& flows) {
    const Network& net = args.net();
    RecordList(args, "Flow", flows.size(), true, [&](std::size_t i, std::size_t key) {
        // Records 3, 10, 17 and so on write their N values as text. The choice goes by key and not
        // by flow, so a flow repeated for padding can appear in the other form.
        Record r{args.out, key % 7 == 3};
        WriteFlow(r, net, net.Flow(flows[i]));
    });
}

template <std::uint32_t kTag>
void TaggedFlows(const Args& args) {
    // A flow matches if it has at least one bit of kTag, and a flow with several tags turns up in
    // several of these lists.
    FlowList(args, SelectFlows(args.net(), [](const FlowInfo& f) { return (f.tags & kTag) != 0; }));
}

template <int kVersion, int kProtocol>
void StateFlows(const Args& args) {
    FlowList(args, SelectFlows(args.net(), [](const FlowInfo& f) {
                 // A 0 stands for no restriction: StateFlows<0, 0> lists every flow, and
                 // StateFlows<4, 6> keeps TCP over IPv4.
                 return (kVersion == 0 || f.ip_version == kVersion) &&
                        (kProtocol == 0 || f.protocol == kProtocol);
             }));
}

void OtherFlows(const Args& args) {
    FlowList(args, SelectFlows(args.net(), [](const FlowInfo& f) {
                 return f.protocol != 6 && f.protocol != 17;
             }));
}

void LongLivedIcmp(const Args& args) {
    FlowList(args, SelectFlows(args.net(), [](const FlowInfo& f) {
                 // Protocol 1 is ICMP and 58 is ICMPv6; the choice is made by protocol alone.
                 return f.protocol == 1 || f.protocol == 58;
             }));
}

template <int kBy>  // 0 bytes, 1 packets, 2 duration
void TopFlows(const Args& args) {
    const Network& net = args.net();
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    keyed.reserve(net.flow_count());
    for (std::size_t i = 0; i < net.flow_count(); ++i) {
        const FlowInfo f = net.Flow(i);
        // Any kBy other than 0 or 1 ranks by duration. The cast needs last_ms to be no earlier
        // than first_ms, or the flow would jump to the top.
        const std::uint64_t key = kBy == 0   ? f.bytes
                                  : kBy == 1 ? f.packets
                                             : static_cast<std::uint64_t>(f.last_ms - f.first_ms);
        keyed.emplace_back(key, i);
    }
    const std::size_t n = std::min<std::size_t>(100, keyed.size());
    // Sorts just the first n places, which is all that gets listed. std::partial_sort does not
    // keep the order of equal elements, so ties go to the lower index to make the list the same on
    // each run.
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end(),
                      [](const auto& a, const auto& b) {
                          return a.first > b.first || (a.first == b.first && a.second < b.second);
                      });
    std::vector<std::size_t> flows;
    for (std::size_t i = 0; i < n; ++i) {
        flows.push_back(keyed[i].second);
    }
    FlowList(args, flows);
}

template <int kFamily, bool kInternalOnly>
void HostCache(const Args& args) {
    const Network& net = args.net();
    const std::size_t step = kInternalOnly ? 4 : 1;
    // Rounds up so that the last partial step counts: with 10 hosts and a step of 4 the count is
    // 13 / 4 = 3, for hosts 0, 4 and 8. The internal list relies on this numbering and does not
    // look at h.internal.
    const std::size_t count = (net.host_count() + step - 1) / step;
    const std::string_view prefix = kFamily == 4 ? "IPCache4_entry_" : "IPCache6_entry_";
    RecordList(args, prefix, count, true, [&](std::size_t i, std::size_t key) {
        // Records 5, 16, 27 and so on write their N values as text. Hosts are fetched one at a
        // time as they are written, so a large cache is never held in memory as a whole.
        Record r{args.out, key % 11 == 5};
        WriteHostEntry(r, net, net.Host(kFamily, i * step));
    });
}

// Top 100 hosts by one counter; `kBy` 0..5 = src hits/bytes/packets, dst hits/bytes/packets,
// 6 = relations (all relationship counts).
template <int kFamily, int kBy>
void TopHosts(const Args& args) {
    const Network& net = args.net();
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    for (std::size_t i = 0; i < net.host_count(); ++i) {
        const HostInfo h = net.Host(kFamily, i);
        // The order of the values is what kBy refers to, 0 to 6. The last, used by the relations
        // routes, is the sum of the source and destination hits.
        const std::uint64_t values[] = {
            h.src_hits,  h.src_bytes,   h.src_packets,          h.dst_hits,
            h.dst_bytes, h.dst_packets, h.src_hits + h.dst_hits};
        keyed.emplace_back(values[kBy], i);
    }
    const std::size_t n = std::min<std::size_t>(100, keyed.size());
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end(),
                      [](const auto& a, const auto& b) {
                          return a.first > b.first || (a.first == b.first && a.second < b.second);
                      });
    // Lower case, unlike the IPCache4_entry_ keys of HostCache, although both list hosts.
    const std::string_view prefix = kFamily == 4 ? "ipcache4_entry_" : "ipcache6_entry_";
    RecordList(args, prefix, n, true, [&](std::size_t i, std::size_t) {
        Record r{args.out};
        WriteTopHost(r, net.Host(kFamily, keyed[i].second));
    });
}

// Host lists: hosts with a behaviour mark; `kMark` indexes kBehaviourMarks, -1 picks
// by a service bit instead (unknown DNS/NTP/BGP/VTEP/SDN servers).
template <int kMark, int kSalt, bool kDetailed>
void HostList(const Args& args) {
    const Network& net = args.net();
    std::vector<HostInfo> hosts;
    for (const int family : {4, 6}) {
        // The limit of 500 is shared by both families and IPv4 goes first, so 500 matches there
        // leave no room for IPv6 hosts.
        for (std::size_t i = 0; i < net.host_count() && hosts.size() < 500; ++i) {
            HostInfo h = net.Host(family, i);
            // A mark index of 0 or more tests that bit of the host. With -1 the hash mixed with
            // kSalt decides, picking the values 0 to 5 out of 0 to 99; the same host is thus
            // picked on each request, and different salts give different lists. The shift is not
            // evaluated for -1.
            const bool wanted =
                kMark >= 0 ? (h.marks >> kMark & 1u) != 0 : Mix(h.hash, kSalt) % 100 < 6;
            if (wanted) {
                hosts.push_back(std::move(h));
            }
        }
    }
    RecordList(args, "Host", hosts.size(), false, [&](std::size_t i, std::size_t key) {
        const HostInfo& h = hosts[i];
        Rng rng(h.hash ^ static_cast<std::uint64_t>(kSalt));
        Record r{args.out, key % 5 == 2};
        r.T("ipAddress", h.address).N("ipVersion", static_cast<std::uint64_t>(h.family));
        r.N("hits", h.src_hits).N("bytes", h.src_bytes).N("packets", h.src_packets);
        // The short form ends after the three counters; the extra members go to the routes
        // instantiated with kDetailed true, such as the one for scanners.
        if (kDetailed) {
            r.N("count_tcp", rng.Below(5000))
                .N("count_udp", rng.Below(2000))
                .N("count_icmp", rng.Below(500));
            r.N("count_syns", rng.Below(5000))
                .N("count_fin", rng.Below(300))
                .N("count_null", rng.Below(50));
            r.N("count_ack", rng.Below(800)).N("count_xmas", rng.Below(20));
            r.T("lastPacketTime", FormatServerTime(h.last_seen));
        }
    });
}

void ServerInfo(const Args& args) {
    const Network& net = args.net();
    SingleRecord(args, "OrvaneInfo", [&] {
        Record r{args.out};
        const std::size_t hosts = net.host_count();
        r.T("OpSys", "Linux 6.1.0-18-amd64 x86_64")
            .T("Hardware", "Intel(R) Xeon(R) Silver 4314 CPU @ 2.40GHz")
            .T("Threading", "pthreads")
            .T("Cores", "16")
            .T("Release", "Orvane server 4.2.1 (simulated)")
            .T("DataFrom", FormatServerTime(net.now() - 86400 * 7))
            .T("FlowsPerSecond", "1234.5")
            .T("PacketsPerSecond", "98765.4")
            .T("TotalReceivedFlows", std::to_string(net.flow_count() * 1000));
        r.N("hostIPv4CacheLimit", 1000000)
            .N("hostIPv4CacheCurrent", hosts)
            .N("hostIPv4Seen", hosts * 3);
        r.N("hostIPv6CacheLimit", 500000)
            .N("hostIPv6CacheCurrent", hosts)
            .N("hostIPv6Seen", hosts * 2);
        // Six relations per host are assumed here and again in relations_memory below, so the two
        // figures have to change together.
        r.N("relationCount", hosts * 6);
        args.out.Key("activeThreads").Number(14);
        args.out.Key("requestedThreads").String("16");
        // The memory figures are made up from the host count: 1000 hosts give 2048000 bytes for
        // either address cache and 1000 * 6 * 96 = 576000 for the relations. The shifted constants
        // do not depend on the hosts.
        const std::uint64_t per_host = 2048;
        r.N("ip4cache_memory", hosts * per_host)
            .N("ip6cache_memory", hosts * per_host)
            .N("index_memory", hosts * 128)
            .N("relations_memory", hosts * 6 * 96)
            .N("geoinfo_memory", 48u << 20)
            .N("behaviour_memory", hosts * 64)
            .N("mailinfo_memory", 1u << 20)
            .N("routerinfo_memory", 1u << 19)
            .N("storageinfo_memory", 1u << 19)
            .N("webinfo_memory", 3u << 20);
    });
}

void ServerConf(const Args& args) {
    const ServerState& state = args.context.state;
    // Reads the switch when the reply is written, so this reply changes with /enable and /disable
    // requests. Each call locks on its own, so a switch thrown midway may show in the later
    // members only.
    auto text = [&](std::string_view feature) {
        return state.Feature(feature) ? "Enabled" : "Disabled";
    };
    SingleRecord(args, "ServerConfig0", [&] {
        Record r{args.out};
        r.T("Version", "4.2.1")
            .T("Build", "20261201-sim")
            .T("daemonStarted", FormatServerTime(args.net().now() - 86400 * 7));
        r.T("IPCacheValid", "Yes");
        // One switch drives both members: BGPList, DNSList and NTPList each stand for their IPv4
        // and IPv6 lists.
        r.T("BGP4ListEnabled", text("BGPList")).T("BGP6ListEnabled", text("BGPList"));
        r.T("DNS4ListEnabled", text("DNSList")).T("DNS6ListEnabled", text("DNSList"));
        r.T("NTP4ListEnabled", text("NTPList")).T("NTP6ListEnabled", text("NTPList"));
        r.T("NPAREnabled", text("NPAR")).T("CustomNetworksEnabled", text("CustomNetworks"));
        r.T("TrafficRulesEnabled", text("TrafficRules")).T("IPCacheEnabled", text("IPCache"));
        r.T("TORListEnabled", text("TORList")).T("GeoIPEnabled", "Enabled");
        r.T("LUAEnabled", text("LUA")).T("RelationshipEnabled", "Enabled");
    });
}

void FlowStats(const Args& args) {
    const Network& net = args.net();
    // Totals add up: every figure is a sum over the same flows.
    std::uint64_t flows[3] = {}, bytes[3] = {}, packets[3] = {};  // all, v4, v6
    // A flow counts for a kind if it has a bit of the mask. Rows with a mask of 0 can never match
    // that way; they are recognised by the name of the row and the flow's service instead, so
    // renaming them breaks the tests below.
    static constexpr std::pair<std::string_view, std::uint32_t> kKinds[] = {
        {"Risky", kTagRisky},
        {"Scan", kTagScan},
        {"Flood", kTagFlood},
        {"Bogon", kTagBogon},
        {"BadIP", kTagReputation},
        {"Unclassified", kTagUnclassified},
        {"P2P", kTagP2P},
        {"TOR", kTagTor},
        {"IRC", 0},
        {"UnallowedVPN", kTagVpn},
        {"UnallowedTUN", kTagTunnel},
        {"UnallowedSNMP", 0}};
    // The first dimension must match the number of rows in kKinds. In the second, 0 is flows, 1 is
    // bytes and 2 is packets.
    std::uint64_t kind_totals[12][3] = {};
    std::uint64_t category_totals[19][3] = {};
    for (std::size_t i = 0; i < net.flow_count(); ++i) {
        const FlowInfo f = net.Flow(i);
        const int family = f.ip_version == 4 ? 1 : 2;
        // Adds the flow once to the grand total and once to its own IP version, so totalFlows
        // equals totalFlowsIPv4 plus totalFlowsIPv6, and likewise for bytes and packets.
        for (const int slot : {0, family}) {
            ++flows[slot];
            bytes[slot] += f.bytes;
            packets[slot] += f.packets;
        }
        // There is no break: a flow that is both risky and a scan counts under both, so the kinds
        // can add up to more than totalFlows.
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            const bool irc = kKinds[k].first == "IRC" && f.service->npar == "IRC";
            const bool snmp =
                kKinds[k].first == "UnallowedSNMP" && f.service->npar == "SNMP" && !f.src_internal;
            if ((kKinds[k].second & f.tags) != 0 || irc || snmp) {
                ++kind_totals[k][0];
                kind_totals[k][1] += f.bytes;
                kind_totals[k][2] += f.packets;
            }
        }
        // Categories 0 and 9 have no place in this table and are skipped; without the test they
        // would write to index -1.
        if (const int g = StatsIndexOf(f.category); g >= 0) {
            ++category_totals[g][0];
            category_totals[g][1] += f.bytes;
            category_totals[g][2] += f.packets;
        }
    }
    SingleRecord(args, "FlowStats", [&] {
        Record r{args.out};
        r.T("DataFrom", FormatServerTime(net.now() - 86400 * 7));
        r.N("totalFlows", flows[0]).N("duplicatedFlows", flows[0] / 50);
        r.N("totalFlowsIPv4", flows[1]).N("totalFlowsIPv6", flows[2]);
        r.N("totalBytes", bytes[0]).N("totalBytes4", bytes[1]).N("totalBytes6", bytes[2]);
        r.N("totalPackets", packets[0])
            .N("totalPackets4", packets[1])
            .N("totalPackets6", packets[2]);
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            r.N("total", kind_totals[k][0], kKinds[k].first, "Flows");
            r.N("total", kind_totals[k][1], kKinds[k].first, "Bytes");
            r.N("total", kind_totals[k][2], kKinds[k].first, "Packets");
        }
        // The category members use the stats spelling and the index from StatsIndexOf. That map
        // ends at 16, so slots 17 and 18 are written with zeros.
        for (int g = 0; g < 19; ++g) {
            r.N("totalFlows", category_totals[g][0], kCategoryStats[g]);
            r.N("totalBytes", category_totals[g][1], kCategoryStats[g]);
            r.N("totalPackets", category_totals[g][2], kCategoryStats[g]);
        }
    });
}

void IpInfo(const Args& args) {
    // The argument is handed on as it came, and the host is looked up once, before any output is
    // written.
    const HostInfo h = args.net().HostFor(args.argument);
    SingleRecord(args, "IPCache_single_entry", [&] {
        Record r{args.out};
        WriteHostGroups1To7(r, h, false);
    });
}

void SingleExporter(const Args& args) {
    const auto& exporters = args.net().exporters();
    // Compares the address as text, so another spelling of the same IPv6 address is not found.
    const auto found = std::find_if(exporters.begin(), exporters.end(),
                                    [&](const Exporter& e) { return e.address == args.argument; });
    // An unknown or empty address gets an empty array and no error. This path bypasses
    // SingleRecord, so it is not padded either.
    if (found == exporters.end()) {
        args.out.BeginArray().EndArray();
        return;
    }
    SingleRecord(args, "FlowExporter_single_entry", [&] {
        Record r{args.out};
        WriteExporter(r, args.net(), *found);
    });
}

template <int kFamily>
void Exporters(const Args& args) {
    std::vector<const Exporter*> chosen;
    for (const auto& e : args.net().exporters()) {
        // Selects by the IP version of the exporter's own address, whatever version of traffic it
        // reports. The pointers lead into the network's list, which outlives this call.
        if (e.ip_version == kFamily) {
            chosen.push_back(&e);
        }
    }
    RecordList(args, "exporter", chosen.size(), true, [&](std::size_t i, std::size_t key) {
        Record r{args.out, key % 2 == 1};
        WriteExporter(r, args.net(), *chosen[i]);
    });
}

void NetflowTemplates(const Args& args) {
    const auto templates = Templates(args.net());
    RecordList(args, "netflowTemplate", templates.size(), false, [&](std::size_t i, std::size_t) {
        Record r{args.out};
        WriteTemplate(r, args.net(), templates[i]);
    });
}

void NbarTemplates(const Args& args) {
    std::vector<const Exporter*> chosen;
    for (const auto& e : args.net().exporters()) {
        if (e.nbar) {
            chosen.push_back(&e);
        }
    }
    RecordList(args, "NBAR_NetflowTemplate", chosen.size(), false, [&](std::size_t i, std::size_t) {
        Record r{args.out};
        WriteNbar(r, *chosen[i]);
    });
}

struct ServiceTotals {
    // Points to a row of the Services() table, which must outlive the totals. It also stands for
    // any later row with the same protocol and port.
    const Service* service;
    std::uint64_t hits = 0, bytes = 0, packets = 0;
};

// Per service (protocol, port) totals over all flows, largest first.
std::vector<ServiceTotals> ServiceStats(const Network& net, int protocol_filter) {
    std::vector<ServiceTotals> totals;
    for (const auto& service : Services()) {
        // Keeps the first row for a protocol and port. Services that share both are counted
        // together and appear under the first one's description and category.
        if (std::none_of(totals.begin(), totals.end(), [&](const ServiceTotals& t) {
                return t.service->protocol == service.protocol && t.service->port == service.port;
            })) {
            totals.push_back({&service});
        }
    }
    for (std::size_t i = 0; i < net.flow_count(); ++i) {
        const FlowInfo f = net.Flow(i);
        for (auto& t : totals) {
            // Compares protocol and port, not the pointers, so flows of a service that was merged
            // above still find their total.
            if (t.service->protocol == f.service->protocol && t.service->port == f.service->port) {
                ++t.hits;
                t.bytes += f.bytes;
                t.packets += f.packets;
            }
        }
    }
    // A filter of -1 keeps everything except TCP and UDP; any other value keeps that protocol
    // alone. Services without flows stay in with zeros.
    std::erase_if(totals, [&](const ServiceTotals& t) {
        return protocol_filter == -1 ? (t.service->protocol == 6 || t.service->protocol == 17)
                                     : t.service->protocol != protocol_filter;
    });
    // Services with equal bytes keep their order from the Services() table, which makes the list
    // repeatable, above all among those with no traffic.
    std::stable_sort(
        totals.begin(), totals.end(),
        [](const ServiceTotals& a, const ServiceTotals& b) { return a.bytes > b.bytes; });
    return totals;
}

// Three groups of 100 at fixed positions; empty slots are filled with idle entries so
// the positions hold, then one closing element.
template <int kBy>
void ProtocolStats(const Args& args) {
    const Network& net = args.net();
    JsonOut& out = args.out;
    out.BeginArray();
    const std::pair<std::string_view, int> groups[] = {
        {"tcpStat", 6}, {"udpStat", 17}, {"othStat", -1}};
    for (const auto& [prefix, protocol] : groups) {
        const auto totals = ServiceStats(net, protocol);
        // Always writes 100 entries: further services are dropped and missing ones made up, so
        // tcpStat0 is at position 0, udpStat0 at 100 and othStat0 at 200. RecordList is not used
        // here, so the reply is not padded.
        for (std::size_t i = 0; i < 100; ++i) {
            out.BeginObject().Key(prefix, IndexText(i)).BeginObject();
            Record r{out};
            if (i < totals.size()) {
                const auto& t = totals[i];
                r.N("protocol", static_cast<std::uint64_t>(t.service->protocol))
                    .N("port", static_cast<std::uint64_t>(t.service->port))
                    .T("description", t.service->description)
                    .N("hits", t.hits)
                    .N("bytes", t.bytes)
                    .N("packets", t.packets);
                // The third group has no trafficCategory, in its real entries as well as in its
                // idle ones.
                if (protocol != -1) {
                    r.T("trafficCategory", kCategoryCapitalised[t.service->category]);
                }
            } else {
                // The third group covers many protocols, so its idle entries use 0, since -1
                // cannot be written as an unsigned number.
                const int proto = protocol == -1 ? 0 : protocol;
                r.N("protocol", static_cast<std::uint64_t>(proto))
                    .N("port", 0)
                    .T("description", "")
                    .N("hits", 0)
                    .N("bytes", 0)
                    .N("packets", 0);
                if (protocol != -1) {
                    r.T("trafficCategory", "Unclassified");
                }
            }
            out.EndObject().EndObject();
        }
    }
    // Counts the three groups of 100 and includes the idle entries. A change to the size of a
    // group must be made here too.
    out.BeginObject().Key("EndOfList").Number(300).EndObject();
    out.EndArray();
    (void)kBy;
}

template <int kProtocol>
void NparTable(const Args& args) {
    const auto totals = ServiceStats(args.net(), kProtocol);
    RecordList(args, kProtocol == 6 ? "tcpNPAR" : "udpNPAR", totals.size(), true,
               [&](std::size_t i, std::size_t key) {
                   const auto& t = totals[i];
                   Record r{args.out, key % 4 == 3};
                   // The description holds the service's npar name; the longer description appears
                   // in ProtocolStats.
                   r.T("protocol", kProtocol == 6 ? "TCP" : "UDP")
                       .N("port", static_cast<std::uint64_t>(t.service->port))
                       .T("description", t.service->npar)
                       .N("hits", t.hits)
                       .N("bytes", t.bytes)
                       .N("packets", t.packets)
                       .T("trafficCategory", kCategoryCapitalised[t.service->category]);
               });
}

void KnownNetworks(const Args& args) {
    const auto networks = InternalNetworks();
    RecordList(args, "Network", networks.size(), false, [&](std::size_t i, std::size_t) {
        const auto& n = networks[i];
        // Seeded from the network's seed, a constant for this table and the row, so a row has the
        // same figures on every request and when repeated for padding.
        Rng rng(Mix(args.net().seed(), 0x4e7, i));
        Record r{args.out};
        r.T("name", n.name).T("subnet", n.subnet).T("description", n.description).T("zone", n.zone);
        r.N("netmask", static_cast<std::uint64_t>(n.netmask))
            .N("ipVersion", static_cast<std::uint64_t>(n.ip_version));
        const std::uint64_t packets = Scaled(rng, 34);
        // Hits and bytes follow from the packets, at 20 packets a hit and 700 bytes a packet: 1000
        // packets give 50 hits and 700000 bytes.
        r.N("hits", packets / 20).N("bytes", packets * 700).N("packets", packets);
    });
}

struct CustomNet {
    std::string_view name, subnet, description, category, npar, as;
    int netmask, ip_version;
};

constexpr CustomNet kCustomNetworks[] = {
    {"Office365", "52.96.0.0", "Microsoft 365 services", "WEB", "O365", "AS8075", 14, 4},
    {"Backup-Provider", "185.12.64.0", "Offsite backup", "DataStorage", "BACKUP", "AS64510", 22, 4},
    {"Trading-Partner", "203.0.113.0", "Stock exchange gateway", "Trading", "FIX", "AS64511", 24,
     4},
    {"CDN6", "2606:4700::", "Content delivery (IPv6)", "WEB", "", "AS13335", 32, 6},
};

void CustomNetworks(const Args& args) {
    RecordList(args, "CustomNetwork", std::size(kCustomNetworks), false,
               [&](std::size_t i, std::size_t) {
                   const auto& n = kCustomNetworks[i];
                   Rng rng(Mix(args.net().seed(), 0xc57, i));
                   Record r{args.out};
                   // use_as_npar only tells whether the row has an npar text; the text itself is
                   // not written.
                   r.T("name", n.name)
                       .T("subnet", n.subnet)
                       .T("description", n.description)
                       .T("trafficCategory", n.category)
                       .T("use_as_npar", n.npar.empty() ? "no" : "yes")
                       .T("as", n.as);
                   r.N("netmask", static_cast<std::uint64_t>(n.netmask))
                       .N("ipVersion", static_cast<std::uint64_t>(n.ip_version));
                   const std::uint64_t packets = Scaled(rng, 30);
                   r.N("hits", packets / 15).N("bytes", packets * 900).N("packets", packets);
               });
}

// Everything is text, ports and masks included, because a port or exporter may be "any". The
// members all have the same type, so the compiler will not notice two swapped values in a row;
// their order must follow this declaration.
struct Rule {
    std::string_view name, description, exporter, ip_version, protocol, src, src_mask, src_port,
        dst, dst_mask, dst_port, action, classification;
};

constexpr Rule kRules[] = {
    {"Block-IRC", "Drop IRC from anywhere", "any", "4", "TCP", "0.0.0.0", "0", "any", "0.0.0.0",
     "0", "6667", "block", "Unwanted"},
    {"Mark-Backup", "Offsite backup traffic", "10.250.0.1", "4", "TCP", "10.2.0.0", "16", "any",
     "185.12.64.0", "22", "873", "mark", "DataStorage"},
    {"Guest-Isolation", "Guests must not reach servers", "any", "4", "any", "172.20.0.0", "16",
     "any", "10.2.0.0", "16", "any", "alert", "Unwanted"},
    {"SNMP-Mgmt-Only", "SNMP from management only", "any", "6", "UDP", "::", "0", "any",
     "2001:db8:200::", "48", "161", "alert", "Management"},
};

void TrafficRules(const Args& args) {
    RecordList(args, "Rule", std::size(kRules), false, [&](std::size_t i, std::size_t) {
        const auto& rule = kRules[i];
        // Uses a constant of its own in the seed, so the counters do not follow those of the other
        // tables for the same row number.
        Rng rng(Mix(args.net().seed(), 0x5e1e, i));
        Record r{args.out};
        r.T("name", rule.name)
            .T("description", rule.description)
            .T("exporter", rule.exporter)
            .T("ipVersion", rule.ip_version)
            .T("ipProtocol", rule.protocol)
            .T("srcAddr", rule.src)
            .T("srcMask", rule.src_mask)
            .T("srcPort", rule.src_port)
            .T("dstAddr", rule.dst)
            .T("dstMask", rule.dst_mask)
            .T("dstPort", rule.dst_port)
            .T("maxpacketsize", "0")
            .T("action", rule.action)
            .T("classification", rule.classification)
            .T("storeMatching", i % 2 == 0 ? "yes" : "no")
            .T("addToNST", "no")
            .T("nparMATCH", "")
            .T("xinfoMATCH", "")
            .T("negateRule", "no");
        const std::uint64_t packets = Scaled(rng, 24);
        r.N("hits", packets / 10).N("bytes", packets * 300).N("packets", packets);
    });
}

void FlowMatrix(const Args& args) {
    const Network& net = args.net();
    // One entry per (source network, destination network, service) seen in the flows.
    struct Entry {
        const InternalNetwork* src;
        const InternalNetwork* dst;
        // Points into the flows vector below and lends the entry its protocol, port, direction,
        // service and category.
        const FlowInfo* sample;
        std::uint64_t hits = 0, bytes = 0, packets = 0;
        std::int64_t first = 0, last = 0;
    };
    std::vector<FlowInfo> flows;
    std::vector<Entry> entries;
    // All flows are stored before an entry is made, because the entries keep pointers to them;
    // growing the vector later could move the flows and leave those pointers dangling.
    flows.reserve(net.flow_count());
    for (std::size_t i = 0; i < net.flow_count(); ++i) {
        flows.push_back(net.Flow(i));
    }
    for (const auto& f : flows) {
        // Only traffic between two internal hosts has a network at both ends, which the entry
        // needs for its zones and subnets.
        if (!f.src_internal || !f.dst_internal) {
            continue;
        }
        const auto* src = net.Host(f.ip_version, f.src_host).network;
        const auto* dst = net.Host(f.ip_version, f.dst_host).network;
        // Networks and services are compared by pointer, so two hosts share an entry only if they
        // refer to the same network object. The direction matters: A to B and B to A are separate
        // entries.
        auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.src == src && e.dst == dst && e.sample->service == f.service;
        });
        if (found == entries.end()) {
            // The counters start at 0 because the lines below add this flow as they do later ones.
            // Two flows of 100 and 250 bytes thus end with 2 hits and 350 bytes.
            entries.push_back({src, dst, &f, 0, 0, 0, f.first_ms, f.last_ms});
            // Adding an entry may move the vector's storage, so the old iterator cannot be used
            // and is set to the new last element.
            found = entries.end() - 1;
        }
        ++found->hits;
        found->bytes += f.bytes;
        found->packets += f.packets;
        found->first = std::min(found->first, f.first_ms);
        found->last = std::max(found->last, f.last_ms);
    }
    RecordList(args, "FlowMatrixEntry", entries.size(), false, [&](std::size_t i, std::size_t key) {
        const Entry& e = entries[i];
        const FlowInfo& f = *e.sample;
        Record r{args.out, key % 6 == 1};
        r.T("srcZone", e.src->zone).T("srcSubnet", e.src->subnet).T("srcDescr", e.src->description);
        r.T("dstZone", e.dst->zone).T("dstSubnet", e.dst->subnet).T("dstDescr", e.dst->description);
        r.N("srcNetmask", static_cast<std::uint64_t>(e.src->netmask))
            .N("dstNetmask", static_cast<std::uint64_t>(e.dst->netmask));
        r.T("ipProtocol", ProtocolName(f.protocol))
            .N("dstPort", static_cast<std::uint64_t>(f.dst_port));
        r.T("FlowDirection", kDirections[f.direction]).T("NPAR", f.service->npar);
        // Ties in with the Guest-Isolation rule in kRules: the same condition sets the rule name,
        // action, risk level, risk type and classification, so these members always agree with
        // each other.
        const bool ruled = e.dst->zone == "DC" && e.src->zone == "GUEST";
        r.T("RULE", ruled ? "Guest-Isolation" : "");
        r.N("hits", e.hits).N("bytes", e.bytes).N("packets", e.packets);
        r.T("FirstSeen", FormatServerTime(e.first / 1000))
            .T("LastSeen", FormatServerTime(e.last / 1000));
        r.N("action", ruled ? 2 : 0);
        r.T("trafficCategory", kCategoryCapitalised[f.category]);
        r.T("risklevel", ruled ? "high" : (f.category == 16 ? "medium" : "low"));
        r.T("risktype", ruled ? "policy" : "");
        r.T("classification", ruled ? "Unwanted" : "Allowed");
    });
}

void Notifications(const Args& args) {
    const Network& net = args.net();
    static constexpr std::string_view kMessages[][3] = {
        {"warning", "NBA", "Port scan detected from %s"},
        {"critical", "Flood", "SYN flood towards %s"},
        {"info", "Exporter", "New template received from %s"},
        {"warning", "Reputation", "Traffic with bad reputation address %s"},
        {"error", "Exporter", "Exporter %s silent for 300 seconds"},
        {"info", "IPCache", "Host %s first seen"},
    };
    const std::size_t count = 40;
    RecordList(args, "Event_", count, false, [&](std::size_t i, std::size_t) {
        Rng rng(Mix(net.seed(), 0xe7e, i));
        const auto& m = kMessages[rng.Below(std::size(kMessages))];
        // The host is drawn for all messages, though those from an exporter do not show it. The
        // network must have at least one host.
        const HostInfo h = net.Host(4, rng.Below(net.host_count()));
        std::string message(m[2]);
        // Every template text must contain %s: find would otherwise return npos and replace would
        // throw. The first four exporters take turns, so the network needs at least that many.
        message.replace(message.find("%s"), 2,
                        m[1] == "Exporter" ? net.exporters()[i % 4].address : h.address);
        // IDs run from 5000 to 5039. They follow the event and not the key, so events repeated for
        // padding keep their ID.
        args.out.Key("EventID").Number(static_cast<std::uint64_t>(5000 + i));
        // Oldest first, 97 seconds apart: event 0 lies 40 * 97 = 3880 seconds back and event 39
        // lies 97 seconds back.
        args.out.Key("timestamp")
            .String(FormatServerTime(net.now() - static_cast<std::int64_t>((count - i) * 97)));
        args.out.Key("level").String(m[0]);
        args.out.Key("source").String(m[1]);
        args.out.Key("trafficCategory").String(kCategoryCapitalised[rng.Below(19)]);
        args.out.Key("message").String(message);
    });
}

// Headed list: {"snapshot_data": {...}}, then "item_" + k, then a closing element.
template <std::int64_t kStep, std::size_t kSamples, bool kRelative>
void History(const Args& args) {
    const Network& net = args.net();
    JsonOut& out = args.out;
    out.BeginArray();
    out.BeginObject().Key("snapshot_data").BeginObject();
    out.Key("dateTime").String(FormatServerTime(net.now()));
    out.Key("samples").Number(static_cast<std::uint64_t>(kSamples));
    out.EndObject().EndObject();
    for (std::size_t k = 0; k < kSamples; ++k) {
        Rng rng(Mix(net.seed(), 0x415, k));
        // Counts back from the present, so the last sample falls on now. With 288 samples of 300
        // seconds, the first lies 287 * 300 = 86100 seconds earlier.
        const std::int64_t at = net.now() - kStep * static_cast<std::int64_t>(kSamples - 1 - k);
        // A daily rhythm: busy in office hours.
        const std::int64_t hour = at / 3600 % 24;
        // From 8 through 18 o'clock the load is 1000 to 1199, otherwise 300 to 499. The hour is
        // taken from the Unix time and so is in UTC.
        const std::uint64_t load = 200 + (hour >= 8 && hour <= 18 ? 800 : 100) + rng.Below(200);
        const std::uint64_t scale = kRelative ? 1 : 300;
        out.BeginObject().Key("item_", IndexText(k)).BeginObject();
        Record r{out, k % 9 == 4};
        r.T("timestamp", FormatServerTime(at));
        // The draw takes off at most a tenth of the hosts, so the IPv4 count cannot drop below
        // zero. The added 1 keeps the bound above 0 for networks of fewer than ten hosts.
        r.N("fps", load)
            .N("ipv4_count", net.host_count() - rng.Below(net.host_count() / 10 + 1))
            .N("ipv6_count", net.host_count() / 2 + rng.Below(net.host_count() / 10 + 1))
            .N("rel_count", net.host_count() * 5 + rng.Below(100));
        for (const auto& c : kHistoryCategories) {
            // Multiplies before dividing so that small loads are not rounded away: a load of 1000,
            // a scale of 1 and a draw of 7 give 70 flows. Bytes and packets are multiples of the
            // flows, and so are 0 when there are none.
            const std::uint64_t flows = load * scale * rng.Below(20) / 100;
            r.N("flows_", flows, c)
                .N("bytes_", flows * (500 + rng.Below(5000)), c)
                .N("packets_", flows * (3 + rng.Below(20)), c);
        }
        for (const auto& kind : kHistoryThreats) {
            const std::uint64_t flows = rng.Chance(40) ? load * scale * rng.Below(5) / 100 : 0;
            r.N(kind, flows, "flows")
                .N(kind, flows * (300 + rng.Below(3000)), "bytes")
                .N(kind, flows * (2 + rng.Below(10)), "packets");
        }
        out.EndObject().EndObject();
        // This list is written without RecordList and needs its own check for a failed output.
        if (!out.ok()) {
            return;
        }
    }
    out.BeginObject().Key("EndOfList").Number(static_cast<std::uint64_t>(kSamples)).EndObject();
    out.EndArray();
}

// Headed list: a header element, then "Relationship_" + i up to the last element.
void Relations(const Args& args) {
    const Network& net = args.net();
    const HostInfo h = net.HostFor(args.argument);
    Rng rng(h.hash ^ 0x4e1);
    // Hosts 6, 13, 20 and so on have no relations and get the header alone, with a count of 0.
    // Others have 3 to 14, a fixed number for each host because the generator is seeded from its
    // hash.
    const std::size_t count = h.index % 7 == 6 ? 0 : 3 + rng.Below(12);
    JsonOut& out = args.out;
    out.BeginArray();
    out.BeginObject().Key("RelationsOf").BeginObject();
    out.Key("address").String(args.argument);
    out.Key("count").Number(static_cast<std::uint64_t>(count));
    out.EndObject().EndObject();
    for (std::size_t i = 0; i < count; ++i) {
        // Peers are of the host's own IP version. They are drawn independently, so one may occur
        // twice, or be the host itself.
        const HostInfo peer = net.Host(h.family, rng.Below(net.host_count()));
        out.BeginObject().Key("Relationship_", IndexText(i)).BeginObject();
        Record r{out, i % 4 == 2};
        r.T("TargetAddress", peer.address)
            .T("TargetFQDN", peer.fqdn)
            .T("CountryCode", peer.place->country)
            .T("RegionCode", peer.place->region)
            .T("RegionName", peer.place->region_name)
            .T("City", peer.place->city)
            .T("Organization",
               peer.internal ? peer.network->description : peer.place->organization);
        const std::uint64_t packets = 1 + Scaled(rng, 20);
        const std::uint64_t bytes = packets * (60 + rng.Below(1400));
        r.N("IPv4TrafficBytes", h.family == 4 ? bytes : 0)
            .N("IPv4TrafficPackets", h.family == 4 ? packets : 0);
        r.N("IPv6TrafficBytes", h.family == 6 ? bytes : 0)
            .N("IPv6TrafficPackets", h.family == 6 ? packets : 0);
        // TCP takes seven tenths, UDP two tenths and ICMP a twentieth, and other takes the
        // remainder, which is why it subtracts nine tenths and a twentieth. Of 1000 bytes that
        // makes 700, 200, 50 and 50.
        r.N("TCPTrafficBytes", bytes / 10 * 7).N("TCPTrafficPackets", packets / 10 * 7);
        r.N("UDPTrafficBytes", bytes / 10 * 2).N("UDPTrafficPackets", packets / 10 * 2);
        r.N("ICMPTrafficBytes", bytes / 20).N("ICMPTrafficPackets", packets / 20);
        r.N("OtherTrafficBytes", bytes - bytes / 10 * 9 - bytes / 20)
            .N("OtherTrafficPackets", packets - packets / 10 * 9 - packets / 20);
        std::uint64_t left = bytes;
        for (const auto& c : kCategoryCapitalised) {
            // A chosen category takes half of what is left, so 1000 bytes go as 500, 250, 125 and
            // so on, and the total stays within bytes.
            const std::uint64_t share = rng.Chance(25) ? left / 2 : 0;
            left -= share;
            r.N("bytesTraffic", share, c).N("packetsTraffic", share / 700, c);
        }
        for (const auto& flag : kTcpFlagNames) {
            r.N("tcp_", rng.Below(100), flag, "_count");
        }
        out.EndObject().EndObject();
    }
    out.EndArray();
}

void Blacklist(const Args& args) {
    const auto entries = args.context.state.Blacklist();
    // The map has no access by position, which RecordList needs, hence the vector. As entries is
    // already a copy, requests that edit the blacklist while the reply is being written do not
    // disturb it.
    std::vector<std::pair<std::string, std::string>> list(entries.begin(), entries.end());
    RecordList(args, "BlacklistEntry", list.size(), false, [&](std::size_t i, std::size_t) {
        args.out.Key("ipAddress").String(list[i].first);
        args.out.Key("comment").String(list[i].second);
    });
}

template <int kServiceBit>
void DiscoveredServers(const Args& args) {
    const Network& net = args.net();
    std::vector<HostInfo> hosts;
    // Takes the first 100 IPv4 hosts that have the service, in index order; they are not ranked by
    // traffic. kServiceBit is a position in kHostServices, as in WriteHostEntry.
    for (std::size_t i = 0; i < net.host_count() && hosts.size() < 100; ++i) {
        HostInfo h = net.Host(4, i);
        if ((h.services >> kServiceBit & 1u) != 0) {
            hosts.push_back(std::move(h));
        }
    }
    RecordList(args, "Host", hosts.size(), true, [&](std::size_t i, std::size_t) {
        Record r{args.out};
        WriteTopHost(r, hosts[i]);
    });
}

void FlowMatrixStats(const Args& args) {
    SingleRecord(args, "FlowMatrixStats", [&] {
        Record r{args.out};
        // Both switches are read from the server state as the reply is written, so this reply must
        // not be treated as fixed; ReplyIsFixed lists its path for that reason.
        r.T("enabled", args.context.state.Feature("FlowMatrix") ? "Enabled" : "Disabled");
        r.T("frozen", args.context.state.Feature("FlowMatrixFrozen") ? "Yes" : "No");
        r.N("entries", args.net().flow_count() / 4);
    });
}

// A path and the writer that renders its whole reply. The writers share one signature, so template
// variants can be picked by their arguments in the table below.
struct Route {
    std::string_view path;
    void (*write)(const Args&);
};

// Searched from the top for an exact path. ReplyIsFixed relies on this table as well: a new writer
// that reads the server state must also have its path added to kShowState there.
constexpr Route kRoutes[] = {
    {"/info", ServerInfo},
    {"/serverconf", ServerConf},
    {"/flowstats", FlowStats},
    {"/notifications", Notifications},
    {"/exporters4", Exporters<4>},
    {"/exporters6", Exporters<6>},
    {"/templates", NetflowTemplates},
    {"/nbar", NbarTemplates},
    {"/exporter", SingleExporter},
    {"/state-all", StateFlows<0, 0>},
    {"/state-tcp4", StateFlows<4, 6>},
    {"/state-udp4", StateFlows<4, 17>},
    {"/state-tcp6", StateFlows<6, 6>},
    {"/state-udp6", StateFlows<6, 17>},
    {"/state-other", OtherFlows},
    {"/lastflowsbogons", TaggedFlows<kTagBogon>},
    {"/lastflowsreputation", TaggedFlows<kTagReputation>},
    {"/lastflowstor", TaggedFlows<kTagTor>},
    {"/lastoutofmatrix", TaggedFlows<kTagAnomaly>},
    {"/lastflowsp2p", TaggedFlows<kTagP2P>},
    {"/lastflowsrisky", TaggedFlows<kTagRisky>},
    {"/lastflowsunusual", TaggedFlows<kTagUnusual>},
    {"/lastflowsunclassified", TaggedFlows<kTagUnclassified>},
    {"/lastflowsvpn", TaggedFlows<kTagVpn>},
    {"/lastflowsauthentication", TaggedFlows<kTagAuthentication>},
    {"/lastflowstunnel", TaggedFlows<kTagTunnel>},
    {"/lastflowsvtep", TaggedFlows<kTagVtep>},
    {"/lastflowssdn", TaggedFlows<kTagSdn>},
    {"/lastflowsuser", TaggedFlows<kTagUser>},
    {"/lastflowsprocess", TaggedFlows<kTagProcess>},
    {"/lastflowsagent", TaggedFlows<kTagAgent>},
    {"/lastflowssflow", TaggedFlows<kTagSflow>},
    {"/lastflowsdns", TaggedFlows<kTagDns>},
    {"/lastflowsmulticast", TaggedFlows<kTagMulticast>},
    {"/lastflowsextmgmt", TaggedFlows<kTagExtMgmt>},
    {"/lastflowshttp", TaggedFlows<kTagHttp>},
    {"/lastflowscans", TaggedFlows<kTagScan>},
    {"/lastflowflood", TaggedFlows<kTagFlood>},
    {"/longlivedicmp", LongLivedIcmp},
    {"/top100flowsbysize", TopFlows<0>},
    {"/top100flowsbypackets", TopFlows<1>},
    {"/top100flowsbyduration", TopFlows<2>},
    {"/ipcache4", HostCache<4, false>},
    {"/ipcache6", HostCache<6, false>},
    {"/ipcache4-internal", HostCache<4, true>},
    {"/ipcache6-internal", HostCache<6, true>},
    {"/ipcache4-top100-srchits", TopHosts<4, 0>},
    {"/ipcache4-top100-srcbytes", TopHosts<4, 1>},
    {"/ipcache4-top100-srcpackets", TopHosts<4, 2>},
    {"/ipcache4-top100-dsthits", TopHosts<4, 3>},
    {"/ipcache4-top100-dstbytes", TopHosts<4, 4>},
    {"/ipcache4-top100-dstpackets", TopHosts<4, 5>},
    {"/ipcache4-top100-relations", TopHosts<4, 6>},
    {"/ipcache6-top100-srchits", TopHosts<6, 0>},
    {"/ipcache6-top100-srcbytes", TopHosts<6, 1>},
    {"/ipcache6-top100-srcpackets", TopHosts<6, 2>},
    {"/ipcache6-top100-dsthits", TopHosts<6, 3>},
    {"/ipcache6-top100-dstbytes", TopHosts<6, 4>},
    {"/ipcache6-top100-dstpackets", TopHosts<6, 5>},
    {"/ipcache6-top100-relations", TopHosts<6, 6>},
    {"/ipinfo", IpInfo},
    {"/relations", Relations},
    {"/protocols-top100-hits", ProtocolStats<0>},
    {"/protocols-top100-packets", ProtocolStats<1>},
    {"/protocols-top100-bytes", ProtocolStats<2>},
    {"/npar-tcp", NparTable<6>},
    {"/npar-udp", NparTable<17>},
    {"/unknowndns", HostList<-1, 53, false>},
    {"/unknownntp", HostList<-1, 123, false>},
    {"/unknownbgp", HostList<-1, 179, false>},
    {"/unknownvtep", HostList<-1, 4789, false>},
    {"/unknownsdn", HostList<-1, 6653, false>},
    {"/scanners", HostList<0, 1, true>},
    {"/targets", HostList<-1, 2, true>},
    {"/flooders", HostList<1, 3, true>},
    {"/floodvictims", HostList<-1, 4, true>},
    {"/storagetophosts", DiscoveredServers<3>},
    {"/routertophosts", DiscoveredServers<9>},
    {"/webtophosts", DiscoveredServers<1>},
    {"/abs-last24h", History<300, 288, false>},
    {"/rel-last24h", History<300, 288, true>},
    {"/abs-lastyear", History<86400, 365, false>},
    {"/known-networks", KnownNetworks},
    {"/custom-networks", CustomNetworks},
    {"/rules", TrafficRules},
    {"/flowmatrix", FlowMatrix},
    {"/flowmatrixstats", FlowMatrixStats},
    {"/dumpipblacklist", Blacklist},
};

// Echoes the request it is given, so a client can tell which one was accepted. It says nothing
// about whether the state has changed.
void Acknowledge(JsonOut& out, std::string_view request) {
    out.BeginArray().BeginObject().Key("Result").BeginObject();
    out.Key("status").String("OK");
    out.Key("request").String(request);
    out.EndObject().EndObject().EndArray();
}

}  // namespace

// Writes exactly one reply for a request and leaves the server state alone; switches and blacklist
// edits are carried out by ApplyRequest. The order of the tests is verb, routes, then switches and
// commands.
void WriteReply(std::string_view request, const ReplyContext& context, JsonOut& out) {
    const RequestParts parts = SplitRequest(request);
    if (parts.verb == "SILENCE" || parts.verb == "ALERT") {
        // These two verbs are acknowledged for /exporter alone; elsewhere they get an empty array.
        // With GET the same path leads to SingleExporter.
        if (parts.path == "/exporter") {
            Acknowledge(out, request);
        } else {
            out.BeginArray().EndArray();
        }
        return;
    }
    if (parts.verb == "GET") {
        for (const auto& route : kRoutes) {
            if (route.path == parts.path) {
                route.write(Args{context, out, parts.argument});
                return;
            }
        }
        // Reached only when no route matched, so a path listed both as a route and as a command
        // would be served by the route.
        const bool is_switch = std::any_of(std::begin(kSwitches), std::end(kSwitches),
                                           [&](const Switch& s) { return s.path == parts.path; });
        const bool is_command = std::find(std::begin(kCommands), std::end(kCommands), parts.path) !=
                                std::end(kCommands);
        if (is_switch || is_command) {
            Acknowledge(out, request);
            return;
        }
    }
    // Unknown verbs and paths end here, so the client gets an empty list and is not left waiting
    // for a reply.
    out.BeginArray().EndArray();
}

// True for a GET route whose writer does not read ServerState, so switches and blacklist edits
// cannot change the reply. Switches, commands, other verbs and unknown paths are not in kRoutes
// and give false. The argument is ignored, so "/ipinfo A" and "/ipinfo B" are both fixed, but as
// different replies.
bool ReplyIsFixed(std::string_view request) {
    const RequestParts parts = SplitRequest(request);
    constexpr std::string_view kShowState[] = {"/serverconf", "/flowmatrixstats",
                                               "/dumpipblacklist"};
    return parts.verb == "GET" &&
           std::find(std::begin(kShowState), std::end(kShowState), parts.path) ==
               std::end(kShowState) &&
           std::any_of(std::begin(kRoutes), std::end(kRoutes),
                       [&](const Route& route) { return route.path == parts.path; });
}

void WriteActionReply(std::string_view request, JsonOut& out) {
    // Drops everything from the first " |" on, so "SILENCE /exporter |x" is echoed as "SILENCE
    // /exporter". Without that mark, find returns npos and the whole request is echoed.
    const auto path_end = request.find(" |");
    Acknowledge(out, request.substr(0, path_end));
}

}  // namespace orvane::sim
