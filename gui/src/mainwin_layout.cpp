/*
 * Holds the main window's layout as compile-time tables: the headings of its lists, the tree of
 * pages, the labelled rows of two information pages and the columns of the flow matrix. The column
 * arrays feed kLists, which is generated from lists.def, and the List rows of kPages refer to
 * those lists by ListId. The tables sit in an unnamed namespace, so other source files reach them
 * through the five functions at the end. Those return spans over constant static storage, so
 * nothing is built at run time, no call order is needed and a caller may keep a span for the life
 * of the program.
 */
#include "orvaneui/mainwin_layout.h"

namespace orvaneui {

namespace {

// A column entry is a heading and a number, with no key naming the data field it shows. Position
// is therefore the link between a heading and its data, and inserting or moving an entry in one of
// these arrays means checking whatever fills that list. Here the traffic totals are split by IP
// version and the packet counts by export protocol.
constexpr ListColumn kActiveExportersListColumns[] = {{"Exporter IP Address", 80},
                                                      {"IPv4 Traffic (bytes)", 80},
                                                      {"IPv6 Traffic (bytes)", 80},
                                                      {"Netflow 1 Pkts", 70},
                                                      {"Netflow 5 Pkts", 70},
                                                      {"Netflow 9 Pkts", 70},
                                                      {"IPFIX Pkts", 70},
                                                      {"sFlowV5 Pkts", 70},
                                                      {"Avg FPS", 60},
                                                      {"Avg PPS", 60}};
constexpr ListColumn kListNotificationsColumns[] = {{"Event ID", 30}, {"Timestamp", 35},
                                                    {"Level", 20},    {"Source", 30},
                                                    {"Category", 30}, {"Message", 200}};
// There is no Protocol column because the list covers a single protocol. Counting from zero, Src
// Address is at 4, Flags at 10 and Direction at 11. The lists that do have a Protocol column put
// their addresses at least one place further right, so indices can't be carried from one flow list
// to another.
constexpr ListColumn kFlowsListTcp4Columns[] = {
    {"FlowID", 80},       {"Start", 75},    {"Stop", 75},         {"Exporter", 103},
    {"Src Address", 116}, {"Src port", 70}, {"Dst Address", 116}, {"Dst port", 70},
    {"Bytes", 115},       {"Packets", 65},  {"Flags", 40},        {"Direction", 150},
    {"NPAR", 200}};
// The TCP headings without Flags, since UDP has no flags. Direction and NPAR move one place left
// as a result: Direction is at 10 here and at 11 in the TCP array.
constexpr ListColumn kFlowsListUdp4Columns[] = {
    {"FlowID", 80},       {"Start", 75},    {"Stop", 75},         {"Exporter", 103},
    {"Src Address", 116}, {"Src port", 70}, {"Dst Address", 116}, {"Dst port", 70},
    {"Bytes", 115},       {"Packets", 65},  {"Direction", 150},   {"NPAR", 200}};
// The flows here can be of different protocols, so Protocol is inserted at 4 and pushes Src
// Address to 5. Flags is left out, which puts Direction at 11, the same index as in the TCP array
// although the columns before it differ.
constexpr ListColumn kFlowsListOthColumns[] = {
    {"FlowID", 80},   {"Start", 75},        {"Stop", 75},     {"Exporter", 103},
    {"Protocol", 80}, {"Src Address", 120}, {"Src port", 70}, {"Dst Address", 120},
    {"Dst port", 70}, {"Bytes", 95},        {"Packets", 65},  {"Direction", 150},
    {"NPAR", 200}};
// Same thirteen headings in the same order as kFlowsListOthColumns; just some of the numbers
// differ, such as 103 against 80 for Protocol. A change to the order of one does not carry over to
// the other.
constexpr ListColumn kFlowsListMulticastColumns[] = {
    {"FlowID", 80},    {"Start", 75},        {"Stop", 75},     {"Exporter", 103},
    {"Protocol", 103}, {"Src Address", 116}, {"Src port", 70}, {"Dst Address", 116},
    {"Dst port", 70},  {"Bytes", 115},       {"Packets", 65},  {"Direction", 150},
    {"NPAR", 200}};
// User is placed between Flags and Direction, so Direction is at 13 and Category at 14. An array
// without that extra column, such as kFlowsLastflowstorColumns, has them at 12 and 13.
constexpr ListColumn kFlowsListUserColumns[] = {
    {"FlowID", 70},   {"Start", 70},        {"Stop", 70},     {"Exporter", 80},
    {"Protocol", 30}, {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 50}, {"Bytes", 60},        {"Packets", 60},  {"Flags", 30},
    {"User", 40},     {"Direction", 150},   {"Category", 60}, {"NPAR", 200}};
// Starts with Start instead of FlowID and has no NPAR column, so its indices are one lower than in
// the lists that open with FlowID: Src Address is at 4 although Protocol is present. Code that
// expects a flow identifier in the first column doesn't fit this list.
constexpr ListColumn kFlowsListHttpColumns[] = {
    {"Start", 50},       {"Stop", 50},     {"Exporter", 50},    {"Protocol", 30},
    {"Src Address", 70}, {"Src port", 30}, {"Dst Address", 70}, {"Dst port", 30},
    {"Bytes", 40},       {"Packets", 40},  {"URL", 150},        {"Direction", 90}};
// Agent takes the place that Exporter has in the other flow lists, at 3. Username, Process and
// Platform follow Flags, and there is no Direction or Category, so NPAR comes straight after
// Platform at 15.
constexpr ListColumn kFlowsListAgentColumns[] = {
    {"FlowID", 50},   {"Start", 65},       {"Stop", 65},     {"Agent", 40},
    {"Protocol", 30}, {"Src Address", 60}, {"Src port", 30}, {"Dst Address", 60},
    {"Dst port", 30}, {"Bytes", 40},       {"Packets", 40},  {"Flags", 20},
    {"Username", 60}, {"Process", 60},     {"Platform", 60}, {"NPAR", 90}};
// QoS comes before Direction and Category here, at 12, 13 and 14. kFlowsLastflowsriskyColumns has
// the same sixteen headings but orders these three as Direction, Category, QoS, so the two arrays
// are not interchangeable even though their lengths match.
constexpr ListColumn kFlowsListSflowColumns[] = {
    {"FlowID", 50},   {"Start", 60},       {"Stop", 60},     {"Exporter", 60},
    {"Protocol", 30}, {"Src Address", 90}, {"Src port", 40}, {"Dst Address", 90},
    {"Dst port", 40}, {"Bytes", 60},       {"Packets", 60},  {"Flags", 30},
    {"QoS", 40},      {"Direction", 150},  {"Category", 60}, {"NPAR", 200}};
// DNS Query comes after Direction, at 12, and Flags is absent. The query text gets 150, as much as
// Direction, because names can be long.
constexpr ListColumn kFlowsListDnsColumns[] = {
    {"FlowID", 50},     {"Start", 60},       {"Stop", 60},     {"Exporter", 60},
    {"Protocol", 30},   {"Src Address", 90}, {"Src port", 40}, {"Dst Address", 90},
    {"Dst port", 40},   {"Bytes", 40},       {"Packets", 40},  {"Direction", 150},
    {"DNS Query", 150}, {"NPAR", 200}};
// The widest of the flow lists, with nineteen columns. Netflow sits between Exporter and Protocol,
// which moves Src Address to 6, and Flow Type comes before Flags, which puts Flags at 13. Flow
// Type and Action have the very small number 5, against 25 or more for the rest.
constexpr ListColumn kFlowsListAllColumns[] = {
    {"FlowID", 70},       {"Start", 70},    {"Stop", 70},         {"Exporter", 80},
    {"Netflow", 25},      {"Protocol", 30}, {"Src Address", 100}, {"Src port", 50},
    {"Dst Address", 100}, {"Dst port", 50}, {"Bytes", 60},        {"Packets", 60},
    {"Flow Type", 5},     {"Flags", 30},    {"QoS", 40},          {"Direction", 150},
    {"Category", 60},     {"Action", 5},    {"NPAR", 200}};
// Fifteen headings in an order that several later arrays repeat: the eleven from FlowID to
// Packets, then Flags, Direction, Category and NPAR. The TOR, VPN, bogon, reputation and scan flow
// arrays use the same order and differ in numbers alone, so a change of order here has to be
// weighed for each of them separately.
constexpr ListColumn kFlowsLastflowssdncontrollerColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 120}, {"Src port", 50}, {"Dst Address", 120},
    {"Dst port", 50},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
// Duration is inserted at 3, directly after the two times it relates to, so Exporter moves to 4
// and Src Address to 6. The heading states the unit, seconds, so the values shown under it have to
// be in seconds too.
constexpr ListColumn kFlowsTop100bytesColumns[] = {
    {"FlowID", 80},       {"Start", 75},      {"Stop", 75},         {"Duration (s)", 40},
    {"Exporter", 70},     {"Protocol", 30},   {"Src Address", 120}, {"Src port", 60},
    {"Dst Address", 120}, {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},
    {"Flags", 40},        {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
// Headings and order match kFlowsTop100bytesColumns. The numbers differ in two places: Protocol
// has 40 instead of 30 and Flags 70 instead of 40.
constexpr ListColumn kFlowsTop100durationColumns[] = {
    {"FlowID", 80},       {"Start", 75},      {"Stop", 75},         {"Duration (s)", 40},
    {"Exporter", 70},     {"Protocol", 40},   {"Src Address", 120}, {"Src port", 60},
    {"Dst Address", 120}, {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},
    {"Flags", 70},        {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
constexpr ListColumn kFlowsLastflowstorColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
// Like the TOR array but without Category, so NPAR follows Direction and is at 13 instead of 14.
// Code shared between these lists can't assume that the last column has a fixed index.
constexpr ListColumn kFlowsLastflowsp2pColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"NPAR", 200}};
constexpr ListColumn kFlowsLastflowsvpnColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 50},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
// Category is left out, as in the P2P array, and NPAR gets 300 instead of the 200 that is usual in
// the flow lists.
constexpr ListColumn kFlowsLastflowsauthenticationColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 50},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"NPAR", 300}};
// QoS is added after Category, at 14, which moves NPAR to 15. Note that the sFlow and unclassified
// arrays have QoS before Direction instead.
constexpr ListColumn kFlowsLastflowsriskyColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 120}, {"Src port", 60}, {"Dst Address", 120},
    {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"Category", 70},     {"QoS", 40},      {"NPAR", 200}};
// The risky headings without Flags, so each column after Packets is one place further left:
// Direction at 11, Category at 12, QoS at 13 and NPAR at 14.
constexpr ListColumn kFlowsLastflowsunusualColumns[] = {
    {"FlowID", 80},   {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40}, {"Src Address", 120}, {"Src port", 60}, {"Dst Address", 120},
    {"Dst port", 60}, {"Bytes", 70},        {"Packets", 70},  {"Direction", 150},
    {"Category", 70}, {"QoS", 40},          {"NPAR", 200}};
// Ends with Category and has no NPAR column, so the last column means something different here
// than in the neighbouring flow lists. It has fifteen entries, as many as the bogon array, but
// from index 12 on the two diverge: QoS here, Direction there.
constexpr ListColumn kFlowsLastflowsunclassifiedColumns[] = {
    {"FlowID", 80},   {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40}, {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 50}, {"Bytes", 70},        {"Packets", 70},  {"Flags", 70},
    {"QoS", 40},      {"Direction", 150},   {"Category", 100}};
constexpr ListColumn kFlowsLastflowsbogonsColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 120}, {"Src port", 60}, {"Dst Address", 120},
    {"Dst port", 60},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 40},
    {"Direction", 150}, {"Category", 70},     {"NPAR", 200}};
// Same headings as the bogon array, with more room for Flags (70 against 40) and NPAR (250 against
// 200).
constexpr ListColumn kFlowsLastflowsreputationColumns[] = {
    {"FlowID", 80},     {"Start", 75},        {"Stop", 75},     {"Exporter", 70},
    {"Protocol", 40},   {"Src Address", 100}, {"Src port", 50}, {"Dst Address", 100},
    {"Dst port", 50},   {"Bytes", 70},        {"Packets", 70},  {"Flags", 70},
    {"Direction", 150}, {"Category", 70},     {"NPAR", 250}};
// Two derived values follow the times: the duration in seconds and the average packets per second.
// An extra IP column comes after Protocol as well, so Src Address is at 8, the furthest right of
// the flow arrays. ICMP itself has no ports, yet both port columns are kept, so whatever fills a
// row has to supply a value for them or leave their places empty without shifting the rest.
constexpr ListColumn kFlowsLongIcmpColumns[] = {
    {"FlowID", 80},       {"Start", 75},    {"Stop", 75},         {"Duration (s)", 50},
    {"Avg Pkt/s", 50},    {"Exporter", 70}, {"Protocol", 40},     {"IP", 30},
    {"Src Address", 120}, {"Src port", 60}, {"Dst Address", 120}, {"Dst port", 60},
    {"Bytes", 70},        {"Packets", 70},  {"Direction", 150},   {"NPAR", 200}};
// The counters come in two blocks of three, source at 3 to 5 and destination at 6 to 8, each
// ordered flows, bytes, packets. So a destination counter is three places after its source
// counterpart, for example Src Bytes at 4 and Dst Bytes at 7. Keep the blocks parallel when adding
// a counter.
constexpr ListColumn kHostv4ListColumns[] = {
    {"IPv4 Address", 70}, {"Hostname", 60},      {"ASN", 20},       {"Src Flows", 60},
    {"Src Bytes", 60},    {"Src Packets", 60},   {"Dst Flows", 60}, {"Dst Bytes", 60},
    {"Dst Packets", 60},  {"Organization", 100}, {"ISP/AS", 200}};
// Differs from the IPv4 array in the first heading alone; the order and numbers are the same. A
// column added to one needs adding to the other if the two pages are to stay alike.
constexpr ListColumn kHostv6ListColumns[] = {
    {"IPv6 Address", 70}, {"Hostname", 60},      {"ASN", 20},       {"Src Flows", 60},
    {"Src Bytes", 60},    {"Src Packets", 60},   {"Dst Flows", 60}, {"Dst Bytes", 60},
    {"Dst Packets", 60},  {"Organization", 100}, {"ISP/AS", 200}};
// No ASN column, so the source and destination blocks start one place earlier than in the host
// summary, at 2 and 5. The location follows from coarse to fine: country, region, city.
constexpr ListColumn kCountriesv4ListColumns[] = {
    {"IPv4 Address", 100}, {"Hostname", 60},  {"Src Flows", 50}, {"Src Bytes", 60},
    {"Src Packets", 60},   {"Dst Flows", 50}, {"Dst Bytes", 60}, {"Dst Packets", 60},
    {"Country Code", 100}, {"Region", 100},   {"City", 200}};
// Mirrors the IPv4 array, with 120 instead of 100 for the address because IPv6 text is longer: up
// to 39 characters in plain hexadecimal groups against 15 for dotted IPv4.
constexpr ListColumn kCountriesv6ListColumns[] = {
    {"IPv6 Address", 120}, {"Hostname", 60},  {"Src Flows", 50}, {"Src Bytes", 60},
    {"Src Packets", 60},   {"Dst Flows", 50}, {"Dst Bytes", 60}, {"Dst Packets", 60},
    {"Country Code", 100}, {"Region", 100},   {"City", 200}};
// The ten columns from SYN to XMAS are not ten separate header bits. The first eight stand for
// individual flags, while NULL and XMAS are patterns: a segment with no flags set, and one with
// FIN, PSH and URG set together. Adding up the ten columns would therefore not give a packet
// count; an ACK+PSH segment, for instance, carries two flags at once.
constexpr ListColumn kTcpflagshostv4ListColumns[] = {
    {"IPv4 Address", 70}, {"Hostname", 60}, {"TCP Bytes", 50}, {"TCP Packets", 50},
    {"SYN", 50},          {"RST", 50},      {"ACK", 50},       {"FIN", 50},
    {"URG", 50},          {"PSH", 50},      {"ECN", 50},       {"CWR", 50},
    {"NULL", 50},         {"XMAS", 50},     {"Region", 100},   {"City", 200}};
// Must keep the same column order as the IPv4 version if both are to be filled by the same code;
// the first heading is the sole difference.
constexpr ListColumn kTcpflagshostv6ListColumns[] = {
    {"IPv6 Address", 70}, {"Hostname", 60}, {"TCP Bytes", 50}, {"TCP Packets", 50},
    {"SYN", 50},          {"RST", 50},      {"ACK", 50},       {"FIN", 50},
    {"URG", 50},          {"PSH", 50},      {"ECN", 50},       {"CWR", 50},
    {"NULL", 50},         {"XMAS", 50},     {"Region", 100},   {"City", 200}};
// Nineteen category columns, Unclassified to Automation, start at index 3 after the address, ASN
// and total. The first heading says IP Address without a version, so the array suits IPv4 and IPv6
// relationships alike. Trading and Automation are appended at the end, which keeps the first
// seventeen categories in the same relative order as in the exporter and host traffic arrays.
constexpr ListColumn kRelations4ListColumns[] = {
    {"IP Address", 80}, {"ASN", 30},        {"Total", 60},  {"Unclassified", 40},
    {"Web", 40},        {"Mail", 40},       {"VPN", 40},    {"Management", 40},
    {"Storage", 40},    {"Auth", 40},       {"NetOps", 40}, {"SysOps", 40},
    {"P2P", 40},        {"Multimedia", 40}, {"Print", 40},  {"Tunnel", 40},
    {"DB", 40},         {"Social", 40},     {"Gaming", 40}, {"Unwanted", 40},
    {"Trading", 40},    {"Automation", 40}};
// Seventeen category columns start at 3, in the order used by kRelations4ListColumns but ending at
// Unwanted. The first of them is titled Unknown here and Unclassified there. A new category has to
// be added at the same place in each of these arrays if they are to stay in step.
constexpr ListColumn kTrafbyexpListColumns[] = {{"Exporter", 100},
                                                {"Total Bytes seen", 90},
                                                {"Total Packets Seen", 90},
                                                {"Unknown", 70},
                                                {"Web", 70},
                                                {"Mail", 70},
                                                {"VPN", 70},
                                                {"Management", 80},
                                                {"Storage", 70},
                                                {"Auth", 50},
                                                {"NetOps", 50},
                                                {"SysOps", 50},
                                                {"P2P", 50},
                                                {"Multimedia", 80},
                                                {"Print", 50},
                                                {"Tunnel", 50},
                                                {"DB", 50},
                                                {"Social", 50},
                                                {"Gaming", 50},
                                                {"Unwanted", 50}};
// The ten flag columns keep the order of the host flag arrays but start at 6 instead of 4. The
// totals before them are ordered packets, bytes, flows, whereas the host arrays put TCP bytes
// before TCP packets, so the totals can't be copied across by relative position.
constexpr ListColumn kTcpv4byexpListColumns[] = {
    {"Exporter", 100},  {"First Packet", 120}, {"Last Packet", 120}, {"TCP Packets", 150},
    {"TCP Bytes", 150}, {"TCP Flows", 150},    {"SYN", 60},          {"RST", 60},
    {"ACK", 60},        {"FIN", 60},           {"URG", 60},          {"PSH", 60},
    {"ECN", 60},        {"CWR", 60},           {"NULL", 60},         {"XMAS", 60}};
// The categories start at 2, because a host name is shown and there are no totals. Web is thus at
// 3 here but at 4 in the exporter array.
constexpr ListColumn kHostv4trafListColumns[] = {
    {"IPv4 Address", 100}, {"Hostname", 100}, {"Unclassified", 60}, {"Web", 60},
    {"Mail", 60},          {"VPN", 60},       {"Management", 60},   {"Storage", 60},
    {"Auth", 60},          {"NetOps", 60},    {"SysOps", 60},       {"P2P", 60},
    {"Multimedia", 60},    {"Print", 60},     {"Tunnel", 60},       {"DB", 60},
    {"Social", 60},        {"Gaming", 60},    {"Unwanted", 60}};
// Repeats the IPv4 array with another first heading. The seventeen category columns have to stay
// in the same order in both for a category to have one index on the two pages.
constexpr ListColumn kHostv6trafListColumns[] = {
    {"IPv6 Address", 100}, {"Hostname", 100}, {"Unclassified", 60}, {"Web", 60},
    {"Mail", 60},          {"VPN", 60},       {"Management", 60},   {"Storage", 60},
    {"Auth", 60},          {"NetOps", 60},    {"SysOps", 60},       {"P2P", 60},
    {"Multimedia", 60},    {"Print", 60},     {"Tunnel", 60},       {"DB", 60},
    {"Social", 60},        {"Gaming", 60},    {"Unwanted", 60}};
// After address and host name come five protocol pairs, each bytes then packets. For pair p,
// counted from zero, bytes are at 2 + 2p and packets at 3 + 2p: ICMP is pair 2, so its columns are
// 6 and 7. A new protocol has to be added as a whole pair to keep this pattern.
constexpr ListColumn kPrototrafListColumns[] = {
    {"IP Address", 120}, {"Hostname", 120},    {"TCP Bytes", 90},   {"TCP Packets", 90},
    {"UDP Bytes", 90},   {"UDP Packets", 90},  {"ICMP Bytes", 90},  {"ICMP Packets", 90},
    {"IGMP Bytes", 90},  {"IGMP Packets", 90}, {"Other Bytes", 90}, {"Other Packets", 90}};
// One column for each of eight direction classes. The headings name no unit, so the same set reads
// correctly for packets and for bytes; the page title is what tells the two apart.
constexpr ListColumn kTrafbydirpktsListColumns[] = {{"Exporter", 200},
                                                    {"Unknown Direction", 150},
                                                    {"INTERNET to Internal", 150},
                                                    {"Internal to INTERNET", 150},
                                                    {"INTERNET to INTERNET", 150},
                                                    {"Internal to Internal", 150},
                                                    {"Internal to Unknown", 150},
                                                    {"INTERNET to Unknown", 150},
                                                    {"Host Internal", 150}};
// Category is last, so the first six columns line up with kTopotherListColumns, which simply stops
// before it.
constexpr ListColumn kTcpprotoListColumns[] = {
    {"Protocol", 120}, {"Port", 100},    {"Description", 400}, {"Flows", 160},
    {"Bytes", 160},    {"Packets", 160}, {"Category", 160}};
constexpr ListColumn kTopotherListColumns[] = {{"Protocol", 120},    {"Port", 100},
                                               {"Description", 400}, {"Flows", 160},
                                               {"Bytes", 160},       {"Packets", 160}};
// Description is at the end here, after Category, while the service arrays have it at 2. Flows,
// bytes and packets still land at 3, 4 and 5 in both, because Rule # at the front makes up for the
// missing Description.
constexpr ListColumn kNparListColumns[] = {{"Rule #", 60},   {"Protocol", 50},    {"Port", 100},
                                           {"Flows", 90},    {"Bytes", 90},       {"Packets", 90},
                                           {"Category", 90}, {"Description", 110}};
// Source and template ID have to be read together. In NetFlow 9 and IPFIX each exporter assigns
// its own template IDs, so the same ID, say 256, can appear in several rows with different
// meanings.
constexpr ListColumn kTemplatesListColumns[] = {
    {"#", 20},     {"Netflow source", 400}, {"Template ID", 200},    {"Netflow Version", 200},
    {"Hits", 200}, {"HasNBARFields", 100},  {"IsOptionRecord", 100}, {"Last Update", 200}};
// Both IPv4 and IPv6 traffic are listed although the exporter itself has an IPv4 address, since
// the address a device exports from says nothing about the IP version of the flows it reports.
constexpr ListColumn kExporters4ListColumns[] = {{"#", 20},
                                                 {"Netflow IPv4 source", 200},
                                                 {"IPv4 Traffic (bytes)", 200},
                                                 {"IPv4 Traffic (packets)", 200},
                                                 {"IPv6 Traffic (bytes)", 200},
                                                 {"IPv6 Traffic (packets)", 200},
                                                 {"Average FPS", 100},
                                                 {"Average PPS", 100}};
// Same columns as for the IPv4 exporters, with another heading for the source address. IPv4
// traffic stays in, as an exporter reached over IPv6 can report it too.
constexpr ListColumn kExporters6ListColumns[] = {{"#", 20},
                                                 {"Netflow IPv6 source", 200},
                                                 {"IPv4 Traffic (bytes)", 200},
                                                 {"IPv4 Traffic (packets)", 200},
                                                 {"IPv6 Traffic (bytes)", 200},
                                                 {"IPv6 Traffic (packets)", 200},
                                                 {"Average FPS", 100},
                                                 {"Average PPS", 100}};
// The subnet is split into address, netmask and IP version. A mask of 24, for example, covers 256
// addresses in IPv4 but a vast range in IPv6, so the version is needed to read the mask.
constexpr ListColumn kIntnetsListColumns[] = {{"#", 20},
                                              {"Name", 100},
                                              {"Subnet", 100},
                                              {"Netmask", 50},
                                              {"IP Version of subnet", 50},
                                              {"Flows", 100},
                                              {"Bytes", 100},
                                              {"Packets", 100},
                                              {"Description", 150},
                                              {"Zone", 50}};
// ASN is inserted before the subnet, so Subnet, Netmask and the counters are each one place
// further right than in kIntnetsListColumns: Flows is at 6 here and at 5 there. The two lists
// can't share index-based code.
constexpr ListColumn kCustomnetsListColumns[] = {
    {"#", 20},         {"Name", 200},        {"ASN", 100},
    {"Subnet", 200},   {"Netmask", 100},     {"IP Version of subnet", 150},
    {"Flows", 150},    {"Bytes", 150},       {"Packets", 150},
    {"Category", 100}, {"Use as NPAR", 100}, {"Description", 400}};
// Columns 3 to 13 hold what a rule matches on, starting with Invert, and 14 to 18 what it assigns
// or does. The source and destination groups are each address, mask, port, three places apart: Src
// Port is at 9 and Dst Port at 12. Hits, bytes and packets follow at 19 to 21, with Add To NST
// after them at 22, so the settings are not one unbroken run.
constexpr ListColumn kRulesListColumns[] = {
    {"Rule #", 50},   {"Name", 100},           {"Description", 110},   {"Invert", 50},
    {"Exporter", 60}, {"IP Version", 60},      {"IP Protocol", 65},    {"Src Addr", 55},
    {"Src Mask", 55}, {"Src Port", 55},        {"Dst Addr", 55},       {"Dst Mask", 55},
    {"Dst Port", 55}, {"Max Packet size", 80}, {"Classification", 80}, {"NPAR", 70},
    {"XINFO", 70},    {"Action", 50},          {"Store", 50},          {"Hits", 50},
    {"Bytes", 50},    {"Packets", 50},         {"Add To NST", 70}};
// The five TCP counters at 8 to 12 count what the host sent. Their order, SYN, FIN, NULL, XMAS,
// ACK, is not that of the TCP flag arrays, so the columns can't be matched up by offset.
constexpr ListColumn kScannersListColumns[] = {
    {"IP Address", 80},    {"IP Version", 40},    {"Flows", 50},         {"Bytes", 50},
    {"Packets", 40},       {"TCP Bytes", 40},     {"UDP Bytes", 40},     {"ICMP Bytes", 40},
    {"TCP SYNs Sent", 70}, {"TCP FINs Sent", 70}, {"TCP NULL Sent", 70}, {"TCP XMAS Sent", 70},
    {"TCP ACK Sent", 70},  {"Last Activity", 70}};
// The counterpart of the scanner array, index for index: 8 to 12 count the same segment kinds, but
// received rather than sent. Keep the two in step, as the heading is all that tells the directions
// apart.
constexpr ListColumn kTargetsListColumns[] = {{"IP Address", 80},
                                              {"IP Version", 40},
                                              {"Flows", 50},
                                              {"Bytes", 50},
                                              {"Packets", 40},
                                              {"TCP Bytes", 40},
                                              {"UDP Bytes", 40},
                                              {"ICMP Bytes", 40},
                                              {"TCP SYNs Received", 70},
                                              {"TCP FINs Received", 70},
                                              {"TCP NULL Received", 70},
                                              {"TCP XMAS Received", 70},
                                              {"TCP ACK Received", 70},
                                              {"Last Activity", 70}};
// The common fifteen-heading order of kFlowsLastflowssdncontrollerColumns, with narrower address
// columns (70 against 120).
constexpr ListColumn kFlowsLastscanflowsColumns[] = {
    {"FlowID", 80},      {"Start", 75},    {"Stop", 75},        {"Exporter", 70}, {"Protocol", 40},
    {"Src Address", 70}, {"Src port", 50}, {"Dst Address", 70}, {"Dst port", 50}, {"Bytes", 70},
    {"Packets", 70},     {"Flags", 40},    {"Direction", 150},  {"Category", 70}, {"NPAR", 200}};
// Names no service in its headings, so one array can serve the different discrepancy pages, where
// the page title says which kind of server is meant.
constexpr ListColumn kDiscrepancyColumns[] = {
    {"IP Address", 80}, {"IP Version", 40}, {"Flows", 75}, {"Bytes", 75}, {"Packets", 70}};
// The first five headings are those of kDiscrepancyColumns, followed by the deployment and the
// time range in which the host was seen. Being free of protocol names, it can be shared by
// different discovery lists.
constexpr ListColumn kDiscoveryColumns[] = {
    {"IP Address", 80}, {"IP Version", 40}, {"Flows", 75},      {"Bytes", 75},
    {"Packets", 70},    {"Deployment", 70}, {"First Seen", 75}, {"Last Seen", 75}};
// The discovery headings with Info appended at 8. Adding it at the end leaves the first eight
// indices equal to those of kDiscoveryColumns; the numbers are smaller in places to make room.
constexpr ListColumn kDiscoveryWebColumns[] = {
    {"IP Address", 80}, {"IP Version", 20}, {"Flows", 60},     {"Bytes", 75}, {"Packets", 70},
    {"Deployment", 60}, {"First Seen", 65}, {"Last Seen", 65}, {"Info", 100}};
// The index comes first, then the figures behind it. Risk Rate % is a percentage placed among
// counts, at 4, so a loop that sums the columns from Risky onwards would have to skip it.
constexpr ListColumn kDiscoveredThreatIndexColumns[] = {
    {"IP Address", 80},   {"Threat Index", 60}, {"Total Flows", 40}, {"Risky", 40},
    {"Risk Rate %", 40},  {"Scans", 30},        {"Floods", 30},      {"Bogons", 30},
    {"Reputation", 30},   {"SNMP", 30},         {"VPN", 30},         {"Tunnel", 30},
    {"Unclassified", 30}, {"TOR", 30},          {"P2P", 30},         {"IRC", 30},
    {"ClearText", 40}};

// Each ORV_LIST line in lists.def becomes one element. The first argument is used twice: as the
// enumerator and, through #name, as text, so flows_list_tcp4 yields ListId::flows_list_tcp4 and
// "flows_list_tcp4". Renaming a list therefore changes its string as well. The arrays above must
// be declared before this point, as the columns argument is looked up here. Lists without an array
// of their own, such as flows_list_tcp6, get their headings from whichever array their line names,
// so editing one array can alter several pages. The #undef lets the file be included again with
// another definition.
constexpr ListSpec kLists[] = {
#define ORV_LIST(name, columns, command) {ListId::name, #name, columns, command},
#include <orvaneui/lists.def>
#undef ORV_LIST
};
// Stops the build when lists.def and kListCount disagree. It compares the number of entries and
// nothing more: a list entered twice while another is left out would pass, and so would a
// different order from that of ListId.
static_assert(std::size(kLists) == kListCount);

// The page tree, flattened in display order. The first value is the depth, and a row belongs to
// the nearest earlier row one level up: "Flows TCP IPv4" (2) is under "Network State Table" (1),
// which is under "Flows" (0). A parent must be a Notebook, and depth may rise by just one from row
// to row. Moving a Notebook means moving its children with it. The list id is given for List rows
// alone, so check the kind before using it. Titles are not unique: "TCP Services" is both a list
// and a pie chart. Chart rows carry no id, just title and position.
constexpr PageSpec kPages[] = {
    {0, "Status", PageKind::Notebook},
    {1, "Infrastructure", PageKind::Infrastructure},
    {1, "Traffic Statistics", PageKind::Statistics},
    {1, "Last 24h", PageKind::Notebook},
    {2, "Flows", PageKind::TimeChart},
    {2, "MBytes", PageKind::TimeChart},
    {2, "Packets", PageKind::TimeChart},
    {2, "Major Threats", PageKind::TimeChart},
    {2, "Network Activity", PageKind::TimeChart},
    {1, "Notifications", PageKind::List, ListId::list_notifications},
    {0, "Flows", PageKind::Notebook},
    {1, "Network State Table", PageKind::Notebook},
    {2, "Flows TCP IPv4", PageKind::List, ListId::flows_list_tcp4},
    {2, "Flows UDP IPv4", PageKind::List, ListId::flows_list_udp4},
    {2, "Flows TCP IPv6", PageKind::List, ListId::flows_list_tcp6},
    {2, "Flows UDP IPv6", PageKind::List, ListId::flows_list_udp6},
    {2, "Flows Other Protocols", PageKind::List, ListId::flows_list_oth},
    {2, "Last Multicast Flows", PageKind::List, ListId::flows_list_multicast},
    {2, "Last Flows with User Info", PageKind::List, ListId::flows_list_user},
    {2, "Last HTTP URLs", PageKind::List, ListId::flows_list_http},
    {2, "Last OrvaneAgent flows", PageKind::List, ListId::flows_list_agent},
    {2, "Last sFlow flows", PageKind::List, ListId::flows_list_sflow},
    {2, "Last DNS queries", PageKind::List, ListId::flows_list_dns},
    {2, "All Flows", PageKind::List, ListId::flows_list_all},
    {1, "SDN Underlay Traffic", PageKind::Notebook},
    {2, "Last SDN Controller traffic", PageKind::List, ListId::flows_lastflowssdncontroller},
    {2, "Last VXLAN Traffic", PageKind::List, ListId::flows_lastflowsvtep},
    {1, "Top 100 Flows", PageKind::Notebook},
    {2, "Top 100 Flows by Bytes", PageKind::List, ListId::flows_top100bytes},
    {2, "Top 100 Flows by Packets", PageKind::List, ListId::flows_top100packets},
    {2, "Top 100 Flows by Duration", PageKind::List, ListId::flows_top100duration},
    {1, "Suspicious Flows", PageKind::Notebook},
    {2, "TOR", PageKind::List, ListId::flows_lastflowstor},
    {2, "P2P", PageKind::List, ListId::flows_lastflowsp2p},
    {2, "VPN", PageKind::List, ListId::flows_lastflowsvpn},
    {2, "Authentication", PageKind::List, ListId::flows_lastflowsauthentication},
    {2, "Network Tunnel", PageKind::List, ListId::flows_lastflowstunnel},
    {2, "External Management", PageKind::List, ListId::flows_lastflowsextmgmt},
    {2, "Risky", PageKind::List, ListId::flows_lastflowsrisky},
    {2, "Unsual", PageKind::List, ListId::flows_lastflowsunusual},
    {2, "Unclassified", PageKind::List, ListId::flows_lastflowsunclassified},
    {1, "IP Bogons", PageKind::List, ListId::flows_lastflowsbogons},
    {1, "Bad IP Reputation", PageKind::List, ListId::flows_lastflowsreputation},
    {1, "Long Lived ICMP", PageKind::List, ListId::flows_long_icmp},
    {0, "IP Cache", PageKind::Notebook},
    {1, "IPv4 Hosts Summary", PageKind::List, ListId::hostv4_list},
    {1, "IPv6 Hosts Summary", PageKind::List, ListId::hostv6_list},
    {1, "IPv4 Host Countries", PageKind::List, ListId::countriesv4_list},
    {1, "IPv6 Host Countries", PageKind::List, ListId::countriesv6_list},
    {1, "IPv4 Host TCP Flags", PageKind::List, ListId::tcpflagshostv4_list},
    {1, "IPv6 Host TCP Flags", PageKind::List, ListId::tcpflagshostv6_list},
    {1, "Top 100 IPv4 Relationships", PageKind::List, ListId::relations4_list},
    {1, "Top 100 IPv6 Relationships", PageKind::List, ListId::relations6_list},
    {0, "Traffic Views", PageKind::Notebook},
    {1, "Traffic by Exporter", PageKind::List, ListId::trafbyexp_list},
    {1, "TCP Flags by IPv4 Exporter", PageKind::List, ListId::tcpv4byexp_list},
    {1, "TCP Flags by IPv6 Exporter", PageKind::List, ListId::tcpv6byexp_list},
    {1, "Traffic by IPv4 Hosts", PageKind::List, ListId::hostv4traf_list},
    {1, "Traffic by IPv6 Hosts", PageKind::List, ListId::hostv6traf_list},
    {1, "Traffic by Protocol", PageKind::List, ListId::prototraf_list},
    {1, "Traffic by Direction (packets)", PageKind::List, ListId::trafbydirpkts_list},
    {1, "Traffic by Direction (bytes)", PageKind::List, ListId::trafbydirbytes_list},
    {0, "Network Services", PageKind::Notebook},
    {1, "TCP Services", PageKind::List, ListId::tcpproto_list},
    {1, "UDP Services", PageKind::List, ListId::udpproto_list},
    {1, "Other Traffic", PageKind::List, ListId::topother_list},
    {1, "NPAR Mappings", PageKind::List, ListId::npar_list},
    {0, "Netflow Information", PageKind::Notebook},
    {1, "Netflow 9/10 Templates", PageKind::List, ListId::templates_list},
    {1, "Netflow IPv4 Exporters", PageKind::List, ListId::exporters4_list},
    {1, "Netflow IPv6 Exporters", PageKind::List, ListId::exporters6_list},
    {1, "Internal Networks", PageKind::List, ListId::intnets_list},
    {1, "Well-known Custom Networks", PageKind::List, ListId::customnets_list},
    {1, "Traffic Rules", PageKind::List, ListId::rules_list},
    {0, "Scans & Floods", PageKind::Notebook},
    {1, "Scanners", PageKind::List, ListId::scanners_list},
    {1, "Scan Targets", PageKind::List, ListId::targets_list},
    {1, "Last Scan Flows", PageKind::List, ListId::flows_lastscanflows},
    {1, "Flooders", PageKind::List, ListId::flooders_list},
    {1, "Flood Targets", PageKind::List, ListId::floodvictims_list},
    {1, "Last Flooding Flows", PageKind::List, ListId::flows_lastfloodflows},
    {0, "Discrepancies", PageKind::Notebook},
    {1, "DNS Servers", PageKind::List, ListId::dns_discrepancy},
    {1, "NTP Servers", PageKind::List, ListId::ntp_discrepancy},
    {1, "BGP Peers", PageKind::List, ListId::bgp_discrepancy},
    {1, "Unallowed SDN Controllers", PageKind::List, ListId::sdncontroller_discrepancy},
    {1, "Unallowed VXLAN VTEPs", PageKind::List, ListId::vtep_discrepancy},
    {0, "Discovery", PageKind::Notebook},
    {1, "Network", PageKind::Notebook},
    {2, "RIP Routers", PageKind::List, ListId::discovered_rip_routers},
    {2, "OSPF Routers", PageKind::List, ListId::discovered_ospf_routers},
    {2, "EIGRP Routers", PageKind::List, ListId::discovered_eigrp_routers},
    {2, "BGP Routers", PageKind::List, ListId::discovered_bgp_routers},
    {2, "Netflow Learned Routers", PageKind::List, ListId::discovered_netflow_routers},
    {2, "SNMP Clients", PageKind::List, ListId::discovered_snmp_clients},
    {2, "SNMP Agents", PageKind::List, ListId::discovered_snmp_agents},
    {1, "Storage", PageKind::Notebook},
    {2, "CIFS Servers", PageKind::List, ListId::flows_discovered_smb_hosts},
    {2, "NFS Servers", PageKind::List, ListId::flows_discovered_nfs_hosts},
    {2, "iSCSI Targets", PageKind::List, ListId::flows_discovered_iscsi_hosts},
    {2, "FTP Servers", PageKind::List, ListId::flows_discovered_ftp_hosts},
    {2, "TFTP Servers", PageKind::List, ListId::flows_discovered_tftp_hosts},
    {1, "Web", PageKind::Notebook},
    {2, "HTTP Servers", PageKind::List, ListId::flows_discovered_http},
    {2, "HTTPS Servers", PageKind::List, ListId::flows_discovered_https},
    {2, "Social Network Servers", PageKind::List, ListId::flows_discovered_social},
    {1, "Mail", PageKind::Notebook},
    {2, "SMTP Servers", PageKind::List, ListId::discovered_smtp_servers},
    {2, "SMTPS Servers", PageKind::List, ListId::discovered_smtps_servers},
    {2, "POP3 Servers", PageKind::List, ListId::discovered_pop3_servers},
    {2, "POP3S Servers", PageKind::List, ListId::discovered_pop3s_servers},
    {2, "IMAP Servers", PageKind::List, ListId::discovered_imap_servers},
    {2, "IMAPS Servers", PageKind::List, ListId::discovered_imaps_servers},
    {2, "WebMail Servers", PageKind::List, ListId::discovered_webmail_servers},
    {0, "Threat Index", PageKind::List, ListId::discovered_threat_index},
    {0, "Charts", PageKind::Notebook},
    {1, "Apps", PageKind::PieChart},
    {1, "Exporters", PageKind::PieChart},
    {1, "Protocols", PageKind::PieChart},
    {1, "TCP Services", PageKind::PieChart},
    {1, "UDP Services", PageKind::PieChart},
    {1, "Direction (packets)", PageKind::PieChart},
    {1, "Direction (bytes)", PageKind::PieChart},
    {1, "Internal Networks", PageKind::PieChart},
    {1, "Custom Networks", PageKind::PieChart},
    {1, "Top IPv4 Src", PageKind::PieChart},
    {1, "Top IPv4 Dst", PageKind::PieChart},
    {1, "Top IPv6 Src", PageKind::PieChart},
    {1, "Top IPv6 Dst", PageKind::PieChart},
    {1, "Risk Type", PageKind::PieChart},
    {0, "Flow Matrix", PageKind::FlowMatrix},
};

// Each label is tied to its value by InfoField, so rows can be reordered without showing a value
// under the wrong label. Nothing here checks that a field appears once or at all; a new InfoField
// without a row has no label in this table. The labels end in a colon and a space, ready for the
// value to follow directly.
constexpr InfoRow kInfoRows[] = {
    {InfoField::User, "Logged as user: "},
    {InfoField::ServerIP, "Server IP: "},
    {InfoField::ServerPort, "Server Port: "},
    {InfoField::Hardware, "Hardware: "},
    {InfoField::Threads, "Threads: "},
    {InfoField::RequestedThreads, "Requested Threads: "},
    {InfoField::ListeningThreads, "Listening Threads: "},
    {InfoField::CpuCores, "CPU Cores: "},
    {InfoField::OperatingSystem, "Operating System: "},
    {InfoField::Release, "Release: "},
    {InfoField::SoftwareVersion, "Software Version: "},
    {InfoField::SoftwareBuild, "Software Build: "},
    {InfoField::DaemonStarted, "Daemon Started: "},
    {InfoField::DataCollectionStarted, "Data collection started at: "},
    {InfoField::LastRefreshStarted, "Last refresh started at: "},
    {InfoField::LastRefreshFinished, "Last refresh finished at: "},
    {InfoField::RefreshDuration, "Time used to refresh data: "},
    {InfoField::RelationsCount, "Relations count: "},
    {InfoField::RelationsMemusage, "Relations memusage: "},
    {InfoField::IPv4CacheMemory, "IPv4 Cache memory usage: "},
    {InfoField::IPv6CacheMemory, "IPv6 Cache memory usage: "},
    {InfoField::IPv4CacheHosts, "IPv4 Cache Hosts/Limit: "},
    {InfoField::IPv6CacheHosts, "IPv6 Cache Hosts/Limit: "},
};

// The group titles are shared constants so that the rows of a group carry identical text. A reader
// of the table can then find a new group by comparing a row's title with the one before it.
constexpr std::string_view kGlobal = "Global Traffic Information";
constexpr std::string_view kSecurity = "Security related Traffic Information";
constexpr std::string_view kCategories = "Traffic Split by Category";

// Rows of one group stand together: five global, twelve security and seventeen category rows.
// Anything that starts a new group when the title changes would show a title twice if a row were
// placed outside its block. The third value is a short name separate from the visible label, for
// example "BadIP" for bad reputation flows, and is unique across the whole table: VPN traffic in
// general is "VPN", the out-of-policy part "UnallowedVPN". The last value is 1 for the
// deduplicated and processed rows and 3 for the others.
constexpr StatisticsRow kStatisticsRows[] = {
    {kGlobal, "Total Seen Flows: ", "Seen", 3},
    {kGlobal, "Total IPv4 Flows: ", "IPv4", 3},
    {kGlobal, "Total IPv6 Flows: ", "IPv6", 3},
    {kGlobal, "Total Deduplicated Flows (saved): ", "Deduplicated", 1},
    {kGlobal, "Total Processed Flows : ", "Processed", 1},
    {kSecurity, "Total Risky Flows: ", "Risky", 3},
    {kSecurity, "Total Scan Flows: ", "Scan", 3},
    {kSecurity, "Total Flood Flows: ", "Flood", 3},
    {kSecurity, "Total Bogon Flows: ", "Bogon", 3},
    {kSecurity, "Total Bad Reputation Flows: ", "BadIP", 3},
    {kSecurity, "Total Unclassified Flows: ", "Unclassified", 3},
    {kSecurity, "Total P2P Flows: ", "P2P", 3},
    {kSecurity, "Total TOR Flows: ", "TOR", 3},
    {kSecurity, "Total IRC Flows: ", "IRC", 3},
    {kSecurity, "Total Out Of Policy VPN Flows: ", "UnallowedVPN", 3},
    {kSecurity, "Total Out Of Policy Tunnel Flows: ", "UnallowedTUN", 3},
    {kSecurity, "Total Out Of Policy SNMP Flows: ", "UnallowedSNMP", 3},
    {kCategories, "Total Web Flows:", "Web", 3},
    {kCategories, "Total Social Flows:", "Social", 3},
    {kCategories, "Total Trading Flows:", "Trading", 3},
    {kCategories, "Total Mail Flows:", "Mail", 3},
    {kCategories, "Total VPN Flows", "VPN", 3},
    {kCategories, "Total Tunnel Flows", "NetTunnel", 3},
    {kCategories, "Total System Operations Flows:", "SysOps", 3},
    {kCategories, "Total Network Operations Flows:", "NetOps", 3},
    {kCategories, "Total Database Flows:", "Database", 3},
    {kCategories, "Total Data Storage Flows:", "DataStorage", 3},
    {kCategories, "Total Gaming Flows: ", "Gaming", 3},
    {kCategories, "Total Unwanted Flows:", "Unwanted", 3},
    {kCategories, "Total Automation Flows:", "Automation", 3},
    {kCategories, "Total Voice/Video Flows:", "VoiceVideo", 3},
    {kCategories, "Total Printing Flows:", "Printing", 3},
    {kCategories, "Total Authentication Flows:", "Authentication", 3},
    {kCategories, "Total Management Flows:", "Management", 3},
};

// Unlike the list columns, these carry a value type, which has to suit the data put in the cell.
// It also affects ordering: as integers, port 80 comes before 443, while as text "443" comes
// before "80". Protocol is text, but Dst Port and Action are integers. Source and destination each
// have zone, subnet and description, at 1 to 3 and 4 to 6.
constexpr GridColumn kFlowMatrixColumns[] = {
    {"#", 10, ColumnType::Int64},
    {"srcZone", 15, ColumnType::Text},
    {"src Subnet", 25, ColumnType::Text},
    {"src Descr", 40, ColumnType::Text},
    {"dstZone", 15, ColumnType::Text},
    {"dst Subnet", 25, ColumnType::Text},
    {"dst Descr", 40, ColumnType::Text},
    {"Flow Direction", 20, ColumnType::Text},
    {"Protocol", 10, ColumnType::Text},
    {"Dst Port", 10, ColumnType::Int64},
    {"Hits", 15, ColumnType::Int64},
    {"Bytes", 15, ColumnType::Int64},
    {"Packets", 15, ColumnType::Int64},
    {"NPAR", 40, ColumnType::Text},
    {"Rule", 40, ColumnType::Text},
    {"First Seen", 20, ColumnType::DateTime},
    {"Last Seen", 20, ColumnType::DateTime},
    {"Action", 5, ColumnType::Int64},
    {"Category", 10, ColumnType::Text},
};

}  // namespace

// The array converts to a span that takes its length from the array type, so entries added to
// lists.def are included without a change here. The order is that of lists.def; to find a list
// from a page, match its ListId.
std::span<const ListSpec> MainWindowLists() {
    return kLists;
}
// Rows must be read from first to last, since a row's parent is known just from the rows before
// it. A filtered or sorted copy loses the tree.
std::span<const PageSpec> MainWindowPages() {
    return kPages;
}
// Gives labels and field ids, not values; the caller has to look up the value for each InfoField
// itself.
std::span<const InfoRow> InfrastructureRows() {
    return kInfoRows;
}
// The group titles and strings in the rows refer to literals, so they stay valid as long as the
// program runs, even if a row is copied out of the span.
std::span<const StatisticsRow> StatisticsRows() {
    return kStatisticsRows;
}
// The span's order is the column order of the grid, so a cell index used when filling a row has to
// match it: Hits is 10, Bytes 11 and Packets 12.
std::span<const GridColumn> FlowMatrixColumns() {
    return kFlowMatrixColumns;
}

}  // namespace orvaneui
