/*
 * Computes hosts and flows on demand from a seed and an index instead of storing them, so the same
 * inputs rebuild the same record. Host derives one host from its index; Flow draws two host
 * indexes and asks Host for their addresses; HostFor goes the other way, from address to index,
 * through a map built on first use. All three share one rule: an index divisible by four is an
 * internal host. Each record draws from a single Rng in sequence, so adding or moving a draw
 * changes the values drawn after it.
 */
#include "network.h"

#include <cctype>
#include <cstdio>
#include <functional>

namespace orvane::sim {

// Host draws service bits 0 to 21, the same range as these indexes, so a change in length has to
// be matched in that loop.
const std::string_view kHostServices[22] = {
    "http",         "https", "social", "smb",  "nfs",   "ftp",        "tftp",      "iscsi",
    "from_netflow", "bgp",   "rip",    "ospf", "eigrp", "snmpclient", "snmpagent", "smtp",
    "smtps",        "pop3",  "pop3s",  "imap", "imaps", "webmail"};

namespace {

// Index 0 is the home of the monitored network; internal hosts are placed there.
constexpr Place kPlaces[] = {
    {"DE", "BE", "Berlin", "Berlin", "10115", "", "Europe/Berlin", "Orvane Example GmbH",
     "AS64500 Orvane Example GmbH", 64500, 52.5200, 13.4050},
    {"US", "CA", "California", "Mountain View", "94043", "650", "America/Los_Angeles", "Google LLC",
     "AS15169 Google LLC", 15169, 37.4056, -122.0775},
    {"US", "VA", "Virginia", "Ashburn", "20149", "703", "America/New_York", "Amazon.com, Inc.",
     "AS14618 Amazon.com, Inc.", 14618, 39.0438, -77.4874},
    {"DE", "HE", "Hesse", "Frankfurt am Main", "60313", "", "Europe/Berlin", "Deutsche Telekom AG",
     "AS3320 Deutsche Telekom AG", 3320, 50.1155, 8.6842},
    {"CH", "ZH", "Zurich", "Z\xc3\xbcrich", "8001", "", "Europe/Zurich", "Swisscom (Schweiz) AG",
     "AS3303 Swisscom (Schweiz) AG", 3303, 47.3769, 8.5417},
    {"FR", "IDF", "\xc3\x8ele-de-France", "Paris", "75001", "", "Europe/Paris", "OVH SAS",
     "AS16276 OVH SAS", 16276, 48.8566, 2.3522},
    {"GB", "ENG", "England", "London", "EC1A", "", "Europe/London",
     "British Telecommunications PLC", "AS2856 British Telecommunications PLC", 2856, 51.5074,
     -0.1278},
    {"NL", "NH", "North Holland", "Amsterdam", "1012", "", "Europe/Amsterdam", "Cloudflare, Inc.",
     "AS13335 Cloudflare, Inc.", 13335, 52.3676, 4.9041},
    {"JP", "13", "Tokyo", "Tokyo", "100-0001", "", "Asia/Tokyo", "NTT Communications Corporation",
     "AS4713 NTT Communications Corporation", 4713, 35.6762, 139.6503},
    {"BR", "SP", "S\xc3\xa3o Paulo", "S\xc3\xa3o Paulo", "01000-000", "", "America/Sao_Paulo",
     "Claro S.A.", "AS28573 Claro S.A.", 28573, -23.5505, -46.6333},
    {"RU", "MOW", "Moscow", "Moscow", "101000", "", "Europe/Moscow", "PJSC \"Vimpelcom\"",
     "AS3216 PJSC \"Vimpelcom\"", 3216, 55.7558, 37.6173},
    {"CN", "BJ", "Beijing", "Beijing", "100000", "", "Asia/Shanghai",
     "China Unicom Beijing Province Network", "AS4808 China Unicom Beijing Province Network", 4808,
     39.9042, 116.4074},
    {"IN", "MH", "Maharashtra", "Mumbai", "400001", "", "Asia/Kolkata",
     "Reliance Jio Infocomm Limited", "AS55836 Reliance Jio Infocomm Limited", 55836, 19.0760,
     72.8777},
    {"AU", "NSW", "New South Wales", "Sydney", "2000", "", "Australia/Sydney",
     "Telstra Corporation Ltd", "AS1221 Telstra Corporation Ltd", 1221, -33.8688, 151.2093},
    {"SE", "AB", "Stockholm County", "Stockholm", "111 20", "", "Europe/Stockholm",
     "Telia Company AB", "AS1299 Telia Company AB", 1299, 59.3293, 18.0686},
    {"ZA", "GT", "Gauteng", "Johannesburg", "2000", "", "Africa/Johannesburg", "MTN SA",
     "AS16637 MTN SA", 16637, -26.2041, 28.0473},
    {"CA", "ON", "Ontario", "Toronto", "M5H", "", "America/Toronto",
     "Rogers Communications Canada Inc.", "AS812 Rogers Communications Canada Inc.", 812, 43.6532,
     -79.3832},
};

// InternalAddress relies on the form of the subnet text: for IPv4 it reads the first two octets,
// and for IPv6 it appends the host part, so the text must end in "::". Each family needs at least
// one entry, because the number of matching entries is used as a divisor.
constexpr InternalNetwork kInternalNetworks[] = {
    {"HQ-LAN", "10.1.0.0", "Headquarters office LAN", "LAN", 16, 4},
    {"HQ-Servers", "10.2.0.0", "Server farm", "DC", 16, 4},
    {"DMZ", "192.168.0.0", "Public services", "DMZ", 16, 4},
    {"Branch-Paris", "10.10.0.0", "Paris branch office", "BRANCH", 16, 4},
    {"Guest-WiFi", "172.20.0.0", "Guest wireless", "GUEST", 16, 4},
    {"Mgmt", "10.250.0.0", "Network management", "MGMT", 16, 4},
    {"HQ-LAN6", "2001:db8:100::", "Headquarters office LAN (IPv6)", "LAN", 48, 6},
    {"DC6", "2001:db8:200::", "Server farm (IPv6)", "DC", 48, 6},
    {"DMZ6", "2001:db8:300::", "Public services (IPv6)", "DMZ", 48, 6},
};

// Flow copies these values into flow.category as plain numbers, from kUnclassified at 0 to
// kAutomation at 18. Inserting a name in the middle renumbers the ones after it.
enum Category {
    kUnclassified,
    kWeb,
    kMail,
    kVpn,
    kManagement,
    kDataStorage,
    kAuthentication,
    kNetworkOperation,
    kSystemsOperation,
    kP2P,
    kVoiceVideo,
    kPrinting,
    kNetworkTunnel,
    kDatabase,
    kSocial,
    kGaming,
    kUnwanted,
    kTrading,
    kAutomation
};

// Weighted by repetition: common services appear several times.
constexpr Service kServices[] = {
    {6, 443, "HTTPS", kWeb, "HTTP over TLS"},
    {6, 443, "HTTPS", kWeb, "HTTP over TLS"},
    {6, 443, "HTTPS", kWeb, "HTTP over TLS"},
    {6, 80, "HTTP", kWeb, "Hypertext Transfer Protocol"},
    {6, 80, "HTTP", kWeb, "Hypertext Transfer Protocol"},
    {17, 53, "DNS", kNetworkOperation, "Domain Name System"},
    {17, 53, "DNS", kNetworkOperation, "Domain Name System"},
    {17, 443, "QUIC", kWeb, "QUIC transport"},
    {6, 22, "SSH", kManagement, "Secure Shell"},
    {6, 25, "SMTP", kMail, "Simple Mail Transfer Protocol"},
    {6, 587, "SUBMISSION", kMail, "Mail submission"},
    {6, 993, "IMAPS", kMail, "IMAP over TLS"},
    {6, 445, "SMB", kDataStorage, "Server Message Block"},
    {6, 2049, "NFS", kDataStorage, "Network File System"},
    {6, 21, "FTP", kDataStorage, "File Transfer Protocol"},
    {6, 3389, "RDP", kManagement, "Remote Desktop Protocol"},
    {6, 3306, "MYSQL", kDatabase, "MySQL database"},
    {6, 5432, "POSTGRESQL", kDatabase, "PostgreSQL database"},
    {6, 88, "KERBEROS", kAuthentication, "Kerberos"},
    {6, 389, "LDAP", kAuthentication, "Lightweight Directory Access Protocol"},
    {17, 1812, "RADIUS", kAuthentication, "RADIUS authentication"},
    {6, 1194, "OPENVPN", kVpn, "OpenVPN"},
    {17, 500, "IKE", kVpn, "Internet Key Exchange"},
    {6, 6881, "BITTORRENT", kP2P, "BitTorrent"},
    {6, 5060, "SIP", kVoiceVideo, "Session Initiation Protocol"},
    {17, 3478, "STUN", kVoiceVideo, "Session Traversal Utilities for NAT"},
    {6, 9100, "JETDIRECT", kPrinting, "Raw printing"},
    {6, 6667, "IRC", kUnwanted, "Internet Relay Chat"},
    {6, 502, "MODBUS", kAutomation, "Modbus/TCP"},
    {6, 179, "BGP", kNetworkOperation, "Border Gateway Protocol"},
    {17, 123, "NTP", kNetworkOperation, "Network Time Protocol"},
    {17, 161, "SNMP", kManagement, "Simple Network Management Protocol"},
    {17, 514, "SYSLOG", kSystemsOperation, "Syslog"},
    {17, 4789, "VXLAN", kNetworkTunnel, "Virtual eXtensible LAN"},
    {47, 0, "GRE", kNetworkTunnel, "Generic Routing Encapsulation"},
    {17, 27015, "STEAM", kGaming, "Steam game traffic"},
    {6, 5222, "XMPP", kSocial, "Extensible Messaging and Presence Protocol"},
    {6, 7497, "FIX", kTrading, "Financial Information eXchange"},
    {1, 0, "ICMP", kNetworkOperation, "Internet Control Message Protocol"},
    {6, 0, "UNKNOWN", kUnclassified, "Unclassified traffic"},
    {17, 0, "UNKNOWN", kUnclassified, "Unclassified traffic"},
};

// Host writes the length, 15, as a literal in both its modulo and its division, so they must
// change together with this table. No entry matches the first octet of an internal network, which
// keeps the two address ranges apart.
constexpr int kExternalFirstOctets[] = {23,  31,  45,  52,  62,  77,  81, 91,
                                        104, 128, 151, 185, 193, 203, 212};
// The same holds here for the literal 7 in Host.
constexpr std::string_view kExternalV6Prefixes[] = {
    "2a00:1450", "2606:4700", "2001:67c", "2a02:26f0", "2600:1f18", "2404:6800", "2a01:4f8"};

// Days since 1970-01-01 to civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    // Moves the origin to 1 March of year 0. Years then start in March, and a leap day falls at
    // the very end of a year, where it does not disturb the month lengths.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
    // round down instead of toward zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For 1970-01-01, z is 719468, era 4 and doe
    // 135080, which gives yoe 369 and doy 306.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Continuing the example, doy 306 gives mp 10, so d is 1 and m
    // is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year: 369 + 1600 + 1 = 1970.
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// A permutation of 24-bit numbers, so distinct indexes give distinct addresses.
std::uint32_t Permute24(std::uint32_t v, std::uint64_t seed) {
    // Higher bits are dropped, so inputs repeat their results after 2^24 values.
    v &= 0xffffff;
    const auto key = static_cast<std::uint32_t>(seed) | 1u;
    for (int round = 0; round < 3; ++round) {
        v = (v * 0x9E3779u + key) & 0xffffff;  // odd multiplier: invertible mod 2^24
        // Xor with its own right shift can be undone from the top bits down, so the round stays
        // one-to-one.
        v ^= v >> 11;
    }
    return v;
}

// Deals the numbers j out over the networks of the family in turn: j % count picks the network and
// j / count is the host within it. There are six IPv4 networks, so j = 7 is host 1 of HQ-Servers,
// 10.2.0.2. Also points `network` at the chosen entry. The family must be 4 or 6, otherwise count
// stays 0.
std::string InternalAddress(int family, std::size_t j, const InternalNetwork*& network) {
    std::size_t count = 0;
    for (const auto& net : kInternalNetworks) {
        count += net.ip_version == family ? 1 : 0;
    }
    std::size_t wanted = j % count;
    for (const auto& net : kInternalNetworks) {
        // The decrement runs just for entries of the right family, so wanted counts matching
        // networks and skips the others.
        if (net.ip_version == family && wanted-- == 0) {
            network = &net;
            break;
        }
    }
    const std::size_t k = j / count;
    char text[64];
    if (family == 4) {
        // The /16 networks hold up to 65,024 hosts each; the octets come from the subnet text.
        int a = 0, b = 0;
        std::sscanf(network->subnet.data(), "%d.%d", &a, &b);
        // The last octet runs from 1 to 254, leaving out .0 and .255. Host 300 of HQ-LAN has 300 /
        // 254 = 1 and 300 % 254 + 1 = 47, giving 10.1.1.47.
        std::snprintf(text, sizeof text, "%d.%d.%zu.%zu", a, b, (k / 254) % 256, k % 254 + 1);
    } else if (k >> 16 == 0) {
        std::snprintf(text, sizeof text, "%.*s%zx", static_cast<int>(network->subnet.size()),
                      network->subnet.data(), k + 1);
    } else {
        std::snprintf(text, sizeof text, "%.*s%zx:%zx", static_cast<int>(network->subnet.size()),
                      network->subnet.data(), (k >> 16) & 0xffff, (k & 0xffff) + 1);
    }
    return text;
}

}  // namespace

// These spans view static tables, so they and pointers to their elements stay valid for the whole
// run.
std::span<const Place> Places() {
    return kPlaces;
}
std::span<const InternalNetwork> InternalNetworks() {
    return kInternalNetworks;
}
std::span<const Service> Services() {
    return kServices;
}

// Folds the inputs into one seed. b and c are scaled by different constants before the xor, so
// swapping them gives a different seed.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    Rng rng(a ^ (b * 0x100000001b3ULL) ^ (c * 0xc2b2ae3d27d4eb4fULL));
    rng.Next();
    return rng.Next();
}

std::string FormatTime(std::int64_t epoch_seconds) {
    std::int64_t days = epoch_seconds / 86400;
    std::int64_t rest = epoch_seconds % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative rest. For -1 this
    // turns day 0, second -1 into day -1, second 86399: 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    // Digits by hand: this runs for every time field of replies of hundreds of megabytes.
    std::string text = "0000-00-00 00:00:00";
    // Fills a slot from its right end, padding with zeros; digits beyond the width are dropped, so
    // the year must lie between 0 and 9999.
    auto put = [&text](std::size_t at, unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, static_cast<unsigned>(y), 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, static_cast<unsigned>(rest / 3600), 2);
    put(14, static_cast<unsigned>(rest / 60 % 60), 2);
    put(17, static_cast<unsigned>(rest % 60), 2);
    return text;
}

std::string FormatServerTime(std::int64_t epoch_seconds) {
    // "YYYY-MM-DD HH:MM:SS" rearranged to the server's "DD/MM/YYYY HH:MM:SS".
    const std::string iso = FormatTime(epoch_seconds);
    std::string text = iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
    // Position 10 is the space before the time, so the separator comes along with it.
    text += iso.substr(10);
    return text;
}

// A size of 0 selects the default, and a smaller host count is raised to 8, which leaves two
// internal and six external indexes. The host count applies to each address family separately.
Network::Network(const NetworkSize& size)
    : seed_(size.seed),
      now_(1797508800),  // 2026-12-17 12:00:00 UTC: fixed, so the same seed gives the same bytes
      hosts_(size.hosts == 0 ? 250 : std::max<std::size_t>(size.hosts, 8)),
      flows_(size.flows == 0 ? 400 : size.flows) {
    exporters_ = {
        {"10.250.0.1", 4, true, 9, false, Mix(seed_, 1)},
        {"10.250.0.2", 4, false, 10, false, Mix(seed_, 2)},
        {"10.250.0.3", 4, false, 5, false, Mix(seed_, 3)},
        {"10.250.0.4", 4, false, 5, true, Mix(seed_, 4)},
        {"2001:db8:200::1", 6, true, 10, false, Mix(seed_, 5)},
        {"2001:db8:200::2", 6, false, 9, false, Mix(seed_, 6)},
    };
}

// The index is not checked against hosts_; HostFor relies on this to build hosts beyond the
// configured range.
HostInfo Network::Host(int family, std::size_t index) const {
    HostInfo host;
    host.family = family;
    host.index = index;
    host.hash = Mix(seed_, static_cast<std::uint64_t>(family), index);
    Rng rng(host.hash);
    host.internal = index % 4 == 0;
    char text[64];
    if (host.internal) {
        host.address = InternalAddress(family, index / 4, host.network);
        host.place = &kPlaces[0];
        std::snprintf(text, sizeof text, "host-%zu.%s.example.internal", index / 4,
                      host.network->zone.data());
        host.fqdn = text;
        for (auto& c : host.fqdn) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    } else {
        // n counts full passes through the prefix table, so prefix and n together identify the
        // index. IPv4 index 17 has n = 1 and first octet 45.
        const std::size_t n = index / (family == 4 ? 15 : 7);
        const auto low = Permute24(static_cast<std::uint32_t>(n), seed_);
        if (family == 4) {
            std::snprintf(text, sizeof text, "%d.%u.%u.%u", kExternalFirstOctets[index % 15],
                          (low >> 16) & 0xff, (low >> 8) & 0xff, low & 0xff);
        } else {
            const auto& prefix = kExternalV6Prefixes[index % 7];
            std::snprintf(text, sizeof text, "%.*s:%x::%x", static_cast<int>(prefix.size()),
                          prefix.data(), low >> 12, (low & 0xfff) + 1);
        }
        host.address = text;
        // The offset of 1 skips the home entry, which is kept for internal hosts.
        host.place = &kPlaces[1 + rng.Below(std::size(kPlaces) - 1)];
        // Unlike internal hosts, an external one can end up without a name, and its address must
        // then serve as its identity.
        if (rng.Chance(70)) {
            std::snprintf(text, sizeof text, "srv%zu.%s.example.net", n,
                          host.place->country.data());
            host.fqdn = text;
            for (auto& c : host.fqdn) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    // Heavy-tailed volumes: a few hosts carry most of the traffic.
    const unsigned scale = static_cast<unsigned>(rng.Below(28));
    // Keeps the top scale + 4 bits of a random number. Scale 0 leaves 4 bits, so 1 to 16 packets;
    // scale 27 leaves 31 bits, so up to 2^31.
    host.src_packets = 1 + (rng.Next() >> (64 - scale - 4));
    host.src_bytes = host.src_packets * (60 + rng.Below(1400));
    // Never less than 1, even when the division gives 0. With 100 packets and a draw of 9 it is 1
    // + 100 / 10 = 11.
    host.src_hits = 1 + host.src_packets / (1 + rng.Below(40));
    host.dst_packets = 1 + (rng.Next() >> (64 - scale - 4));
    host.dst_bytes = host.dst_packets * (60 + rng.Below(1400));
    host.dst_hits = 1 + host.dst_packets / (1 + rng.Below(40));
    host.previous_threat_index = static_cast<std::uint32_t>(rng.Chance(30) ? rng.Below(100) : 0);
    host.threat_index = static_cast<std::uint32_t>(rng.Chance(35) ? rng.Below(100) : 0);
    for (int mark = 0; mark < 15; ++mark) {
        // Depends on threat_index, which must be drawn first: a host with a threat score gets
        // marks far more often.
        if (rng.Chance(host.threat_index > 0 ? 20 : 3)) {
            host.marks |= 1u << mark;
        }
    }
    for (int service = 0; service < 22; ++service) {
        if (rng.Chance(host.internal ? 25 : 12)) {
            host.services |= 1u << service;
        }
    }
    // Between one and seven days ago, while last_seen lies within the past hour, so a host is
    // always first seen before it is last seen.
    host.first_seen = now_ - 86400 - static_cast<std::int64_t>(rng.Below(86400 * 6));
    host.last_seen = now_ - static_cast<std::int64_t>(rng.Below(3600));
    return host;
}

HostInfo Network::HostFor(std::string_view address) const {
    // The index is expensive, as it runs Host for each index of both families, so it waits for the
    // first lookup. call_once lets concurrent callers of this const method share one build.
    std::call_once(index_once_, [this] {
        by_address_.reserve(hosts_ * 2);
        for (const int family : {4, 6}) {
            for (std::size_t i = 0; i < hosts_; ++i) {
                // Stores just the family and index; the host itself is rebuilt on lookup, which
                // keeps the map small.
                by_address_.emplace(Host(family, i).address, std::make_pair(family, i));
            }
        }
    });
    if (const auto found = by_address_.find(std::string(address)); found != by_address_.end()) {
        return Host(found->second.first, found->second.second);
    }
    // An address the network has not seen: an external host beyond the cache.
    const int family = address.find(':') != std::string_view::npos ? 6 : 4;
    // Rounds up to a whole group of four past the last known host, then adds 1 to land on an
    // external index. With 250 hosts the result runs from 253 to 4249. std::hash need only agree
    // within one run, so these made-up details may differ between runs.
    const std::size_t outside =
        ((hosts_ + 3) / 4 + std::hash<std::string_view>{}(address) % 1000) * 4 + 1;
    HostInfo host = Host(family, outside);
    // Place, name and volumes come from the generated host, but the reply must carry the address
    // that was asked for.
    host.address = std::string(address);
    return host;
}

FlowInfo Network::Flow(std::size_t index) const {
    FlowInfo flow;
    // The constant sits where Host passes the family, so a flow and a host with the same index get
    // different random sequences.
    flow.hash = Mix(seed_, 0xf10, index);
    Rng rng(flow.hash);
    flow.id = 1000000 + index;
    flow.ip_version = rng.Below(5) == 0 ? 6 : 4;
    flow.service = &kServices[rng.Below(std::size(kServices))];
    flow.protocol = flow.service->protocol;
    // IPv6 has its own ICMP protocol number; the service and its category stay those of the table
    // entry.
    if (flow.ip_version == 6 && flow.protocol == 1) {
        flow.protocol = 58;  // ICMPv6
    }
    flow.category = flow.service->category;

    // Most flows have an internal end; choose internal hosts by their index pattern.
    const std::size_t internal_count = (hosts_ + 3) / 4;
    auto pick = [&](bool internal) {
        return internal ? 4 * rng.Below(internal_count)
                        : 4 * rng.Below(internal_count) + 1 + rng.Below(3);
    };
    // One draw decides both ends: 0 to 24 is internal on both sides, 25 to 79 outgoing, 80 to 89
    // external on both sides and 90 to 99 incoming.
    const unsigned shape = static_cast<unsigned>(rng.Below(100));
    flow.src_internal = shape < 80;
    flow.dst_internal = shape < 25 || shape >= 90;
    // The last group of four may be incomplete, so a pick can pass the end: with 250 hosts it can
    // reach 251.
    flow.src_host = std::min(pick(flow.src_internal), hosts_ - 1);
    flow.dst_host = std::min(pick(flow.dst_internal), hosts_ - 1);
    // The clamp can change the kind of host, so the flags are taken again from the final index.
    // With 9 hosts a pick of 9 becomes 8, which is internal.
    flow.src_internal = flow.src_host % 4 == 0;
    flow.dst_internal = flow.dst_host % 4 == 0;
    flow.src = Host(flow.ip_version, flow.src_host).address;
    flow.dst = Host(flow.ip_version, flow.dst_host).address;
    // 0 is internal to internal, 1 outgoing, 2 incoming and 3 external to external; the multicast
    // step below may replace it with 4 or 5.
    flow.direction = flow.src_internal ? (flow.dst_internal ? 0 : 1) : (flow.dst_internal ? 2 : 3);

    const bool transport = flow.protocol == 6 || flow.protocol == 17;
    // Port 0 in the service table means no fixed port: TCP and UDP then draw one from 10000 to
    // 59999, while protocols without ports keep 0.
    flow.dst_port = transport
                        ? (flow.service->port != 0 ? flow.service->port
                                                   : 10000 + static_cast<int>(rng.Below(50000)))
                        : 0;
    flow.src_port = transport ? 32768 + static_cast<int>(rng.Below(28232)) : 0;

    // Exporters of the flow's family.
    std::vector<const Exporter*> candidates;
    for (const auto& exporter : exporters_) {
        // IPv4 flows may come from any exporter, IPv6 flows just from IPv6 ones. The exporter list
        // therefore needs an IPv6 entry, or the draw below would have nothing to choose from.
        if (exporter.ip_version == flow.ip_version || flow.ip_version == 4) {
            candidates.push_back(&exporter);
        }
    }
    flow.exporter = candidates[rng.Below(candidates.size())];

    // The shift of 50 to 62 leaves between 14 and 2 random bits, so the largest flows have 16384
    // packets and the smallest range is 1 to 4.
    flow.packets = 1 + (rng.Next() >> (50 + rng.Below(13)));
    flow.bytes = flow.packets * (40 + rng.Below(1460));
    // Allows up to 40 ms per packet, so a flow of one packet lasts 0 to 40 ms. It is never
    // negative, which keeps first_ms at or before last_ms.
    const std::int64_t duration = static_cast<std::int64_t>(rng.Below(flow.packets * 40 + 1));
    flow.last_ms = (now_ - static_cast<std::int64_t>(rng.Below(300))) * 1000 -
                   static_cast<std::int64_t>(rng.Below(1000));
    flow.first_ms = flow.last_ms - duration;
    if (flow.protocol == 6) {
        // ACK is always set, joined by SYN and FIN for a completed connection or by RST for a
        // broken one, and sometimes PSH: 0x13 or 0x14, plus 0x08.
        flow.tcp_flags = static_cast<std::uint8_t>(0x10 | (rng.Chance(80) ? 0x02 | 0x01 : 0x04) |
                                                   (rng.Chance(60) ? 0x08 : 0));
    }
    // DSCP sits in the upper six bits of the byte, so code point 46 (expedited forwarding) becomes
    // 184.
    flow.tos = rng.Chance(10) ? 46 << 2 : 0;

    // List membership: by what the flow is, plus a few random findings.
    auto tag_if = [&](bool condition, std::uint32_t tag) {
        if (condition) {
            flow.tags |= tag;
        }
    };
    tag_if(flow.category == kP2P, kTagP2P);
    tag_if(flow.category == kUnclassified, kTagUnclassified);
    tag_if(flow.category == kVpn, kTagVpn);
    tag_if(flow.category == kAuthentication, kTagAuthentication);
    tag_if(flow.category == kNetworkTunnel, kTagTunnel);
    tag_if(flow.service->port == 4789, kTagVtep);
    tag_if(flow.service->port == 53, kTagDns);
    tag_if(flow.service->port == 80, kTagHttp);
    tag_if(flow.category == kManagement && !flow.src_internal, kTagExtMgmt);
    tag_if(flow.exporter->sflow, kTagSflow);
    // At 40 ms per packet at most, this takes more than 1500 packets.
    tag_if((flow.protocol == 1 || flow.protocol == 58) && duration > 60000, kTagLongIcmp);
    // The draw is made as an argument, before tag_if tests it, so each of these lines uses up its
    // random number whether or not the tag is set.
    tag_if(rng.Chance(4), kTagBogon);
    tag_if(rng.Chance(5), kTagReputation);
    tag_if(rng.Chance(3), kTagTor);
    tag_if(rng.Chance(6), kTagRisky);
    tag_if(rng.Chance(4), kTagUnusual);
    tag_if(rng.Chance(2), kTagSdn);
    tag_if(rng.Chance(5), kTagUser);
    tag_if(rng.Chance(5), kTagProcess);
    tag_if(rng.Chance(5), kTagAgent);
    tag_if(rng.Chance(3), kTagScan);
    tag_if(rng.Chance(3), kTagFlood);
    tag_if(rng.Chance(3), kTagAnomaly);
    // Comes last because it overrides the destination chosen above. dst_host keeps the index drawn
    // earlier, so for these flows it does not lead to the address in dst.
    if (rng.Chance(3)) {
        flow.tags |= kTagMulticast;
        flow.dst = flow.ip_version == 4 ? "239.255.255.250" : "ff02::fb";
        flow.dst_internal = false;
        flow.direction = flow.src_internal ? 4 : 5;
    }
    return flow;
}

}  // namespace orvane::sim
