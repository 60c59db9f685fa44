// Every dataset request, read the way the suite reads replies: shape, record keys,
// closing elements, every field with its value type, and totals that add up.
#include <gtest/gtest.h>
#include <orvane/testkit.h>
#include <simdjson.h>

#include <charconv>
#include <functional>
#include <memory>
#include <set>

#include "tls_client.h"

namespace orvane::simtest {
namespace {

using testkit::SimServer;
using Fields = std::vector<std::pair<std::string, char>>;  // name, type N / T / V

// ---- field lists of the record types --------------------------------------------------

const std::vector<std::string> kCap = {
    "Unclassified",     "WEB",         "MAIL",           "VPN",
    "Management",       "DataStorage", "Authentication", "NetworkOperation",
    "SystemsOperation", "P2P",         "VoiceVideo",     "Printing",
    "NetworkTunnel",    "Database",    "Social",         "Gaming",
    "Unwanted",         "Trading",     "Automation"};
// The same 19 categories as kCap in the same order, in the spelling that follows
// "count_relationship_".
const std::vector<std::string> kLow = {
    "unclassified",      "web",          "mail",           "vpn",
    "management",        "data_storage", "authentication", "network_operation",
    "systems_operation", "p2p",          "voice_video",    "printing",
    "network_tunnel",    "database",     "social",         "gaming",
    "unwanted",          "trading",      "automation"};
// The flow statistics shorten some names (NetOps, SysOps, NetTunnel) and add Backup and Bigdata.
// Unclassified and P2P are missing here because StatsFields lists them with the risk counters.
const std::vector<std::string> kStats = {
    "Web",      "VPN",        "Mail",       "Management", "DataStorage", "Authentication", "NetOps",
    "SysOps",   "VoiceVideo", "Printing",   "NetTunnel",  "Database",    "Social",         "Gaming",
    "Unwanted", "Trading",    "Automation", "Backup",     "Bigdata"};
const std::vector<std::string> kFlags = {"SYN", "RST", "ACK", "FIN",  "URG",
                                         "PSH", "ECN", "CWR", "NULL", "XMAS"};

// Appends to what is there, so a record's list can be built from several calls with different
// types. Order does not matter, since CheckFields looks fields up by name.
void Add(Fields& fields, char type, std::initializer_list<std::string> names) {
    for (const auto& name : names) {
        fields.emplace_back(name, type);
    }
}
// Builds each name from three parts: "tcp_", "SYN" and "_count" give "tcp_SYN_count".
void AddEach(Fields& fields, char type, const std::string& prefix,
             const std::vector<std::string>& names, const std::string& suffix = "") {
    for (const auto& name : names) {
        fields.emplace_back(prefix + name + suffix, type);
    }
}

Fields InfoFields() {
    Fields f;
    // FlowsPerSecond and its neighbours are figures, yet they are listed as T: the reply must
    // carry them as JSON strings, and their content is not examined.
    Add(f, 'T',
        {"OpSys", "Hardware", "Threading", "Cores", "Release", "DataFrom", "FlowsPerSecond",
         "PacketsPerSecond", "TotalReceivedFlows"});
    Add(f, 'N',
        {"hostIPv4CacheLimit", "hostIPv4CacheCurrent", "hostIPv4Seen", "hostIPv6CacheLimit",
         "hostIPv6CacheCurrent", "hostIPv6Seen", "relationCount", "ip4cache_memory",
         "ip6cache_memory", "index_memory", "relations_memory", "geoinfo_memory",
         "behaviour_memory", "mailinfo_memory", "routerinfo_memory", "storageinfo_memory",
         "webinfo_memory"});
    // V asks only that the field exists, whatever its JSON type.
    Add(f, 'V', {"activeThreads", "requestedThreads"});
    return f;
}

// The switches are text too, so a JSON true or false in one of them fails the check.
Fields ConfFields() {
    Fields f;
    Add(f, 'T',
        {"Version", "Build", "daemonStarted", "IPCacheValid", "BGP4ListEnabled", "BGP6ListEnabled",
         "DNS4ListEnabled", "DNS6ListEnabled", "NTP4ListEnabled", "NTP6ListEnabled", "NPAREnabled",
         "CustomNetworksEnabled", "TrafficRulesEnabled", "IPCacheEnabled", "TORListEnabled",
         "GeoIPEnabled", "LUAEnabled", "RelationshipEnabled"});
    return f;
}

// Comes to 104 fields: 1 text, 10 totals, 12 risks and 19 categories with three counters each (36
// + 57).
Fields StatsFields() {
    Fields f;
    Add(f, 'T', {"DataFrom"});
    Add(f, 'N',
        {"totalFlows", "duplicatedFlows", "totalFlowsIPv4", "totalFlowsIPv6", "totalBytes",
         "totalBytes4", "totalBytes6", "totalPackets", "totalPackets4", "totalPackets6"});
    // For risks the name stands in the middle, as in "totalScanFlows"; for the categories below it
    // stands at the end, as in "totalFlowsWeb".
    for (const std::string k : {"Risky", "Scan", "Flood", "Bogon", "BadIP", "Unclassified", "P2P",
                                "TOR", "IRC", "UnallowedVPN", "UnallowedTUN", "UnallowedSNMP"}) {
        Add(f, 'N', {"total" + k + "Flows", "total" + k + "Bytes", "total" + k + "Packets"});
    }
    AddEach(f, 'N', "totalFlows", kStats);
    AddEach(f, 'N', "totalBytes", kStats);
    AddEach(f, 'N', "totalPackets", kStats);
    return f;
}

// Used in full behind a prefix, so the exporter's counters have names such as
// "counter_bytes_FLOW_UNKNOWN".
const std::vector<std::string> kDirections = {
    "FLOW_INTERNAL_TO_INTERNAL", "FLOW_INTERNAL_TO_INTERNET",
    "FLOW_INTERNET_TO_INTERNAL", "FLOW_INTERNET_TO_INTERNET",
    "FLOW_INTERNAL_TO_UNKNOWN",  "FLOW_INTERNET_TO_UNKNOWN",
    "FLOW_HOST_INTERNAL",        "FLOW_UNKNOWN"};

// One list serves the single exporter and both exporter lists, so a field added here is demanded
// of all three replies.
Fields ExporterFields() {
    Fields f;
    Add(f, 'T', {"exporterAddress", "firstPacketTime", "lastPacketTime"});
    // TCP alone has a flow counter beside bytes and packets, so the protocol names cannot come
    // from a loop over equal pairs as in HostGroups1To7.
    Add(f, 'N',
        {"totBytesSeen",
         "totPacketsSeen",
         "avgFlowSec",
         "avgPktSec",
         "IPv4TrafficBytes",
         "IPv4TrafficPackets",
         "IPv6TrafficBytes",
         "IPv6TrafficPackets",
         "TCPTrafficBytes",
         "TCPTrafficPackets",
         "TCPTrafficFlows",
         "UDPTrafficBytes",
         "UDPTrafficPackets",
         "ICMPTrafficBytes",
         "ICMPTrafficPackets",
         "IGMPTrafficBytes",
         "IGMPTrafficPackets",
         "OtherTrafficBytes",
         "OtherTrafficPackets",
         "nf1packets",
         "nf1flows",
         "nf5packets",
         "nf5flows",
         "nf9packets",
         "nf9flows",
         "nf9templates",
         "nf10packets",
         "nf10flows",
         "nf10templates",
         "sf5flows"});
    AddEach(f, 'N', "traffic", kCap);
    AddEach(f, 'N', "tcp_", kFlags, "_count");
    // Eight directions in two units give 16 fields.
    AddEach(f, 'N', "counter_bytes_", kDirections);
    AddEach(f, 'N', "counter_packets_", kDirections);
    return f;
}

// Shared by all the flow tables, whatever they select. A text field that does not apply to a flow,
// such as dnsQuery, must still be present; an empty string is enough, whereas a numeric field may
// not be empty.
Fields FlowFields() {
    Fields f;
    Add(f, 'N',
        {"FlowID", "netflowVersion", "templateID", "ipVersion", "srcPort", "dstPort",
         "FlowDuration", "connPackets", "connBytes", "tcp_flags", "QoS", "forwardingStatus",
         "processPID", "processParentPID"});
    Add(f, 'T',
        {"exporterAddress",
         "ipProtocol",
         "srcAddr",
         "dstAddr",
         "natInsideSrcAddr",
         "natInsideDstAddr",
         "srcMACAddress",
         "dstMACAddress",
         "srcHostname",
         "dstHostname",
         "nextHop",
         "FlowDirection",
         "firstPacketTime",
         "lastPacketTime",
         "flowType",
         "NPAR",
         "RULE",
         "XINFO",
         "NBAR",
         "trafficCategory",
         "username",
         "processName",
         "exePath",
         "commandName",
         "platform",
         "dnsQuery",
         "httpURL",
         "filename"});
    Add(f, 'V', {"dateReceived", "srcVLAN", "dstVLAN"});
    return f;
}

// The part of a host record that the /ipinfo cases check by itself and HostFields extends. The
// address field has a different name for each IP version; an empty argument leaves it unchecked.
Fields HostGroups1To7(const std::string& address_field) {
    Fields f;
    if (!address_field.empty()) {
        Add(f, 'T', {address_field});
    }
    Add(f, 'T',
        {"FQDN", "organization", "ISP_AS", "CountryCode", "Region", "Region_Name", "City",
         "PostalCode", "Areacode", "Latitude", "Longitude", "Timezone", "firstPacketTime",
         "lastPacketTime", "lastTCPPacketTime", "lastUDPPacketTime", "lastICMPPacketTime",
         "lastIGMPPacketTime", "lastOtherPacketTime"});
    Add(f, 'N',
        {"ASN", "src_hits", "src_bytes", "src_packets", "dst_hits", "dst_bytes", "dst_packets"});
    // Seven protocols in two units give 14 fields, from "IPv4TrafficBytes" to
    // "OtherTrafficPackets".
    for (const std::string t : {"IPv4", "IPv6", "TCP", "UDP", "ICMP", "IGMP", "Other"}) {
        Add(f, 'N', {t + "TrafficBytes", t + "TrafficPackets"});
    }
    // Two counters for each category that differ only in the prefix: "bytesTrafficWEB" and
    // "trafficWEB".
    AddEach(f, 'N', "bytesTraffic", kCap);
    AddEach(f, 'N', "traffic", kCap);
    AddEach(f, 'N', "count_relationship_", kLow);
    AddEach(f, 'N', "tcp_", kFlags, "_count");
    return f;
}

// The full record of the host caches: the groups above plus services, locations and risk marks.
Fields HostFields(const std::string& address_field) {
    Fields f = HostGroups1To7(address_field);
    // Each of the 22 services brings five fields, 110 in all. For "smb" these are smb_bytes,
    // smb_packets and smb_hits as whole numbers, and smb_firstseen and smb_lastseen as text.
    for (const std::string s :
         {"http",         "https", "social", "smb",  "nfs",   "ftp",        "tftp",      "iscsi",
          "from_netflow", "bgp",   "rip",    "ospf", "eigrp", "snmpclient", "snmpagent", "smtp",
          "smtps",        "pop3",  "pop3s",  "imap", "imaps", "webmail"}) {
        Add(f, 'N', {s + "_bytes", s + "_packets", s + "_hits"});
        Add(f, 'T', {s + "_firstseen", s + "_lastseen"});
    }
    Add(f, 'T',
        {"http_info", "https_info", "social_info", "webLocation", "dataStoreIPLocation",
         "routerIPLocation", "mailLocation"});
    Add(f, 'N', {"threatIndex", "previousThreatIndex", "seenFlows", "riskFlows"});
    // Fifteen risks, each seen as source and as destination: "wasScanSrc" and "wasScanDst". They
    // are whole numbers, so a JSON true or false would fail.
    for (const std::string x :
         {"Scan", "Flood", "Bogon", "Bad", "Clear", "UnallowedDNS", "UnallowedNTP", "UnallowedBGP",
          "UnallowedSNMP", "UnallowedVPN", "UnallowedTUN", "Unclassified", "Tor", "P2P", "IRC"}) {
        Add(f, 'N', {"was" + x + "Src", "was" + x + "Dst"});
    }
    return f;
}

// A shorter host record for the top 100 lists. ASN only has to exist here, whereas HostGroups1To7
// wants a whole number.
Fields TopHostFields(const std::string& address_field) {
    Fields f;
    Add(f, 'T', {address_field, "FQDN"});
    Add(f, 'V', {"ASN"});
    // The backup and bigdata counters are named one by one because kLow, which supplies the
    // others, has no such entries.
    Add(f, 'N',
        {"src_hits", "src_bytes", "src_packets", "dst_hits", "dst_bytes", "dst_packets",
         "count_relationship_backup", "count_relationship_bigdata"});
    AddEach(f, 'N', "count_relationship_", kLow);
    return f;
}

// `detailed` adds the packet counters and the last time that the scan and flood lists carry; the
// lists of unknown services are checked without them.
Fields ListedHostFields(bool detailed) {
    Fields f;
    Add(f, 'T', {"ipAddress"});
    Add(f, 'N', {"ipVersion", "hits", "bytes", "packets"});
    if (detailed) {
        Add(f, 'N',
            {"count_tcp", "count_udp", "count_icmp", "count_syns", "count_fin", "count_null",
             "count_ack", "count_xmas"});
        Add(f, 'T', {"lastPacketTime"});
    }
    return f;
}

// `protocol` is a whole number here but text in NparFields, so the two lists cannot be merged. The
// category is left out for the group of other protocols.
Fields ProtocolStatFields(bool with_category) {
    Fields f;
    Add(f, 'N', {"protocol", "port", "hits", "bytes", "packets"});
    Add(f, 'T', {"description"});
    if (with_category) {
        Add(f, 'T', {"trafficCategory"});
    }
    return f;
}

Fields NparFields() {
    Fields f;
    Add(f, 'T', {"protocol", "description", "trafficCategory"});
    Add(f, 'N', {"port", "hits", "bytes", "packets"});
    return f;
}

Fields NetworkFields(bool custom) {
    Fields f;
    Add(f, 'T', {"name", "subnet", "description"});
    // Custom networks have three fields where known ones have `zone`. The type is spelled out in
    // both branches because a bare braced list cannot be an operand of "?:".
    Add(f, 'T',
        custom ? std::initializer_list<std::string>{"trafficCategory", "use_as_npar", "as"}
               : std::initializer_list<std::string>{"zone"});
    Add(f, 'N', {"netmask", "ipVersion", "hits", "bytes", "packets"});
    return f;
}

Fields RuleFields() {
    Fields f;
    // What defines a rule only has to be present, in whatever type the server sends it; the three
    // counters below must be whole numbers.
    Add(f, 'V',
        {"name", "description", "exporter", "ipVersion", "ipProtocol", "srcAddr", "srcMask",
         "srcPort", "dstAddr", "dstMask", "dstPort", "maxpacketsize", "action", "classification",
         "storeMatching", "addToNST", "nparMATCH", "xinfoMATCH", "negateRule"});
    Add(f, 'N', {"hits", "bytes", "packets"});
    return f;
}

// `action` must be a whole number here, while RuleFields accepts any type for it.
Fields MatrixFields() {
    Fields f;
    Add(f, 'T',
        {"srcZone", "srcSubnet", "srcDescr", "dstZone", "dstSubnet", "dstDescr", "ipProtocol",
         "FlowDirection", "NPAR", "RULE", "FirstSeen", "LastSeen", "trafficCategory", "risklevel",
         "risktype", "classification"});
    Add(f, 'N', {"srcNetmask", "dstNetmask", "dstPort", "hits", "bytes", "packets", "action"});
    return f;
}

Fields NotificationFields() {
    Fields f;
    Add(f, 'V', {"EventID", "timestamp", "level", "source", "trafficCategory", "message"});
    return f;
}

// Comes to 107 fields: 5 general ones, 18 categories and 16 risks with three counters each (54 +
// 48).
Fields HistoryFields() {
    Fields f;
    Add(f, 'T', {"timestamp"});
    Add(f, 'N', {"fps", "ipv4_count", "ipv6_count", "rel_count"});
    // A list of its own because it has "l2", which kLow lacks, and leaves "p2p" and "unclassified"
    // to the risks below.
    for (const std::string c :
         {"authentication", "automation", "data_storage", "database", "gaming", "l2", "mail",
          "management", "network_operation", "network_tunnel", "printing", "social",
          "systems_operation", "trading", "unwanted", "voice_video", "vpn", "web"}) {
        Add(f, 'N', {"flows_" + c, "bytes_" + c, "packets_" + c});
    }
    // The risks put the unit last and without an underscore, "scanflows", where the categories
    // have "flows_web".
    for (const std::string k : {"badip", "bogon", "cleartext", "flood", "irc", "p2p", "risky",
                                "scan", "tor", "unallowedsnmp", "unallowedtun", "unallowedvpn",
                                "unallowedbgp", "unallowedntp", "unalloweddns", "unclassified"}) {
        Add(f, 'N', {k + "flows", k + "bytes", k + "packets"});
    }
    return f;
}

Fields RelationFields() {
    Fields f;
    Add(f, 'T',
        {"TargetAddress", "TargetFQDN", "CountryCode", "RegionCode", "RegionName", "City",
         "Organization"});
    // Six protocols, not the seven of HostGroups1To7: IGMP is not asked for here.
    for (const std::string t : {"IPv4", "IPv6", "TCP", "UDP", "ICMP", "Other"}) {
        Add(f, 'N', {t + "TrafficBytes", t + "TrafficPackets"});
    }
    // Relations count bytes and packets by category, so the second prefix is "packetsTraffic" and
    // not the host record's "traffic".
    AddEach(f, 'N', "bytesTraffic", kCap);
    AddEach(f, 'N', "packetsTraffic", kCap);
    AddEach(f, 'N', "tcp_", kFlags, "_count");
    return f;
}

// ---- reading ----------------------------------------------------------------------------

bool IsN(simdjson::dom::element value) {
    // A JSON integer passes with either sign; a fraction is neither of these types nor a string,
    // and fails below.
    if (value.is_int64() || value.is_uint64()) {
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS || text.empty()) {
        return false;
    }
    std::uint64_t n = 0;
    // The whole text must be consumed: "12" passes, while "12 " stops at the space. "-5" fails
    // because the target is unsigned, and a value beyond 64 bits fails through `ec`.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size();
}

// Reports each missing or mistyped field and goes on, so one run shows all the gaps of a record.
// Fields that the list does not name go unnoticed.
void CheckFields(simdjson::dom::object record, const Fields& fields, const std::string& where) {
    for (const auto& [name, type] : fields) {
        simdjson::dom::element value;
        if (record[name].get(value) != simdjson::SUCCESS) {
            ADD_FAILURE() << where << ": no field " << name;
            continue;
        }
        // V matches neither branch: finding the field was its whole check.
        if (type == 'N') {
            EXPECT_TRUE(IsN(value)) << where << ": " << name << " is not a whole number";
        } else if (type == 'T') {
            EXPECT_TRUE(value.is_string()) << where << ": " << name << " is not text";
        }
    }
}

// The one member of element `i`, which must be named `key`.
simdjson::dom::object Member(simdjson::dom::array array, std::size_t i, const std::string& key) {
    // ASSERT_ macros need a function that returns void, so mismatches are recorded with EXPECT_
    // here.
    simdjson::dom::object element, record;
    EXPECT_EQ(array.at(i).get(element), simdjson::SUCCESS);
    // The key carries the record's number, so a gap in the numbering or a second member beside the
    // record is reported.
    EXPECT_EQ(element.size(), 1u) << "element " << i;
    EXPECT_EQ(element[key].get(record), simdjson::SUCCESS) << "element " << i << " has no " << key;
    return record;
}

// kSingle has its record in element 0, kList numbers its records from 0, kGrouped joins three
// numbered runs, and kHeaded puts one element before the records.
enum class Shape { kList, kSingle, kGrouped, kHeaded };

// One request and what its reply must look like; the test below interprets it, so a new dataset of
// a known shape needs no new test code.
struct DatasetCase {
    std::string request;
    Shape shape;
    std::string prefix;
    // Read for kList only: the array ends with an element that is not a record.
    bool closing;
    // A function and not a list, so the names are built when the case runs and not for all cases
    // at registration.
    std::function<Fields()> fields;
    // Checked for kList and kHeaded. The default of 1 makes an empty table a failure.
    std::size_t min_records = 1;
};

class DatasetTest : public testing::TestWithParam<DatasetCase> {
  protected:
    // One server answers all the cases, which spares a process start for each. The cases only send
    // GET requests, so they can share it.
    static void SetUpTestSuite() { sim_ = std::make_unique<SimServer>(SimServer::Start()); }
    // Destroying the object stops the server process here and not at program exit.
    static void TearDownTestSuite() { sim_.reset(); }
    static inline std::unique_ptr<SimServer> sim_;
};

// Opens a session of its own for the request, then walks the reply as its shape demands.
TEST_P(DatasetTest, ShapeKeysAndFieldsAreRight) {
    const DatasetCase& c = GetParam();
    const Exchange e = RunSession(sim_->host(), sim_->port(), sim_->ca_file(),
                                  LoginLine("tester", "secret"), c.request);
    // The parsed elements live in the parser's memory, so it has to outlive `array` and the
    // records taken from it.
    simdjson::dom::parser parser;
    simdjson::dom::array array;
    ASSERT_EQ(parser.parse(e.reply).get(array), simdjson::SUCCESS) << e.reply.substr(0, 200);
    const Fields fields = c.fields();
    const std::size_t length = array.size();
    switch (c.shape) {
        case Shape::kSingle:
            ASSERT_GE(length, 1u);
            CheckFields(Member(array, 0, c.prefix), fields, c.request);
            break;
        case Shape::kList: {
            // With a closing element, 101 elements mean 100 records, numbered 0 to 99.
            const std::size_t records = length - (c.closing ? 1 : 0);
            ASSERT_GE(records, c.min_records);
            for (std::size_t i = 0; i < records; ++i) {
                CheckFields(Member(array, i, c.prefix + std::to_string(i)), fields,
                            c.request + " #" + std::to_string(i));
            }
            // The last element must be an object that does not hold the next record. If the server
            // left out the closing element and sent 100 records, 99 would be counted, and the last
            // element would hold number 99 and fail here.
            if (c.closing) {
                simdjson::dom::object last;
                ASSERT_EQ(array.at(length - 1).get(last), simdjson::SUCCESS);
                EXPECT_EQ(last[c.prefix + std::to_string(records)].error(),
                          simdjson::NO_SUCH_FIELD);
            }
            break;
        }
        case Shape::kGrouped: {
            // 300 elements give groups of 100.
            const std::size_t group = length / 3;
            ASSERT_EQ(group, 100u);
            // The groups need different field lists, so `fields` from the case is not used for
            // this shape.
            const std::pair<std::string, Fields> groups[] = {
                {"tcpStat", ProtocolStatFields(true)},
                {"udpStat", ProtocolStatFields(true)},
                {"othStat", ProtocolStatFields(false)}};
            for (std::size_t g = 0; g < 3; ++g) {
                for (std::size_t i = 0; i < group; ++i) {
                    // The numbering restarts in each group while the array runs on: "udpStat7" is
                    // element 1 * 100 + 7 = 107.
                    CheckFields(Member(array, g * 100 + i, groups[g].first + std::to_string(i)),
                                groups[g].second, c.request);
                }
            }
            break;
        }
        case Shape::kHeaded: {
            // Of the two headed replies, the history is recognised by its record prefix. It has
            // its own head and one more element after the records.
            const bool history = c.prefix == "item_";
            if (history) {
                simdjson::dom::element when;
                // A failed lookup is carried along the chain, so a missing head, snapshot or date
                // all show up in this one check.
                EXPECT_EQ(array.at(0)["snapshot_data"]["dateTime"].get(when), simdjson::SUCCESS);
            }
            // For the history 290 elements give 290 - 1 - 1 = 288 records, just the minimum its
            // case asks for; for relations only the head is taken off.
            const std::size_t records = length - 1 - (history ? 1 : 0);
            ASSERT_GE(records, c.min_records);
            for (std::size_t i = 0; i < records; ++i) {
                // The head shifts the records by one: record 0 is element 1.
                CheckFields(Member(array, i + 1, c.prefix + std::to_string(i)), fields, c.request);
            }
            break;
        }
    }
}

// Requests with a shape or record of their own stand in the table; groups that differ only in the
// path are added by the loops after it. The text of a request also becomes its test name, so it
// must not occur twice.
std::vector<DatasetCase> Cases() {
    std::vector<DatasetCase> cases = {
        {"GET /info\n", Shape::kSingle, "OrvaneInfo", false, InfoFields},
        {"GET /serverconf\n", Shape::kSingle, "ServerConfig0", false, ConfFields},
        {"GET /flowstats\n", Shape::kSingle, "FlowStats", false, StatsFields},
        {"GET /ipinfo 10.1.0.1\n", Shape::kSingle, "IPCache_single_entry", false,
         [] { return HostGroups1To7(""); }},
        {"GET /ipinfo 198.51.100.200\n", Shape::kSingle, "IPCache_single_entry", false,
         [] { return HostGroups1To7(""); }},
        {"GET /exporter 10.250.0.1\n", Shape::kSingle, "FlowExporter_single_entry", false,
         ExporterFields},
        {"GET /exporters4\n", Shape::kList, "exporter", true, ExporterFields},
        {"GET /exporters6\n", Shape::kList, "exporter", true, ExporterFields},
        {"GET /ipcache4\n", Shape::kList, "IPCache4_entry_", true,
         [] { return HostFields("ipv4address"); }},
        {"GET /ipcache4-internal\n", Shape::kList, "IPCache4_entry_", true,
         [] { return HostFields("ipv4address"); }},
        {"GET /ipcache6\n", Shape::kList, "IPCache6_entry_", true,
         [] { return HostFields("ipv6address"); }},
        {"GET /ipcache6-internal\n", Shape::kList, "IPCache6_entry_", true,
         [] { return HostFields("ipv6address"); }},
        {"GET /protocols-top100-bytes\n", Shape::kGrouped, "", false, [] { return Fields{}; }},
        {"GET /npar-tcp\n", Shape::kList, "tcpNPAR", true, NparFields},
        {"GET /npar-udp\n", Shape::kList, "udpNPAR", true, NparFields},
        {"GET /known-networks\n", Shape::kList, "Network", false,
         [] { return NetworkFields(false); }},
        {"GET /custom-networks\n", Shape::kList, "CustomNetwork", false,
         [] { return NetworkFields(true); }},
        {"GET /rules\n", Shape::kList, "Rule", false, RuleFields},
        {"GET /flowmatrix\n", Shape::kList, "FlowMatrixEntry", false, MatrixFields},
        {"GET /notifications\n", Shape::kList, "Event_", false, NotificationFields},
        {"GET /rel-last24h\n", Shape::kHeaded, "item_", true, HistoryFields, 288},
        {"GET /relations 10.1.0.1\n", Shape::kHeaded, "Relationship_", false, RelationFields},
        {"GET /templates\n", Shape::kList, "netflowTemplate", false,
         [] {
             // Fields numbered 0 stand for the repeated part: the length varies with the template,
             // so only the first entry is checked.
             return Fields{{"exporterAddress", 'T'}, {"templateID", 'N'},
                           {"netflowVersion", 'N'},  {"hits", 'N'},
                           {"lastUpdate", 'T'},      {"numberOfFields", 'N'},
                           {"HasNBARFields", 'T'},   {"IsOptionRecord", 'T'},
                           {"fieldName0", 'T'},      {"fieldPEN0", 'N'},
                           {"PENVendor0", 'T'},      {"fieldCode0", 'N'},
                           {"fieldType0", 'T'},      {"fieldSize0", 'N'}};
         }},
        {"GET /nbar\n", Shape::kList, "NBAR_NetflowTemplate", false,
         [] {
             // As with the templates, only the application numbered 0 is checked.
             return Fields{{"NBAR_exporterAddress", 'T'},
                           {"NBAR_TemplateID", 'N'},
                           {"entries", 'N'},
                           {"NBAR_Appl_ID_app_0", 'T'},
                           {"NBAR_Appl_Name_app_0", 'T'},
                           {"NBAR_Appl_Description_app_0", 'T'}};
         }},
    };
    for (const std::string family : {"4", "6"}) {
        for (const std::string by : {"srcbytes", "dstbytes", "relations"}) {
            // Six cases, such as "GET /ipcache6-top100-relations", each needing at least 100
            // records. The lambda copies `family` because it runs long after the loop variable is
            // gone.
            cases.push_back({"GET /ipcache" + family + "-top100-" + by + "\n", Shape::kList,
                             "ipcache" + family + "_entry_", true,
                             [family] { return TopHostFields("ipv" + family + "address"); }, 100});
        }
    }
    // These replies have no closing element, so their last element is checked as a record too.
    for (const std::string path :
         {"unknowndns", "unknownntp", "unknownbgp", "unknownvtep", "unknownsdn"}) {
        cases.push_back({"GET /" + path + "\n", Shape::kList, "Host", false,
                         [] { return ListedHostFields(false); }});
    }
    // The same shape as the group above, but with the longer record.
    for (const std::string path : {"scanners", "targets", "flooders", "floodvictims"}) {
        cases.push_back({"GET /" + path + "\n", Shape::kList, "Host", false,
                         [] { return ListedHostFields(true); }});
    }
    // All 32 tables must return at least one flow, so the data the server generates by default has
    // to contain an example of each kind.
    for (const std::string path : {"state-all",
                                   "state-tcp4",
                                   "state-udp4",
                                   "state-tcp6",
                                   "state-udp6",
                                   "state-other",
                                   "lastflowsbogons",
                                   "lastflowsreputation",
                                   "lastflowstor",
                                   "lastflowsp2p",
                                   "lastflowsrisky",
                                   "lastflowsunusual",
                                   "lastflowsunclassified",
                                   "lastflowsvpn",
                                   "lastflowsauthentication",
                                   "lastflowstunnel",
                                   "lastflowsvtep",
                                   "lastflowssdn",
                                   "lastflowsuser",
                                   "lastflowsprocess",
                                   "lastflowsagent",
                                   "lastflowssflow",
                                   "lastflowsdns",
                                   "lastflowsmulticast",
                                   "lastflowsextmgmt",
                                   "lastflowshttp",
                                   "top100flowsbysize",
                                   "top100flowsbypackets",
                                   "top100flowsbyduration",
                                   "lastflowscans",
                                   "lastflowflood",
                                   "longlivedicmp"}) {
        cases.push_back({"GET /" + path + "\n", Shape::kList, "Flow", true, FlowFields});
    }
    return cases;
}

// googletest allows only letters, digits and underscores in a name and requires names to be
// unique. "GET /state-all\n" loses its first four characters and becomes "_state_all_".
INSTANTIATE_TEST_SUITE_P(AllDatasets, DatasetTest, testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : info.param.request.substr(4)) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---- consistency -----------------------------------------------------------------------

class Consistency : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The fixed sizes are what the tests below compare with: 500 hosts and 900 flows. The seed
        // is repeated in the test of equal bytes, so these arguments have to change together.
        sim_ = std::make_unique<SimServer>(
            SimServer::Start({.extra_args = {"--hosts", "500", "--flows", "900", "--seed", "9"}}));
    }
    static void TearDownTestSuite() { sim_.reset(); }
    // Opens a new session for each call and returns a copy of the reply, so several replies can be
    // held at once.
    static std::string Get(const std::string& request) {
        return RunSession(sim_->host(), sim_->port(), sim_->ca_file(),
                          LoginLine("tester", "secret"), request)
            .reply;
    }
    // Reads a counter sent as a number or as digits in a string. A missing field throws on
    // conversion, which fails the test; text that does not start with a digit counts as 0.
    static std::uint64_t N(simdjson::dom::object record, const char* name) {
        simdjson::dom::element value = record[name];
        std::uint64_t n = 0;
        if (value.get_uint64().get(n) == simdjson::SUCCESS) {
            return n;
        }
        const std::string_view text = value.get_string();
        std::from_chars(text.data(), text.data() + text.size(), n);
        return n;
    }
    static inline std::unique_ptr<SimServer> sim_;
    // Each parse reuses the parser's memory and ends the life of earlier elements, so a test must
    // copy out what it needs before parsing the next reply.
    simdjson::dom::parser parser_;
};

// Checks the totals against their two IP versions, and the flow total against the number the
// server was started with.
TEST_F(Consistency, FlowStatisticsAddUp) {
    const std::string reply = Get("GET /flowstats\n");
    const simdjson::dom::object s = parser_.parse(reply).at(0)["FlowStats"];
    EXPECT_EQ(N(s, "totalFlows"), N(s, "totalFlowsIPv4") + N(s, "totalFlowsIPv6"));
    EXPECT_EQ(N(s, "totalBytes"), N(s, "totalBytes4") + N(s, "totalBytes6"));
    EXPECT_EQ(N(s, "totalPackets"), N(s, "totalPackets4") + N(s, "totalPackets6"));
    EXPECT_EQ(N(s, "totalFlows"), 900u);
    // Without any IPv6 flows the sums above would hold even if the split by version did not work.
    EXPECT_GT(N(s, "totalFlowsIPv6"), 0u);
}

// Compares counts, not flows: the five tables together must be as long as the table of all flows.
TEST_F(Consistency, StateTablesPartitionAllFlows) {
    std::size_t parts = 0;
    for (const char* request : {"GET /state-tcp4\n", "GET /state-udp4\n", "GET /state-tcp6\n",
                                "GET /state-udp6\n", "GET /state-other\n"}) {
        const std::string reply = Get(request);
        // The closing element is not a flow, so one is taken off each reply; counting it would
        // make the sum five too high.
        parts += simdjson::dom::array(parser_.parse(reply)).size() - 1;
    }
    const std::string all = Get("GET /state-all\n");
    // Checked against the configured number as well, so that two equally wrong counts do not pass.
    EXPECT_EQ(simdjson::dom::array(parser_.parse(all)).size() - 1, 900u);
    EXPECT_EQ(parts, 900u);
}

TEST_F(Consistency, ServerInfoCountsMatchTheCaches) {
    const std::string info = Get("GET /info\n");
    // Copied into an integer before the second parse, which invalidates the parsed /info reply.
    const std::uint64_t current =
        N(parser_.parse(info).at(0)["OrvaneInfo"], "hostIPv4CacheCurrent");
    const std::string cache = Get("GET /ipcache4\n");
    // The reply has one closing element beyond the hosts, which the server's own count does not
    // include.
    EXPECT_EQ(simdjson::dom::array(parser_.parse(cache)).size() - 1, current);
}

// Collects the addresses of the IPv4 host cache, then looks up the source of each IPv4 TCP flow
// among them.
TEST_F(Consistency, FlowsUseAddressesOfTheHostCaches) {
    std::set<std::string> addresses;
    const std::string cache = Get("GET /ipcache4\n");
    std::size_t i = 0;
    for (simdjson::dom::object element : simdjson::dom::array(parser_.parse(cache))) {
        simdjson::dom::object record;
        // The closing element has no entry under the next number, so its lookup fails and it is
        // passed over without a check for the end.
        if (element["IPCache4_entry_" + std::to_string(i++)].get(record) == simdjson::SUCCESS) {
            addresses.insert(std::string(std::string_view(record["ipv4address"])));
        }
    }
    // The set drops duplicates, so 500 entries for 500 hosts prove that no address was given
    // twice.
    EXPECT_EQ(addresses.size(), 500u) << "addresses are unique";
    const std::string flows = Get("GET /state-tcp4\n");
    // `k` numbers the elements, `total` the flows actually found; they differ by the closing
    // element.
    std::size_t k = 0, known = 0, total = 0;
    for (simdjson::dom::object element : simdjson::dom::array(parser_.parse(flows))) {
        simdjson::dom::object flow;
        if (element["Flow" + std::to_string(k++)].get(flow) != simdjson::SUCCESS) {
            continue;
        }
        ++total;
        // count on a set gives 0 or 1, so `known` reaches `total` only if each source address is
        // in the cache.
        known += addresses.count(std::string(std::string_view(flow["srcAddr"])));
    }
    EXPECT_EQ(known, total);
}

TEST_F(Consistency, SameSeedSameBytesOtherSeedOtherBytes) {
    // Started exactly like the suite's server, but as a second process, so the comparison covers
    // two separate runs.
    const SimServer same =
        SimServer::Start({.extra_args = {"--hosts", "500", "--flows", "900", "--seed", "9"}});
    const SimServer other =
        SimServer::Start({.extra_args = {"--hosts", "500", "--flows", "900", "--seed", "10"}});
    const std::string login = LoginLine("tester", "secret");
    // Whole replies are compared byte for byte, so they may contain nothing that varies from one
    // run to the next, such as the current time. The other seed must change all three of them.
    for (const char* request : {"GET /ipcache6\n", "GET /state-all\n", "GET /flowmatrix\n"}) {
        const std::string mine = Get(request);
        EXPECT_EQ(RunSession(same.host(), same.port(), same.ca_file(), login, request).reply, mine);
        EXPECT_NE(RunSession(other.host(), other.port(), other.ca_file(), login, request).reply,
                  mine);
    }
}

TEST(LargeReplies, GrowToTheRequestedSizeAndStayReadable) {
    // The server gets the target size as an argument; the bounds below repeat it and must change
    // with it.
    const SimServer sim = SimServer::Start({.extra_args = {"--fault", "large=2621440"}});
    const std::string login = LoginLine("tester", "secret");
    simdjson::dom::parser parser;
    // Two lists and a single record. The empty prefix marks the single one, whose key has no
    // number.
    for (const auto& [request, prefix] :
         std::vector<std::pair<std::string, std::string>>{{"GET /exporters4\n", "exporter"},
                                                          {"GET /state-all\n", "Flow"},
                                                          {"GET /info\n", ""}}) {
        const std::string reply =
            RunSession(sim.host(), sim.port(), sim.ca_file(), login, request).reply;
        // Accepts 2621440 to 2686976 bytes: a reply may overshoot the target by up to 65536.
        EXPECT_GE(reply.size(), 2621440u) << request;
        EXPECT_LE(reply.size(), 2621440u + 64 * 1024) << request;
        simdjson::dom::array array;
        ASSERT_EQ(parser.parse(reply).get(array), simdjson::SUCCESS) << request;
        if (!prefix.empty()) {
            // Leaves out the closing element. The keys have to count on without a gap to the end,
            // so a reply that merely repeated the same records to reach its size would fail.
            for (std::size_t i = 0; i + 1 < array.size(); ++i) {
                Member(array, i, prefix + std::to_string(i));
            }
        } else {
            // However large the reply is, the record must still be the only member of element 0.
            Member(array, 0, "OrvaneInfo");
        }
    }
}

}  // namespace
}  // namespace orvane::simtest
