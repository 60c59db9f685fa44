// Writes flow data files from a readable description of their flows, with
// the byte offsets of each layout spelled out here on their own, so the
// tests check the tools' decoders against an independent encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovftools::testing {

inline constexpr std::uint8_t kDemo = 3;
inline constexpr std::uint8_t kCompact = 4;
inline constexpr std::uint8_t kAnalytic = 5;
inline constexpr std::uint8_t kFull = 6;

struct Geo {
    std::string organization, begin_ip, end_ip;
    std::uint16_t netmask = 0;  // stored little-endian
    std::string isp_as, country_code, region, region_name, city, postal_code, longitude, latitude;
    std::uint32_t area_code = 0;  // stored little-endian
    std::string time_zone;
};

struct Flow {
    std::uint64_t flow_id = 0;
    std::uint8_t netflow_version = 0;
    std::uint8_t ip_version = 0;
    std::string exporter;
    std::uint32_t received = 0;
    std::uint32_t sequence = 0;
    std::uint8_t category = 0;
    std::uint8_t direction = 0;
    std::uint32_t bytes = 0;
    std::uint32_t packets = 0;
    std::uint8_t protocol = 0;
    std::uint8_t tos = 0;
    std::uint8_t tcp_flags = 0;
    std::uint16_t src_port = 0;
    std::string src;
    std::uint8_t src_prefix = 0;
    std::uint16_t ingress = 0;  // stored little-endian
    std::uint16_t dst_port = 0;
    std::string dst;
    std::uint8_t dst_prefix = 0;
    std::string nexthop;
    std::uint32_t src_as = 0;
    std::uint32_t dst_as = 0;
    std::string bgp_nexthop;
    std::uint32_t end = 0;
    std::uint32_t start = 0;
    Geo src_geo, dst_geo;
    std::string src_hostname, dst_hostname, rule, nbar, npar, xinfo, observation_domain;
    std::uint16_t template_id = 0;
};

std::size_t RecordSizeOf(std::uint8_t format);

// One record; areas no tool reads hold filler bytes, not zeros.
std::string EncodeRecord(std::uint8_t format, const Flow& flow);
// Header ("KW", format, version) and the records.
std::string EncodeFile(std::uint8_t format, const std::vector<Flow>& flows,
                       std::uint8_t version = 1);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets TZ for the scope and restores it after.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::string saved_;
    bool had_ = false;
};

// A flow whose every field differs from the others and from its byte-swapped
// value, with texts that fill their fields.
Flow RichFlow();
// Boundary values: FlowID above 2^63, times 0xFFFFFFFF and 0x80000000,
// direction 64, category 16, quotes in texts the CSV writes; the rest zero.
Flow EdgeFlow();

}  // namespace ovftools::testing
