/*
 * Finds one flow by its ID and shows it in a window of four groups. The kFlowGroups table drives
 * the layout: it gives each group its place in the outer grid, and each row its field and its
 * manner of display, from plain text to buttons that open the host, exporter or template window.
 * The replies those buttons need are reached through links_, while the texts they pass on are
 * copied into the click handlers. A Create function searches first and returns null when no flow
 * has the ID, so a window exists only for a flow that was found.
 */
#include "orvaneui/flow_window.h"

#include "orvaneui/exporter_window.h"
#include "orvaneui/host_window.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvaneui {

namespace {

// What a row of the flow window shows.
enum class FlowValue {
    Text,
    Address,     // a button to the host window
    NatAddress,  // an address button, only when there is an address
    CommaCount,  // comma_format
    Bytes,       // "1,536 bytes (1.5 KBytes)"
    Flags,       // strTCPFlags
    Exporter,    // a button to the exporter window
    Version,     // 15 is sFlow
    TemplateId,  // a button to the template window, except for versions 1, 5 and 15
    NextHop,     // an address button unless empty or 0.0.0.0
};

// `value` defaults to plain text, so a table entry may stop after its caption and field.
struct FlowRow {
    std::string_view caption;
    std::string_view field;
    FlowValue value = FlowValue::Text;
};

// `row` and `column` place the group in the window's outer grid; the rows inside it are numbered
// separately. `rows` does not own its elements: their storage lasts because the whole table is
// initialised in place at namespace scope. A group given a local list would be left pointing at
// dead storage.
struct FlowGroup {
    std::string_view title;
    int row;
    int column;
    std::initializer_list<FlowRow> rows;
};

using V = FlowValue;
// Rows appear in the order given here. A new row needs only an entry, unless it calls for a new
// kind of display, which also needs a case in the constructor's switch.
const FlowGroup kFlowGroups[] = {
    {"Source Information",
     0,
     0,
     {{"Source IP Address: ", "srcAddr", V::Address},
      {"NAT Source IP Address: ", "natInsideSrcAddr", V::NatAddress},
      {"Source Port: ", "srcPort"},
      {"Flow start: ", "firstPacketTime"},
      {"Source MAC Address: ", "srcMACAddress"},
      {"Source VLAN: ", "srcVLAN"},
      {"Source Hostname: ", "srcHostname"}}},
    {"Destination Information",
     0,
     1,
     {{"Destination IP Address: ", "dstAddr", V::Address},
      {"NAT Destination IP Address: ", "natInsideDstAddr", V::NatAddress},
      {"Destination Port: ", "dstPort"},
      {"Flow stop:", "lastPacketTime"},
      {"Destination MAC Address:", "dstMACAddress"},
      {"Destination VLAN:", "dstVLAN"},
      {"Destination Hostname:", "dstHostname"}}},
    {"Detail Information",
     1,
     0,
     {{"NPAR:", "NPAR"},
      {"NBAR:", "NBAR"},
      {"IP Version:", "ipVersion"},
      {"IP Protocol:", "ipProtocol"},
      {"Packets:", "connPackets", V::CommaCount},
      {"Bytes:", "connBytes", V::Bytes},
      {"Direction:", "FlowDirection"},
      {"Category:", "trafficCategory"},
      {"RULE:", "RULE"},
      {"Extra Info:", "XINFO"},
      {"TCP Flags:", "tcp_flags", V::Flags}}},
    {"Flow Information",
     1,
     1,
     {{"Flow ID:", "FlowID"},
      {"Flow Exporter:", "exporterAddress", V::Exporter},
      {"Netflow Version:", "netflowVersion", V::Version},
      {"Template ID:", "templateID", V::TemplateId},
      {"Next Hop:", "nextHop", V::NextHop}}},
};

constexpr std::int64_t kSflowVersion = 15;

}  // namespace

// Expects an array of objects whose members are themselves flow records, as in [{"a": {"FlowID":
// "7"}}], where the key "a" is handed to the record too. Anything of another shape is skipped, and
// a reply without an array at its root gives nothing. The ID is compared as shown text, and the
// first match wins.
std::optional<orvanenet::Record> FindFlow(const orvanenet::Reply& flows, const QString& id) {
    if (!flows) {
        return std::nullopt;
    }
    simdjson::dom::array elements;
    if (flows.Root().get_array().get(elements) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    const std::string wanted = id.toStdString();
    for (const simdjson::dom::element element : elements) {
        simdjson::dom::object members;
        if (element.get_object().get(members) != simdjson::SUCCESS) {
            continue;
        }
        for (const auto member : members) {
            simdjson::dom::object fields;
            if (member.value.get_object().get(fields) != simdjson::SUCCESS) {
                continue;
            }
            const orvanenet::Record record(member.key, member.value, fields);
            const auto flow_id = record.Shown("FlowID");
            if (flow_id && *flow_id == wanted) {
                return record;
            }
        }
    }
    return std::nullopt;
}

// The same search over kept records; rows for which At() yields no record are passed over.
std::optional<orvanenet::Record> FindFlow(const KeptRecords& flows, const QString& id) {
    for (std::size_t row = 0; row < flows.size(); ++row) {
        const auto record = flows.At(row);
        if (record && FieldText(*record, "FlowID") == id) {
            return *record;
        }
    }
    return std::nullopt;
}

// "Unknown" means that no template matched. A template that matched but has no lastUpdate field
// gives an empty string instead.
QString TemplateLastUpdate(const orvanenet::Record& flow, const orvanenet::Reply& templates) {
    const QString exporter = FieldText(flow, "exporterAddress");
    const QString id = FieldText(flow, "templateID");
    const auto matches = ExporterTemplateRecords(
        orvanenet::ReadRecordList(templates, orvanenet::datasets::kTemplates), "exporterAddress",
        exporter, "templateID", id);
    if (!matches.empty()) {
        return FieldText(matches.front(), "lastUpdate");
    }
    return QStringLiteral("Unknown");
}

std::unique_ptr<FlowDetailInfo> FlowDetailInfo::Create(const QString& id,
                                                       const orvanenet::Reply& flows, int,
                                                       const FlowLinks& links) {
    // The unnamed integer parameter plays no part in the search or in the window.
    const auto flow = FindFlow(flows, id);
    return flow ? std::make_unique<FlowDetailInfo>(*flow, links) : nullptr;
}

std::unique_ptr<FlowDetailInfo> FlowDetailInfo::Create(const QString& id, const KeptRecords& flows,
                                                       int, const FlowLinks& links) {
    const auto flow = FindFlow(flows, id);
    return flow ? std::make_unique<FlowDetailInfo>(*flow, links) : nullptr;
}

FlowDetailInfo::FlowDetailInfo(const orvanenet::Record& flow, const FlowLinks& links)
    : DetailWindow(QStringLiteral("Flow Detailed Information")), links_(links) {
    const QString exporter = FieldText(flow, "exporterAddress");
    const QString template_id = FieldText(flow, "templateID");
    const QString last_update = TemplateLastUpdate(flow, links_.templates);
    // Kept optional on purpose: a missing version equals none of the numbers tested below, so such
    // a flow shows its version text as it is and gets the template button.
    const auto version = FieldNumber(flow, "netflowVersion");
    // The host buttons take the family from the flow's own ipVersion field, not from the address
    // text as ExporterInfo does. It is 0 when the field has no number.
    const int family = static_cast<int>(FieldNumber(flow, "ipVersion").value_or(0));

    auto* layout = new QVBoxLayout(Body());
    auto* groups = new QGridLayout;
    layout->addLayout(groups);

    // Captures by reference because it is called only inside this constructor. The click handler
    // within it outlives the constructor and so holds its own copies of the address and family.
    const auto host_button = [&](QGridLayout* grid, int row, const FlowRow& definition,
                                 const QString& address) {
        QPushButton* button = AddButtonPair(grid, row, 0, ToQString(definition.caption), address);
        connect(button, &QPushButton::clicked, this, [this, address, family] {
            ShowHostInfo(address, links_.cache4, links_.cache6, family);
        });
    };

    for (const FlowGroup& group_definition : kFlowGroups) {
        QGroupBox* group = DetailGroup(ToQString(group_definition.title), this);
        auto* grid = new QGridLayout(group);
        grid->setVerticalSpacing(1);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (const FlowRow& definition : group_definition.rows) {
            const QString caption = ToQString(definition.caption);
            const QString text = FieldText(flow, definition.field);
            switch (definition.value) {
                case V::Address:
                    host_button(grid, row, definition, text);
                    break;
                case V::NatAddress:
                    if (text.isEmpty()) {
                        // Continues the loop over the rows and so skips the increment at its end,
                        // which leaves no gap: without a NAT address, "Source Port: " moves up
                        // from row 2 to row 1.
                        continue;
                    }
                    host_button(grid, row, definition, text);
                    break;
                case V::NextHop:
                    // Unlike the NAT address, an absent next hop keeps its row; it is shown as
                    // text because there is no host to open.
                    if (text.isEmpty() || text == QStringLiteral("0.0.0.0")) {
                        AddPair(grid, row, 0, caption, text);
                    } else {
                        host_button(grid, row, definition, text);
                    }
                    break;
                case V::CommaCount:
                    AddPair(grid, row, 0, caption,
                            ShownValue(flow, definition.field, Shown::Comma));
                    break;
                case V::Bytes: {
                    // Without a number the field's own text is shown, so a missing count is not
                    // presented as 0 bytes. The flags below follow the same rule.
                    const auto bytes = FieldNumber(flow, definition.field);
                    AddPair(grid, row, 0, caption,
                            bytes ? CommaText(*bytes) + QStringLiteral(" bytes (") +
                                        SizeText(*bytes) + u')'
                                  : text);
                    break;
                }
                case V::Flags: {
                    const auto flags = FieldNumber(flow, definition.field);
                    AddPair(grid, row, 0, caption, flags ? strTCPFlags(*flags) : text);
                    break;
                }
                case V::Exporter: {
                    QPushButton* button = AddButtonPair(grid, row, 0, caption, text);
                    // The address is copied into the handler, while the replies are reached
                    // through `this`, which is also the connection's context, so the connection
                    // ends with the window.
                    connect(button, &QPushButton::clicked, this, [this, text] {
                        ShowExporterInfo(text, links_.exporters4, links_.exporters6, links_.cache4,
                                         links_.cache6, links_.templates, links_.nbar);
                    });
                    break;
                }
                case V::Version:
                    AddPair(grid, row, 0, caption,
                            version == kSflowVersion ? QStringLiteral("15 - sFlow V5") : text);
                    break;
                case V::TemplateId:
                    // NetFlow v1/v5 and sFlow have no templates.
                    if (version == 1 || version == 5 || version == kSflowVersion) {
                        AddPair(grid, row, 0, caption, text);
                    } else {
                        // The exporter, ID and last update were read before the loop, so the click
                        // needs nothing more from the flow record.
                        QPushButton* button = AddButtonPair(grid, row, 0, caption, text);
                        connect(button, &QPushButton::clicked, this,
                                [this, exporter, template_id, last_update] {
                                    ShowTemplateInfo(exporter, template_id, links_.templates,
                                                     links_.nbar, last_update);
                                });
                    }
                    break;
                case V::Text:
                    AddPair(grid, row, 0, caption, text);
                    break;
            }
            ++row;
        }
        // `row` is now one past the last row used, and this empty row takes the spare height. The
        // five rows of "Flow Information" thus stay packed at the top beside the taller group of
        // eleven.
        grid->setRowStretch(row, 1);
        groups->addWidget(group, group_definition.row, group_definition.column);
    }
    // Must come before the size hint is taken below, so that the button's height is counted in it.
    AddCloseButton();
    // Its natural size, centred, as far as the screen allows.
    PlaceCentred(sizeHint());
}

}  // namespace orvaneui
