// Detail windows built from hand-made replies: what each shows and where its
// buttons lead.
#include "detail_script.h"

#include <orvaneui/Graph.h>
#include <orvaneui/exporter_window.h>
#include <orvaneui/flow_window.h>
#include <orvaneui/host_window.h>
#include <orvaneui/mlistbox.h>

#include <orvane/testkit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <map>
#include <string>

namespace orvaneui {
namespace {

using orvane::testkit::SimServer;
using orvanenet::Reply;

// {"name": value, ...} with values given as JSON text.
using Fields = std::map<std::string, std::string>;

// Names and values go in unescaped, so a value must already be valid JSON: a bare number, or a
// string quoted by Text. The map's order makes the members come out sorted by name, and an empty
// map gives "{}".
std::string Object(const Fields& fields) {
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        // Only the opening brace is in the string before the first member, so a size above 1 means
        // a separating comma is due.
        out += (out.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
    }
    return out + "}";
}

// Adds the quotes but escapes nothing, so the text must hold no quotes or backslashes of its own.
std::string Text(const std::string& text) {
    return "\"" + text + "\"";
}

// A record list: key prefix + index for each record, and a closing element.
Reply List(const std::string& prefix, const std::vector<Fields>& records, bool closing) {
    // With prefix "Flow", two records and closing set, the result is [{"Flow0": {...}}, {"Flow1":
    // {...}}, {"end": 1}]: one single-member object for each record, as the index is part of the
    // member's name.
    std::string json = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        json +=
            (i ? ", {\"" : "{\"") + prefix + std::to_string(i) + "\": " + Object(records[i]) + "}";
    }
    if (closing) {
        // Without records there is nothing to separate from, so the closing element goes in
        // without a leading comma.
        json += records.empty() ? "{\"end\": 1}" : ", {\"end\": 1}";
    }
    return Reply::FromJson(json + "]");
}

// Finds a value widget by its object name, which has to equal the caption to the last character,
// trailing space included. The three results tell apart plain text, a button ("[text]") and a
// caption with no widget at all ("(none)"), so one comparison checks both the value and how it is
// presented.
QString ValueOf(const QWidget* window, const QString& caption) {
    if (const auto* label = window->findChild<SelectableLabel*>(caption)) {
        return label->text();
    }
    if (const auto* button = window->findChild<QPushButton*>(caption)) {
        return "[" + button->text() + "]";  // a button
    }
    return "(none)";
}

// ---- host window ----

Fields UnwantedOnlyHost() {
    // The packet counts mix a JSON number (1200) with a quoted one ("34"), so their sum is right
    // only if both forms are read as numbers. Timezone is left out altogether, while Region is
    // present but empty.
    Fields host{{"ipv4address", Text("10.1.1.1")},
                {"FQDN", Text("quiet.example")},
                {"ASN", "64500"},
                {"firstPacketTime", Text("01/02/2026 10:00:00")},
                {"lastPacketTime", Text("01/02/2026 11:00:00")},
                {"src_packets", "1200"},
                {"dst_packets", "\"34\""},
                {"Region", Text("")},
                {"City", Text("Springfield")},
                {"Latitude", Text("")},
                {"Longitude", Text("")},
                {"bytesTrafficUnwanted", "5000"},
                {"count_relationship_unwanted", "3"},
                {"count_relationship_web", "1000"},
                {"TCPTrafficBytes", "2048"}};
    // Every other traffic category gets an explicit zero, which leaves the 5000 unwanted bytes as
    // the only traffic by application.
    for (const char* category :
         {"Unclassified", "WEB", "MAIL", "VPN", "Management", "DataStorage", "Authentication",
          "NetworkOperation", "SystemsOperation", "P2P", "VoiceVideo", "Printing", "NetworkTunnel",
          "Database", "Social", "Gaming", "Trading", "Automation"}) {
        host[std::string("bytesTraffic") + category] = "0";
    }
    return host;
}

TEST(HostWindow, UnwantedOnlyHostCountsNothingAndShowsNoSlices) {
    const Reply cache =
        List("IPCache4_entry_", {{{"ipv4address", Text("10.1.1.9")}}, UnwantedOnlyHost()}, true);
    const auto window = HostDetailInfo::Create("10.1.1.1", cache, 4);
    // ASSERT, not EXPECT: Create returns null when it finds no host, and the lines below
    // dereference the window.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "IP Address Information");
    EXPECT_EQ(ValueOf(window.get(), "IP Address: "), "10.1.1.1");
    EXPECT_EQ(window->NameLabel()->text(), "quiet.example");
    EXPECT_EQ(ValueOf(window.get(), "Total bytes seen: "), "0 bytes");
    // 5000 / 1024 = 4.88, shown with one decimal as 4.9.
    EXPECT_EQ(ValueOf(window.get(), "Unwanted: "), "4.9 KBytes");
    EXPECT_EQ(ValueOf(window.get(), "Total: "), "0 bytes");
    EXPECT_EQ(ValueOf(window.get(), "Total Packets seen: "), "1,234");
    // Relations do count the unwanted ones, unlike bytes: 3 unwanted + 1000 web = 1,003.
    EXPECT_EQ(ValueOf(window.get(), "Total Relations seen: "), "1,003");
    EXPECT_EQ(ValueOf(window.get(), "Autonomous System Number: "), "64500");
    EXPECT_TRUE(window->ApplicationChart()->Slices().names.empty());
    // TCPTrafficBytes is the only protocol counter in the record, and the protocol chart takes it
    // although the application chart stays empty.
    EXPECT_EQ(window->ProtocolChart()->Slices().names, std::vector<QString>{"TCP"});

    // Empty geography reads "Unavailable", except the coordinates.
    EXPECT_EQ(ValueOf(window.get(), "Region: "), "Unavailable");
    // The record has no such field, so a missing value must read the same as an empty one.
    EXPECT_EQ(ValueOf(window.get(), "Timezone: "), "Unavailable");
    EXPECT_EQ(ValueOf(window.get(), "City: "), "Springfield");
    // Both coordinates are empty, which leaves just the space that separates them.
    EXPECT_EQ(ValueOf(window.get(), "Longitude/Latitude: "), " ");
}

// The window object has to outlive close(): the unique_ptr still owns it and the accessors are
// called afterwards. They must then return null instead of pointers to released charts.
TEST(HostWindow, ClosingReleasesTheCharts) {
    const Reply cache = List("IPCache4_entry_", {UnwantedOnlyHost()}, true);
    auto window = HostDetailInfo::Create("10.1.1.1", cache, 4);
    ASSERT_NE(window, nullptr);
    window->show();
    window->close();
    EXPECT_EQ(window->ApplicationChart(), nullptr);
    EXPECT_EQ(window->ProtocolChart(), nullptr);
}

TEST(HostWindow, MissingHostWithoutSessionOpensNothing) {
    // Clears the credentials so that a host missing from the cache cannot be looked up through a
    // session, and Create has to give up with null.
    SetCurrentCredentials({}, {}, {}, 0);
    // The IPv6 search reads IPv6 keys only: an IPv4 record does not match.
    const Reply cache = List("IPCache4_entry_", {UnwantedOnlyHost()}, true);
    // The address is in the cache, so only the version argument, 6 instead of 4, makes this search
    // fail. The next two calls use the right version with an address that is absent.
    EXPECT_EQ(HostDetailInfo::Create("10.1.1.1", cache, 6), nullptr);
    EXPECT_EQ(HostDetailInfo::Create("10.9.9.9", cache, 4), nullptr);
    EXPECT_EQ(RelationDetailInfo::Create("10.9.9.9", cache, 4), nullptr);
}

// ---- flow window ----

Fields Flow(const std::string& id, int version, const std::string& next_hop) {
    // The id goes in as JSON text, so "7" becomes the number 7, while the next hop is quoted here.
    // Only one of the two NAT addresses is filled, and srcVLAN is a JSON null, to cover how absent
    // values are shown.
    return {{"FlowID", id},
            {"netflowVersion", std::to_string(version)},
            {"exporterAddress", Text("192.0.2.1")},
            {"templateID", "260"},
            {"ipVersion", "4"},
            {"ipProtocol", Text("TCP")},
            {"srcAddr", Text("10.0.0.1")},
            {"dstAddr", Text("10.0.0.2")},
            {"natInsideSrcAddr", Text("")},
            {"natInsideDstAddr", Text("198.51.100.7")},
            {"srcPort", "5555"},
            {"dstPort", "443"},
            {"nextHop", Text(next_hop)},
            {"connPackets", "1234567"},
            {"connBytes", "1536"},
            {"tcp_flags", "18"},
            {"srcVLAN", "null"}};
}

// Both templates belong to the flow's exporter, and the one with the wrong ID comes first, so a
// match on the address alone would return "wrong id". The right one has its ID as the string "260"
// where the flow has the number 260: the two forms must compare equal.
FlowLinks Links() {
    FlowLinks links;
    links.templates = List("netflowTemplate",
                           {{{"exporterAddress", Text("192.0.2.1")},
                             {"templateID", "261"},
                             {"lastUpdate", Text("wrong id")}},
                            {{"exporterAddress", Text("192.0.2.1")},
                             {"templateID", "\"260\""},
                             {"lastUpdate", Text("02/02/2026 09:00:00")}}},
                           false);
    return links;
}

// One flow version and next hop, with the version text expected and whether the template ID and
// the next hop appear as buttons or as plain labels.
struct FlowCase {
    int version;
    std::string next_hop;
    const char* version_text;
    bool template_button;
    bool next_hop_button;
};

class FlowWindowCases : public ::testing::TestWithParam<FlowCase> {};

// The flow with ID 7 comes first and has other values, so each expectation also proves that the
// search went on to ID 8.
TEST_P(FlowWindowCases, VersionTemplateAndNextHop) {
    const FlowCase& c = GetParam();
    // Members of any name are searched; the closing element is not a flow.
    const Reply flows = Reply::FromJson("[{\"a\": " + Object(Flow("7", 9, "x")) +
                                        "}, {\"b\": " + Object(Flow("8", c.version, c.next_hop)) +
                                        "}, {\"end\": 1}]");
    const auto window = FlowDetailInfo::Create("8", flows, 0, Links());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Flow Detailed Information");
    EXPECT_EQ(ValueOf(window.get(), "Flow ID:"), "8");
    EXPECT_EQ(ValueOf(window.get(), "Netflow Version:"), c.version_text);
    EXPECT_EQ(ValueOf(window.get(), "Template ID:"), c.template_button ? "[260]" : "260");
    const QString hop = QString::fromStdString(c.next_hop);
    // For an empty next hop the expected value is an empty string, not "(none)": the label has to
    // exist even with nothing to show.
    EXPECT_EQ(ValueOf(window.get(), "Next Hop:"), c.next_hop_button ? "[" + hop + "]" : hop);
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowWindowCases,
                         ::testing::Values(FlowCase{9, "10.0.0.254", "9", true, true},
                                           FlowCase{10, "", "10", true, false},
                                           FlowCase{5, "0.0.0.0", "5", false, false},
                                           FlowCase{1, "::1", "1", false, true},
                                           FlowCase{15, "0.0.0.0", "15 - sFlow V5", false, false}));

TEST(FlowWindow, ShowsAddressesCountsAndTemplateUpdate) {
    const Reply flows = List("Flow", {Flow("42", 9, "0.0.0.0")}, true);
    const auto window = FlowDetailInfo::Create("42", flows, 6, Links());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ValueOf(window.get(), "Source IP Address: "), "[10.0.0.1]");
    // An empty NAT address leaves out the widget itself, unlike an empty next hop, which keeps its
    // label.
    EXPECT_EQ(ValueOf(window.get(), "NAT Source IP Address: "), "(none)");
    EXPECT_EQ(ValueOf(window.get(), "NAT Destination IP Address: "), "[198.51.100.7]");
    EXPECT_EQ(ValueOf(window.get(), "Flow Exporter:"), "[192.0.2.1]");
    EXPECT_EQ(ValueOf(window.get(), "Packets:"), "1,234,567");
    // 1536 / 1024 = 1.5; the exact count stands in front of the rounded one.
    EXPECT_EQ(ValueOf(window.get(), "Bytes:"), "1,536 bytes (1.5 KBytes)");
    // 18 = 2 + 16, that is SYN and ACK. The letters run from the lowest bit up, so S takes the
    // second place and A the fifth, with a dash for each bit that is clear.
    EXPECT_EQ(ValueOf(window.get(), "TCP Flags:"), "-S--A---");
    EXPECT_EQ(ValueOf(window.get(), "Source VLAN: "), "null");

    // "4" is the beginning of "42", so a flow is found by its whole ID only.
    EXPECT_EQ(FlowDetailInfo::Create("4", flows, 0, Links()), nullptr);
    const auto flow = FindFlow(flows, "42");
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(TemplateLastUpdate(*flow, Links().templates), "02/02/2026 09:00:00");
    // An empty reply holds no templates, and the look-up answers with a fixed text instead of
    // failing.
    EXPECT_EQ(TemplateLastUpdate(*flow, Reply()), "Unknown");
}

// ---- exporter, template and NBAR windows ----

Fields Exporter(const std::string& address, int syn, int ack, int rst) {
    // 1048576 bytes is 1024 * 1024, which shows as exactly 1.0 MBytes. The record has no sFlow
    // counters, so a window built from it must supply zeros for them.
    return {{"exporterAddress", Text(address)},     {"totBytesSeen", "1048576"},
            {"totPacketsSeen", "1000000"},          {"nf9flows", "12345"},
            {"tcp_SYN_count", std::to_string(syn)}, {"tcp_ACK_count", std::to_string(ack)},
            {"tcp_RST_count", std::to_string(rst)}};
}

ExporterData ExporterSet(const Fields& exporter) {
    ExporterData data;
    data.exporters = List("exporter", {Exporter("192.0.2.10", 1, 1, 1), exporter}, true);
    data.templates = List("netflowTemplate",
                          {{{"exporterAddress", Text("192.0.2.1")}, {"templateID", "256"}},
                           {{"exporterAddress", Text("192.0.2.10")}, {"templateID", "300"}},
                           {{"exporterAddress", Text("192.0.2.1")},
                            {"templateID", "257"},
                            {"lastUpdate", Text("03/02/2026 08:00:00")}}},
                          false);
    return data;
}

struct SynCase {
    int syn, ack, rst;
    bool marked;
};
class ExporterSynCases : public ::testing::TestWithParam<SynCase> {};

// Needs the label itself and not ValueOf, since the mark is in the palette. Comparing each colour
// test with the expected flag checks both directions: an unmarked label must have neither red text
// nor a black base.
TEST_P(ExporterSynCases, SynCountStandsOutWhenAboveTheAnswers) {
    const SynCase& c = GetParam();
    const auto window =
        ExporterInfo::Create("Exporter Information", "192.0.2.1",
                             ExporterSet(Exporter("192.0.2.1", c.syn, c.ack, c.rst)));
    ASSERT_NE(window, nullptr);
    const auto* syn = window->findChild<SelectableLabel*>("SYNs: ");
    ASSERT_NE(syn, nullptr);
    EXPECT_EQ(syn->palette().color(QPalette::Text) == Qt::red, c.marked);
    EXPECT_EQ(syn->palette().color(QPalette::Base) == Qt::black, c.marked);
}

// The mark needs more SYNs than ACKs and RSTs together: 1000 > 400 + 500 is marked, 900 against
// the same 900 is not, and neither is an exporter with no counts at all.
INSTANTIATE_TEST_SUITE_P(Exporters, ExporterSynCases,
                         ::testing::Values(SynCase{1000, 400, 500, true},
                                           SynCase{900, 400, 500, false}, SynCase{0, 0, 0, false}));

TEST(ExporterWindow, ShowsItsOwnTemplatesAndCounters) {
    const auto window = ExporterInfo::Create("Exporter Information", "192.0.2.1",
                                             ExporterSet(Exporter("192.0.2.1", 1, 1, 1)));
    ASSERT_NE(window, nullptr);
    // The window has a fixed title; the text given to Create as first argument does not replace
    // it.
    EXPECT_EQ(window->windowTitle(), "Netflow Source Information");
    EXPECT_EQ(ValueOf(window.get(), "Exporter: "), "[192.0.2.1]");
    EXPECT_EQ(ValueOf(window.get(), "Total bytes seen: "), "1.0 MBytes");
    EXPECT_EQ(ValueOf(window.get(), "Total packets seen: "), "1,000,000");
    EXPECT_EQ(ValueOf(window.get(), "Netflow V9 Flows: "), "12,345");
    // Exporters that never sent sFlow lack its counters.
    EXPECT_EQ(ValueOf(window.get(), "sFlow V5 Flows: "), "0");
    EXPECT_EQ(ValueOf(window.get(), "sFlow V5 Packets: "), "0");
    // Only templates of exactly this address: "192.0.2.10" is another exporter.
    MultiListbox* templates = window->Templates();
    ASSERT_EQ(templates->size(), 2);
    // Column 1 holds the template ID, and the rows keep the order of the reply.
    EXPECT_EQ(CellText(templates->get(0)[1]), "256");
    EXPECT_EQ(CellText(templates->get(1)[1]), "257");

    EXPECT_EQ(ExporterInfo::Create("", "192.0.2.2", ExporterSet({})), nullptr);
}

// Builds a template with two fields, whose members are numbered 0 and 1 to agree with
// numberOfFields. The record before it belongs to another exporter and has no template ID, so the
// search must pass over it.
Reply Templates(const Fields& extra) {
    Fields record{{"exporterAddress", Text("192.0.2.1")},
                  {"templateID", "260"},
                  {"netflowVersion", "9"},
                  {"numberOfFields", "2"},
                  {"fieldName0", Text("IN_BYTES")},
                  {"fieldPEN0", "0"},
                  {"PENVendor0", Text("IETF")},
                  {"fieldCode0", "1"},
                  {"fieldType0", Text("unsigned64")},
                  {"fieldSize0", "8"},
                  {"fieldName1", Text("APPLICATION_ID")},
                  {"fieldPEN1", "9"},
                  {"PENVendor1", Text("ciscoSystems")},
                  {"fieldCode1", "95"},
                  {"fieldType1", Text("octetArray")},
                  {"fieldSize1", "4"}};
    // Assignment through operator[] replaces a member that exists and adds one that does not:
    // fieldCode1 "94" takes the place of 95, while HasNBARFields is new.
    for (const auto& [name, value] : extra) {
        record[name] = value;
    }
    return List("netflowTemplate", {{{"exporterAddress", Text("10.9.9.9")}}, record}, false);
}

// The extra fields are laid over the record built by Templates. The name becomes the suffix of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct TemplateCase {
    const char* name;
    Fields extra;
    QString template_id;
    bool found;
    bool nbar_button;
};
class TemplateCases : public ::testing::TestWithParam<TemplateCase> {};

// The window is constructed directly, so it exists even when the template is not found; that case
// is told by its heading, an empty field list and the absence of buttons.
TEST_P(TemplateCases, FieldsHeadingAndButtons) {
    const TemplateCase& c = GetParam();
    // The exporter text may carry more than the address ("192.0.2.1:2055").
    TemplateInfo window("Template Info", "192.0.2.1:2055", c.template_id, "04/02/2026 07:00:00",
                        Templates(c.extra), Reply());
    EXPECT_EQ(window.windowTitle(), "Template Information");
    EXPECT_EQ(window.findChild<SelectableLabel*>("last update")->text(),
              "This template last update was on :04/02/2026 07:00:00");
    bool has_nbar_button = false;
    for (const auto* button : window.findChildren<QPushButton*>()) {
        has_nbar_button = has_nbar_button || button->text() == "Show NBAR Mappings";
    }
    EXPECT_EQ(has_nbar_button, c.nbar_button);
    // The heading then falls back to the source text and the ID as they were given, without a
    // Netflow version, since that comes from the record.
    if (!c.found) {
        EXPECT_EQ(window.Heading()->text(), "Netflow source:192.0.2.1:2055 - Template(999)");
        EXPECT_EQ(window.Fields()->size(), 0);
        EXPECT_TRUE(window.findChildren<QPushButton*>().isEmpty());
        return;
    }
    EXPECT_EQ(window.Heading()->text(),
              "Exporter:192.0.2.1:2055 - Template(260) Netflow Version: 9");
    ASSERT_EQ(window.Fields()->size(), 2);
    QStringList first;
    for (const Cell& cell : window.Fields()->get(0)) {
        first << CellText(cell);
    }
    // From the third column on, the row shows vendor, field name, code, type and size of field 0.
    EXPECT_EQ(first.join('|').toStdString(), "0|0|IETF|IN_BYTES|1|unsigned64|8");
}

// Either sign is enough for the NBAR button: the flag set to True, or a field with code 94 and no
// flag. The code 95 in the unchanged record does not count, as "plain" shows.
INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateCases,
    ::testing::Values(TemplateCase{"plain", {{"HasNBARFields", Text("False")}}, "260", true, false},
                      TemplateCase{"flagged", {{"HasNBARFields", Text("True")}}, "260", true, true},
                      TemplateCase{"code94", {{"fieldCode1", "94"}}, "260", true, true},
                      TemplateCase{"missing", {}, "999", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 10.0.0.1 lies within "10.0.0.10": an exact address comes first, in the template
// window, the NBAR window and the flow window's template look-up alike.
TEST(TemplateMatching, ExactExporterBeforeAnAddressWithin) {
    // Both templates share the ID 257, so only the exporter address can tell them apart;
    // lastUpdate names the one that was found.
    const auto template_of = [](const char* address, const char* update) {
        return Fields{{"exporterAddress", Text(address)},
                      {"templateID", "257"},
                      {"netflowVersion", "9"},
                      {"numberOfFields", "0"},
                      {"lastUpdate", Text(update)}};
    };
    const Reply templates =
        List("netflowTemplate", {template_of("10.0.0.1", "one"), template_of("10.0.0.10", "ten")},
             false);
    const auto mapping = [](const char* address, const char* name) {
        return Fields{{"NBAR_exporterAddress", Text(address)},
                      {"NBAR_TemplateID", "257"},
                      {"entries", "1"},
                      {"NBAR_Appl_ID_app_0", Text("1")},
                      {"NBAR_Appl_Name_app_0", Text(name)},
                      {"NBAR_Appl_Description_app_0", Text("")}};
    };
    const Reply nbar = List("NBAR_NetflowTemplate",
                            {mapping("10.0.0.1", "one"), mapping("10.0.0.10", "ten")}, false);

    const auto records = orvanenet::ReadRecordList(templates, orvanenet::datasets::kTemplates);
    const auto ten =
        ExporterTemplateRecords(records, "exporterAddress", "10.0.0.10", "templateID", "257");
    ASSERT_EQ(ten.size(), 1u);
    EXPECT_EQ(FieldText(ten.front(), "lastUpdate"), "ten");
    // Without an exact match, an address within the text still counts.
    const auto with_port =
        ExporterTemplateRecords(records, "exporterAddress", "10.0.0.10:2055", "templateID", "257");
    ASSERT_EQ(with_port.size(), 2u);
    EXPECT_EQ(FieldText(with_port.front(), "lastUpdate"), "one");

    NBARInfo window("", "10.0.0.10", "257", templates, nbar);
    ASSERT_EQ(window.Mappings()->size(), 1);
    EXPECT_EQ(CellText(window.Mappings()->get(0)[1]), "ten");

    const Reply flows = List(
        "Flow", {{{"FlowID", "1"}, {"exporterAddress", Text("10.0.0.10")}, {"templateID", "257"}}},
        true);
    EXPECT_EQ(TemplateLastUpdate(FindFlow(flows, "1").value(), templates), "ten");
}

// The entries of all matching records are joined into one list: two from the first and one from
// the third make three rows. The record for template 261 is passed over, and the quoted "260"
// matches like the number.
TEST(NbarWindow, ListsEveryEntryOfEveryMatchingRecord) {
    const Reply nbar = List("NBAR_NetflowTemplate",
                            {{{"NBAR_exporterAddress", Text("192.0.2.1")},
                              {"NBAR_TemplateID", "260"},
                              {"entries", "2"},
                              {"NBAR_Appl_ID_app_0", Text("13:453")},
                              {"NBAR_Appl_Name_app_0", Text("http")},
                              {"NBAR_Appl_Description_app_0", Text("Hypertext")},
                              {"NBAR_Appl_ID_app_1", Text("13:454")},
                              {"NBAR_Appl_Name_app_1", Text("dns")},
                              {"NBAR_Appl_Description_app_1", Text("Names")}},
                             {{"NBAR_exporterAddress", Text("192.0.2.1")},
                              {"NBAR_TemplateID", "261"},
                              {"entries", "1"}},
                             {{"NBAR_exporterAddress", Text("192.0.2.1")},
                              {"NBAR_TemplateID", "\"260\""},
                              {"entries", "1"},
                              {"NBAR_Appl_ID_app_0", Text("3:80")},
                              {"NBAR_Appl_Name_app_0", Text("web")},
                              {"NBAR_Appl_Description_app_0", Text("Port 80")}}},
                            false);
    NBARInfo window("", "192.0.2.1", "260", Reply(), nbar);
    EXPECT_EQ(window.windowTitle(), "NBAR Mapping Information");
    ASSERT_EQ(window.Mappings()->size(), 3);
    EXPECT_EQ(CellText(window.Mappings()->get(1)[1]), "dns");
    // Row 2 is entry 0 of the third record: the entry index starts again in each record while the
    // rows run on.
    EXPECT_EQ(CellText(window.Mappings()->get(2)[0]), "3:80");
}

// Return closes a window wherever the focus is, a list included.
TEST(DetailWindow, ReturnClosesTheWindow) {
    // Empty replies are enough here, as only the handling of the key matters.
    auto window = std::make_unique<NBARInfo>("", "192.0.2.1", "1", Reply(), Reply());
    bool closed = false;
    // The script and the flag must outlive RunDetailWindow: the timer and the queued step point
    // back to the script, and the step writes to the flag by reference.
    DetailScript script;
    script
        .Then([&](DetailWindow* open) {
            // The cast holds because the only window this test opens is the NBARInfo above.
            auto* nbar = static_cast<NBARInfo*>(open);
            ASSERT_TRUE(QTest::qWaitForWindowActive(open));
            // With the focus in the list, the key press reaches the list's view first, which is
            // the place where Return could be used up before the window sees it.
            nbar->Mappings()->View()->setFocus();
            QTest::keyClick(nbar->Mappings()->View(), Qt::Key_Return);
            // Read inside the step, because the script closes the window itself once the step
            // returns; a check made after that would pass whether or not Return worked. If the
            // assertion above fails, it leaves only this lambda, and the flag stays false.
            closed = !open->isVisible();
        })
        .Start();
    RunDetailWindow(std::move(window));
    EXPECT_TRUE(closed);
}

// ---- fitting the screen ----

// A window asked for at (x, y) with a size goes where its frame fits the
// screen's available area, shrunk where needed.
struct FitCase {
    const char* name;
    QRect available;
    QPoint at;
    QSize size;
    QRect expected;  // the window's own geometry
};
class Fitting : public ::testing::TestWithParam<FitCase> {};
// Checks the exact placement and then the rule behind it: the window together with its frame lies
// within the available area.
TEST_P(Fitting, FrameStaysInsideTheAvailableArea) {
    const FitCase& c = GetParam();
    const QRect placed = FittedGeometry(c.available, c.at, c.size, kAssumedFrame);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(c.available.contains(placed.marginsAdded(kAssumedFrame)));
}
// The expected values follow from a frame of 4 pixels at the left, right and bottom and 30 at the
// top. HostAt1024: the frame starts at (0, 24), so the window is at (4, 54), and its width shrinks
// to 1024 - 8 = 1016. NbarNearTheEdge: the frame measures 818x644, so it moves back to (206, 124)
// and the window to (210, 154).
INSTANTIATE_TEST_SUITE_P(
    Screens, Fitting,
    ::testing::Values(
        // The host window at 1024x768 with a 24-pixel panel on top.
        FitCase{"HostAt1024", {0, 24, 1024, 744}, {0, 0}, {1024, 700}, {4, 54, 1016, 700}},
        FitCase{"HostAt1024Short", {0, 0, 1024, 700}, {0, 0}, {1024, 700}, {4, 30, 1016, 666}},
        FitCase{"RelationAt1600", {0, 0, 1600, 1000}, {20, 20}, {1024, 700}, {24, 50, 1024, 700}},
        FitCase{"ExporterAt1600", {0, 0, 1600, 1000}, {10, 10}, {800, 400}, {14, 40, 800, 400}},
        // Asked for near the edge: moved back so the frame fits.
        FitCase{
            "NbarNearTheEdge", {0, 0, 1024, 768}, {900, 600}, {810, 610}, {210, 154, 810, 610}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every detail window can be as small as a 1024x768 screen needs, and opens
// inside the screen it is on (the offscreen screen is smaller still).
TEST(DetailWindows, FitASmallScreen) {
    const Reply cache =
        List("IPCache4_entry_", {{{"ipv4address", Text("10.1.1.9")}}, UnwantedOnlyHost()}, true);
    std::vector<std::unique_ptr<DetailWindow>> windows;
    // Host and relation windows come from the cached record; the two below are built from empty
    // replies, so they are measured without any rows.
    windows.push_back(HostDetailInfo::Create("10.1.1.1", cache, 4));
    windows.push_back(RelationDetailInfo::Create("10.1.1.1", cache, 4));
    windows.push_back(std::make_unique<TemplateInfo>("Template Info", "192.0.2.1", "256",
                                                     "04/02/2026 07:00:00", Reply(), Reply()));
    windows.push_back(std::make_unique<NBARInfo>("", "192.0.2.1", "1", Reply(), Reply()));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame takes its share of the 1024x768, so the window's own part must fit in what is
    // left.
    const QSize small_screen(1024 - kAssumedFrame.left() - kAssumedFrame.right(),
                             768 - kAssumedFrame.top() - kAssumedFrame.bottom());
    for (const auto& window : windows) {
        // Create can return null, and a null here would crash the checks that follow.
        ASSERT_NE(window, nullptr);
        const QString title = window->windowTitle();
        // The size hint tells how far the layout lets the window shrink; if it were larger than
        // the screen, fitting could not make the window small enough.
        EXPECT_LE(window->minimumSizeHint().width(), small_screen.width()) << title.toStdString();
        EXPECT_LE(window->minimumSizeHint().height(), small_screen.height()) << title.toStdString();
        // The windows are not shown in this test, so their geometry must already be fitted when
        // they are created.
        EXPECT_TRUE(available.contains(window->geometry().marginsAdded(kAssumedFrame)))
            << title.toStdString();
        // The Close button is outside the scrolling part, so it stays in sight.
        const auto* close = window->findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        // The search covers direct children only, so a button found here sits on the window itself
        // and not inside a nested widget.
        if (close != nullptr) {
            EXPECT_EQ(close->text(), "Close");
        }
    }
}

}  // namespace
}  // namespace orvaneui
