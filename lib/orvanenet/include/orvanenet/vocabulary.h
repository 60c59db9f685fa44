// The server's vocabulary as it appears in field names: traffic categories in
// their three spellings, threat kinds (behaviour marks), TCP flags and flow
// directions. Shared by the programs and by the simulated server; header
// only, so the simulator uses it without linking the library.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvanenet::vocabulary {

// Traffic categories, capitalised ("traffic" + name, "bytesTraffic" + name),
// in the server's order. The exporter and host CSV exports and the desktop
// lists use the first 17 of them.
inline constexpr std::string_view kCategoryCapitalised[19] = {
    "Unclassified",     "WEB",         "MAIL",           "VPN",
    "Management",       "DataStorage", "Authentication", "NetworkOperation",
    "SystemsOperation", "P2P",         "VoiceVideo",     "Printing",
    "NetworkTunnel",    "Database",    "Social",         "Gaming",
    "Unwanted",         "Trading",     "Automation"};
inline constexpr std::size_t kListedCategories = 17;

// The same categories in lower case ("count_relationship_" + name); the top
// host records add backup and bigdata.
inline constexpr std::string_view kCategoryLower[19] = {
    "unclassified",      "web",          "mail",           "vpn",
    "management",        "data_storage", "authentication", "network_operation",
    "systems_operation", "p2p",          "voice_video",    "printing",
    "network_tunnel",    "database",     "social",         "gaming",
    "unwanted",          "trading",      "automation"};
inline constexpr std::string_view kTopHostExtraCategories[2] = {"backup", "bigdata"};

// The statistics spelling ("totalFlows" + name) covers a different set: no
// Unclassified or P2P (they have totals of their own), but Backup and Bigdata.
inline constexpr std::string_view kCategoryStats[19] = {
    "Web",      "VPN",        "Mail",       "Management", "DataStorage", "Authentication", "NetOps",
    "SysOps",   "VoiceVideo", "Printing",   "NetTunnel",  "Database",    "Social",         "Gaming",
    "Unwanted", "Trading",    "Automation", "Backup",     "Bigdata"};

// The 24-hour history's spelling ("flows_" + category, kind + "bytes"):
// lower case, in alphabetical order, with l2 and without the rarer ones.
inline constexpr std::string_view kHistoryCategories[18] = {"authentication",
                                                            "automation",
                                                            "data_storage",
                                                            "database",
                                                            "gaming",
                                                            "l2",
                                                            "mail",
                                                            "management",
                                                            "network_operation",
                                                            "network_tunnel",
                                                            "printing",
                                                            "social",
                                                            "systems_operation",
                                                            "trading",
                                                            "unwanted",
                                                            "voice_video",
                                                            "vpn",
                                                            "web"};
inline constexpr std::string_view kHistoryThreats[16] = {
    "badip",        "bogon",        "cleartext",    "flood",         "irc",          "p2p",
    "risky",        "scan",         "tor",          "unallowedsnmp", "unallowedtun", "unallowedvpn",
    "unallowedbgp", "unallowedntp", "unalloweddns", "unclassified"};

// Threat kinds of a host ("was" + kind + "Src" / "Dst").
inline constexpr std::string_view kBehaviourMarks[15] = {
    "Scan",         "Flood",        "Bogon",        "Bad",           "Clear",
    "UnallowedDNS", "UnallowedNTP", "UnallowedBGP", "UnallowedSNMP", "UnallowedVPN",
    "UnallowedTUN", "Unclassified", "Tor",          "P2P",           "IRC"};

// Threat kinds of the flow statistics ("total" + kind + "Flows").
inline constexpr std::string_view kFlowStatThreats[12] = {
    "Risky", "Scan", "Flood", "Bogon",        "BadIP",        "Unclassified",
    "P2P",   "TOR",  "IRC",   "UnallowedVPN", "UnallowedTUN", "UnallowedSNMP"};

// TCP flags ("tcp_" + flag + "_count").
inline constexpr std::string_view kTcpFlagNames[10] = {"SYN", "RST", "ACK", "FIN",  "URG",
                                                       "PSH", "ECN", "CWR", "NULL", "XMAS"};

// Flow directions ("counter_bytes_" + direction).
inline constexpr std::string_view kDirections[8] = {
    "FLOW_INTERNAL_TO_INTERNAL", "FLOW_INTERNAL_TO_INTERNET",
    "FLOW_INTERNET_TO_INTERNAL", "FLOW_INTERNET_TO_INTERNET",
    "FLOW_INTERNAL_TO_UNKNOWN",  "FLOW_INTERNET_TO_UNKNOWN",
    "FLOW_HOST_INTERNAL",        "FLOW_UNKNOWN"};

}  // namespace orvanenet::vocabulary
