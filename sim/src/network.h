// The seeded synthetic network every reply, stream chunk and generated file comes from.
// Hosts and flows are computed from (seed, index) on demand, so sizes of hundreds of
// thousands cost no memory and the same seed always gives the same bytes.
#pragma once

#include <orvanenet/vocabulary.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::sim {

// splitmix64: a small, fast, well-mixed generator whose output is the same everywhere.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
    bool Chance(unsigned percent) { return Below(100) < percent; }

  private:
    std::uint64_t state_;
};

std::uint64_t Mix(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0);

// "YYYY-MM-DD HH:MM:SS" (UTC), the server's own time text.
std::string FormatTime(std::int64_t epoch_seconds);  // "YYYY-MM-DD HH:MM:SS" (bricks)
// The form the server writes times in its replies and text stream: "DD/MM/YYYY HH:MM:SS".
std::string FormatServerTime(std::int64_t epoch_seconds);

struct Place {
    std::string_view country, region, region_name, city, postal, area_code, timezone;
    std::string_view organization, isp_as;
    std::uint32_t asn;
    double latitude, longitude;
};

struct InternalNetwork {
    std::string_view name, subnet, description, zone;
    int netmask;
    int ip_version;
};

struct Service {
    int protocol;  // IP protocol number
    int port;
    std::string_view npar;
    int category;  // index into the category tables
    std::string_view description;
};

// The 19 traffic categories in their three spellings, the TCP flags and the
// directions: the vocabulary the programs read.
using orvanenet::vocabulary::kCategoryCapitalised;
using orvanenet::vocabulary::kCategoryLower;
using orvanenet::vocabulary::kCategoryStats;
using orvanenet::vocabulary::kDirections;
using orvanenet::vocabulary::kHistoryCategories;
using orvanenet::vocabulary::kHistoryThreats;
using orvanenet::vocabulary::kTcpFlagNames;

std::span<const Place> Places();
std::span<const InternalNetwork> InternalNetworks();
std::span<const Service> Services();

struct Exporter {
    std::string address;
    int ip_version;
    bool nbar;
    int netflow_version;  // 5, 9, 10 (IPFIX) or 5 marks sFlow v5 when sflow is set
    bool sflow;
    std::uint64_t seed;
};

// Bits of HostInfo::marks, in the order of the behaviour fields.
using orvanenet::vocabulary::kBehaviourMarks;
// Discoverable services of the host cache, in field order.
extern const std::string_view kHostServices[22];

struct HostInfo {
    int family = 4;
    std::size_t index = 0;
    std::string address;
    bool internal = false;
    const Place* place = nullptr;              // location (internal hosts use the home place)
    const InternalNetwork* network = nullptr;  // internal hosts only
    std::string fqdn;
    std::uint64_t hash = 0;
    std::uint64_t src_hits = 0, src_bytes = 0, src_packets = 0;
    std::uint64_t dst_hits = 0, dst_bytes = 0, dst_packets = 0;
    std::uint32_t threat_index = 0, previous_threat_index = 0;
    std::uint32_t marks = 0;     // behaviour marks seen
    std::uint32_t services = 0;  // discovered services
    std::int64_t first_seen = 0, last_seen = 0;
};

// Bits of FlowInfo::tags: which last-flows lists the flow appears in.
enum FlowTag : std::uint32_t {
    kTagBogon = 1u << 0,
    kTagReputation = 1u << 1,
    kTagTor = 1u << 2,
    kTagP2P = 1u << 3,
    kTagRisky = 1u << 4,
    kTagUnusual = 1u << 5,
    kTagUnclassified = 1u << 6,
    kTagVpn = 1u << 7,
    kTagAuthentication = 1u << 8,
    kTagTunnel = 1u << 9,
    kTagVtep = 1u << 10,
    kTagSdn = 1u << 11,
    kTagUser = 1u << 12,
    kTagProcess = 1u << 13,
    kTagAgent = 1u << 14,
    kTagSflow = 1u << 15,
    kTagDns = 1u << 16,
    kTagMulticast = 1u << 17,
    kTagExtMgmt = 1u << 18,
    kTagHttp = 1u << 19,
    kTagScan = 1u << 20,
    kTagFlood = 1u << 21,
    kTagLongIcmp = 1u << 22,
    kTagAnomaly = 1u << 23,
};

struct FlowInfo {
    std::uint64_t id = 0;
    int ip_version = 4;
    int protocol = 6;
    std::string src, dst;
    std::size_t src_host = 0, dst_host = 0;  // indexes in the host cache of the family
    bool src_internal = false, dst_internal = false;
    int src_port = 0, dst_port = 0;
    const Service* service = nullptr;
    int category = 0;
    const Exporter* exporter = nullptr;
    int direction = 0;  // index into kDirections
    std::uint64_t bytes = 0, packets = 0;
    std::int64_t first_ms = 0, last_ms = 0;  // epoch milliseconds
    std::uint8_t tcp_flags = 0;
    int tos = 0;
    std::uint32_t tags = 0;
    std::uint64_t hash = 0;
};

struct NetworkSize {
    std::uint64_t seed = 1;
    std::size_t hosts = 0;  // per family; 0 = default
    std::size_t flows = 0;  // 0 = default
};

class Network {
  public:
    explicit Network(const NetworkSize& size);

    std::uint64_t seed() const { return seed_; }
    std::int64_t now() const { return now_; }  // fixed "current time" of the data
    std::size_t host_count() const { return hosts_; }
    std::size_t flow_count() const { return flows_; }
    const std::vector<Exporter>& exporters() const { return exporters_; }

    HostInfo Host(int family, std::size_t index) const;
    // The cached host with this address, or a host made up for it.
    HostInfo HostFor(std::string_view address) const;
    FlowInfo Flow(std::size_t index) const;

  private:
    std::uint64_t seed_;
    std::int64_t now_;
    std::size_t hosts_;
    std::size_t flows_;
    std::vector<Exporter> exporters_;
    mutable std::once_flag index_once_;
    mutable std::unordered_map<std::string, std::pair<int, std::size_t>> by_address_;
};

}  // namespace orvane::sim
