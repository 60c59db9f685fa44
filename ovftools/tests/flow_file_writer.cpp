/*
 * Turns Flow descriptions into the bytes of flow data files and supplies the fixtures that the
 * tests share. EncodeFile writes the four-byte header and calls EncodeRecord for each flow, which
 * picks the encoder for the layout; the encoder places the fields by fixed offset in a Record
 * buffer. WriteBytes and ReadBytes move such bytes to and from disk. TempDir and ScopedTimeZone
 * undo their effects in their destructors, and RichFlow and EdgeFlow build the flows used as test
 * input.
 */
#include "flow_file_writer.h"

#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ovftools::testing {

namespace {

// A record buffer of fixed size. Writes go through at(), so an offset past the end throws instead
// of growing the record or damaging memory.
class Record {
  public:
    // The nonzero filler stays in the gaps between fields, so a decoder that reads a wrong offset
    // sees A5 bytes rather than plausible zeros.
    explicit Record(std::size_t size) : bytes_(size, '\xA5') {}

    void U8(std::size_t at, std::uint8_t v) { bytes_.at(at) = static_cast<char>(v); }
    // Fills from the last byte backwards, taking the lowest eight bits each time: 0x01BB in two
    // bytes becomes 01 BB. Bits above the width are dropped.
    void Be(std::size_t at, std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i, v >>= 8) {
            bytes_.at(at + i) = static_cast<char>(v & 0xFF);
        }
    }
    // Lowest byte first: 0x0102 in two bytes becomes 02 01.
    void Le(std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i, v >>= 8) {
            bytes_.at(at + i) = static_cast<char>(v & 0xFF);
        }
    }
    // The text and NULs to the end of the field; a text as wide as the field
    // has no NUL.
    void Text(std::size_t at, const std::string& text, std::size_t width) {
        // Throws rather than cutting the text, so a test value that doesn't fit is noticed at
        // once.
        if (text.size() > width) {
            throw std::invalid_argument("text wider than its field: " + text);
        }
        for (std::size_t i = 0; i < width; ++i) {
            bytes_.at(at + i) = i < text.size() ? text[i] : '\0';
        }
    }
    // Moves the buffer out, so it must be the last call on the record.
    std::string take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

// Text fields are 41 bytes wide, and the numbers after them start on even offsets. The exporter
// ends at byte 50, so byte 51 keeps the filler and the receive time starts at 52. Flow fields
// without a place in this layout, such as npar and direction, are left out.
std::string EncodeCompact(const Flow& f) {
    Record r(216);
    r.Be(0, f.flow_id, 8);
    r.U8(8, f.netflow_version);
    r.U8(9, f.ip_version);
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.bytes, 4);
    r.Be(60, f.packets, 4);
    r.U8(64, f.protocol);
    r.U8(65, f.tos);
    r.U8(66, f.tcp_flags);
    r.Be(68, f.src_port, 2);
    r.Text(70, f.src, 41);
    r.Be(112, f.dst_port, 2);
    r.Text(114, f.dst, 41);
    r.Be(156, f.src_as, 4);
    r.Be(160, f.dst_as, 4);
    r.Be(164, f.end, 4);
    r.Be(168, f.start, 4);
    r.Text(172, f.nexthop, 41);
    return r.take();
}

// Adds sequence, category, direction and npar to the compact fields, which moves the later
// offsets. npar follows the next hop directly, 180 + 41 = 221, and ends at 477, leaving three
// filler bytes.
std::string EncodeAnalytic(const Flow& f) {
    Record r(480);
    r.Be(0, f.flow_id, 8);
    r.U8(8, f.netflow_version);
    r.U8(9, f.ip_version);
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.sequence, 4);
    r.U8(60, f.category);
    r.U8(61, f.direction);
    r.Be(64, f.bytes, 4);
    r.Be(68, f.packets, 4);
    r.U8(72, f.protocol);
    r.U8(73, f.tos);
    r.U8(74, f.tcp_flags);
    r.Be(76, f.src_port, 2);
    r.Text(78, f.src, 41);
    r.Be(120, f.dst_port, 2);
    r.Text(122, f.dst, 41);
    r.Be(164, f.src_as, 4);
    r.Be(168, f.dst_as, 4);
    r.Be(172, f.end, 4);
    r.Be(176, f.start, 4);
    r.Text(180, f.nexthop, 41);
    r.Text(221, f.npar, 256);
    return r.take();
}

void EncodeGeo(Record& r, std::size_t base, const Geo& g, bool gap_before_netmask) {
    // Offsets relative to the organization field (1123 for the source).
    r.Text(base, g.organization, 100);
    r.Text(base + 100, g.begin_ip, 18);
    r.Text(base + 118, g.end_ip, 18);
    // The extra byte puts the two-byte netmask on an even offset: 1123 + 136 + 1 = 1260 for the
    // source, 1616 + 136 = 1752 for the destination. From here the block takes 356 bytes in both
    // cases, so the source ends at 1616, where the destination starts, and the destination ends at
    // 2108, where the host names start.
    std::size_t at = base + 136 + (gap_before_netmask ? 1 : 0);
    r.Le(at, g.netmask, 2);
    r.Text(at + 2, g.isp_as, 60);
    r.Text(at + 62, g.country_code, 4);
    r.Text(at + 66, g.region, 20);
    r.Text(at + 86, g.region_name, 60);
    r.Text(at + 146, g.city, 60);
    r.Text(at + 206, g.postal_code, 16);
    r.Text(at + 222, g.longitude, 49);
    r.Text(at + 271, g.latitude, 49);
    r.Le(at + 320, g.area_code, 4);
    r.Text(at + 324, g.time_zone, 32);
}

// Bytes 304 to 1122 have no field and keep the filler. From 1123 on, the blocks and texts follow
// one another without gaps up to the template id at 3356.
std::string EncodeFull(const Flow& f) {
    Record r(3360);
    r.Be(0, f.flow_id, 8);
    r.U8(8, f.netflow_version);
    r.U8(9, f.ip_version);
    r.Text(10, f.exporter, 41);
    r.Be(52, f.received, 4);
    r.Be(56, f.sequence, 4);
    r.U8(60, f.category);
    r.U8(80, f.direction);
    r.Be(84, f.bytes, 4);
    r.Be(88, f.packets, 4);
    r.U8(96, f.protocol);
    r.U8(97, f.tos);
    r.U8(98, f.tcp_flags);
    r.Be(100, f.src_port, 2);
    r.Text(102, f.src, 41);
    r.U8(143, f.src_prefix);
    // Little-endian, unlike the ports and counters around it.
    r.Le(144, f.ingress, 2);
    r.Be(146, f.dst_port, 2);
    r.Text(148, f.dst, 41);
    r.U8(189, f.dst_prefix);
    r.Text(192, f.nexthop, 41);
    r.Be(236, f.src_as, 4);
    r.Be(240, f.dst_as, 4);
    r.Text(244, f.bgp_nexthop, 52);
    r.Be(296, f.end, 4);
    r.Be(300, f.start, 4);
    EncodeGeo(r, 1123, f.src_geo, true);
    EncodeGeo(r, 1616, f.dst_geo, false);
    r.Text(2108, f.src_hostname, 96);
    r.Text(2204, f.dst_hostname, 96);
    r.Text(2300, f.rule, 256);
    r.Text(2556, f.nbar, 256);
    r.Text(2812, f.npar, 256);
    r.Text(3068, f.xinfo, 256);
    r.Text(3324, f.observation_domain, 32);
    r.Be(3356, f.template_id, 2);
    return r.take();
}

}  // namespace

// Must agree with the buffer sizes in the encoders. A demo record is a compact one between two
// blocks of 8192 bytes: 8192 + 216 + 8192 = 16600.
std::size_t RecordSizeOf(std::uint8_t format) {
    switch (format) {
        case kDemo:
            return 16600;
        case kCompact:
            return 216;
        case kAnalytic:
            return 480;
        case kFull:
            return 3360;
        default:
            return 216;  // unknown codes: any size will do
    }
}

std::string EncodeRecord(std::uint8_t format, const Flow& flow) {
    switch (format) {
        case kDemo:
            return std::string(8192, '\x5A') + EncodeCompact(flow) + std::string(8192, '\x5A');
        case kAnalytic:
            return EncodeAnalytic(flow);
        case kFull:
            return EncodeFull(flow);
        // Covers kCompact and unknown codes alike, which lets tests build files with a format the
        // tools don't know.
        default:
            return EncodeCompact(flow);
    }
}

// Format and version are stored as given, without a check. An empty list gives the four header
// bytes alone.
std::string EncodeFile(std::uint8_t format, const std::vector<Flow>& flows, std::uint8_t version) {
    std::string bytes{'K', 'W', static_cast<char>(format), static_cast<char>(version)};
    for (const Flow& flow : flows) {
        bytes += EncodeRecord(format, flow);
    }
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state through the write, so this check covers it
    // as well.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that can't be opened reads as an empty string, not as an error.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovftools-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern then
    // holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code doesn't throw on file system errors, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) {
        had_ = true;
        // Copied before setenv, which may invalidate the pointer from getenv.
        saved_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // Keeps an unset TZ apart from an empty one, which the C library treats differently.
    if (had_) {
        setenv("TZ", saved_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

Flow RichFlow() {
    Flow f;
    f.flow_id = 0x0102030405060708;
    f.netflow_version = 9;
    f.ip_version = 4;
    f.exporter = "192.0.2.1";
    f.received = 1615107903;  // 07/03/2021 09:05:03 UTC
    f.sequence = 0x00010203;
    f.category = 3;
    f.direction = 2;
    f.bytes = 0x00C0FFEE;
    f.packets = 0x0000BEEF;
    f.protocol = 6;
    f.tos = 0x28;
    f.tcp_flags = 0x1B;
    f.src_port = 0x01BB;  // 443
    f.src = "10.1.2.3";
    f.src_prefix = 24;
    f.ingress = 0x0102;   // 258 stored little-endian
    f.dst_port = 0xC350;  // 50000
    f.dst = "2001:db8::dead:beef";
    f.dst_prefix = 64;
    f.nexthop = "10.1.2.254";
    f.src_as = 64500;
    f.dst_as = 4200000000;
    f.bgp_nexthop = "203.0.113.9";
    f.start = 1615107900;
    f.end = 1615107961;
    // The quote, backslash and tab need escaping in JSON, and "ABCD" fills its four-byte country
    // code without a NUL.
    f.src_geo = {"Example \"Org\" \\ Ltd",
                 "10.0.0.0",
                 "10.255.255.255",
                 0x0008,
                 "AS64500 Example\tNet",
                 "ABCD",
                 "NW",
                 "North West",
                 "Springfield",
                 "12345-678",
                 "-122.4194",
                 "37.7749",
                 0x01020304,
                 "America/Los_Angeles"};
    f.dst_geo = {
        "Dst Org", "2001:db8::",   "2001:db8::ffff", 0x0030,  "AS4200000000 Far", "DE",
        "BE",      "Berlin",       "Berlin",         "10115", "13.4050",          "52.5200",
        30,        "Europe/Berlin"};
    f.src_hostname = "src.example.org";
    f.dst_hostname = "dst.example.net";
    f.rule = "rule\nwith line";
    f.nbar = "ssl";
    f.npar = "HTTPS/DNS-over-HTTPS";
    // Split in two because a hex escape takes all the hex digits that follow: in one literal, the
    // e of "esc" would become part of \x07.
    f.xinfo = std::string("bell\x07") + "esc\x1b";
    f.observation_domain = std::string(32, 'O');  // fills its field: no NUL
    f.template_id = 0x0104;                       // 260
    return f;
}

Flow EdgeFlow() {
    Flow f;
    // Turns negative if a tool reads it as a signed 64-bit number.
    f.flow_id = 0x8000000000000005;
    f.received = 0xFFFFFFFF;
    f.start = 0x80000000;
    f.direction = 64;
    f.category = 16;
    f.exporter = "exp\"orter";
    f.npar = "a \"quoted\" name";
    f.bytes = 0xFFFFFFFF;
    f.src_port = 65535;
    return f;
}

}  // namespace ovftools::testing
