/*
 * Shows an exporter, its templates and their NBAR mappings in three windows that open one from
 * another. ExporterInfo picks its record by address and lists the exporter's templates; selecting
 * one opens TemplateInfo, which offers NBARInfo when the template carries NBAR fields. Constant
 * tables pair captions or columns with record fields, so their order decides the layout and, for
 * lists, what the index of a cell means. The Show functions refuse text that is not an address and
 * return only once their window has closed.
 */
#include "orvaneui/exporter_window.h"

#include "orvaneui/host_window.h"
#include "orvaneui/mlistbox.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvaneui {

namespace {

using S = Shown;

// The constructor reads this table two entries at a time, left and right, so its length must stay
// even. An entry with an empty caption leaves its half of the row blank.
constexpr ValueField kNetflowFields[] = {
    {"Netflow V1 Packets: ", "nf1packets", S::Comma},
    {"Netflow V1 Flows: ", "nf1flows", S::Comma},
    {"Netflow V5 Packets: ", "nf5packets", S::Comma},
    {"Netflow V5 Flows: ", "nf5flows", S::Comma},
    {"Netflow V9 Packets: ", "nf9packets", S::Comma},
    {"Netflow V9 Flows: ", "nf9flows", S::Comma},
    {"Netflow V9 Templates: ", "nf9templates", S::Comma},
    {"", "", S::Text},  // the templates count stands alone in its row
    {"Netflow V10 (IPFIX) Packets: ", "nf10packets", S::Comma},
    {"Netflow V10 (IPFIX) Flows: ", "nf10flows", S::Comma},
    {"Netflow V10 (IPFIX) Templates: ", "nf10templates", S::Comma},
    {"", "", S::Text},
};

// Laid out two per row in this order; the 19 entries leave the total alone in the left half of the
// tenth row.
constexpr ValueField kApplicationFields[] = {
    {"WEB: ", "trafficWEB", S::Size},
    {"VPN: ", "trafficVPN", S::Size},
    {"Unknown: ", "trafficUnclassified", S::Size},
    {"Mail: ", "trafficMAIL", S::Size},
    {"Mgmt: ", "trafficManagement", S::Size},
    {"Storage: ", "trafficDataStorage", S::Size},
    {"Auth: ", "trafficAuthentication", S::Size},
    {"Network Operations: ", "trafficNetworkOperation", S::Size},
    {"Systems Operations: ", "trafficSystemsOperation", S::Size},
    {"P2P: ", "trafficP2P", S::Size},
    {"Multimedia: ", "trafficVoiceVideo", S::Size},
    {"Printing: ", "trafficPrinting", S::Size},
    {"Network Tunnel: ", "trafficNetworkTunnel", S::Size},
    {"Social: ", "trafficSocial", S::Size},
    {"Gaming: ", "trafficGaming", S::Size},
    {"Unwanted: ", "trafficUnwanted", S::Size},
    {"Trading: ", "trafficTrading", S::Size},
    {"Automation: ", "trafficAutomation", S::Size},
    {"Total: ", "totBytesSeen", S::Size},
};

// Bytes and packets alternate so that, at two per row, each protocol has its bytes on the left and
// its packets on the right. A single entry put in between would swap the sides for everything
// after it.
constexpr ValueField kProtocolFields[] = {
    {"IPv4 Bytes: ", "IPv4TrafficBytes", S::Size},
    {"IPv4 Packets: ", "IPv4TrafficPackets", S::Comma},
    {"IPv6 Bytes: ", "IPv6TrafficBytes", S::Size},
    {"IPv6 Packets: ", "IPv6TrafficPackets", S::Comma},
    {"TCP Bytes: ", "TCPTrafficBytes", S::Size},
    {"TCP Packets: ", "TCPTrafficPackets", S::Comma},
    {"UDP Bytes: ", "UDPTrafficBytes", S::Size},
    {"UDP Packets: ", "UDPTrafficPackets", S::Comma},
    {"ICMP Bytes: ", "ICMPTrafficBytes", S::Size},
    {"ICMP Packets: ", "ICMPTrafficPackets", S::Comma},
    {"IGMP Bytes: ", "IGMPTrafficBytes", S::Size},
    {"IGMP Packets: ", "IGMPTrafficPackets", S::Comma},
    {"Other proto Bytes: ", "OtherTrafficBytes", S::Size},
    {"Other proto Packets: ", "OtherTrafficPackets", S::Comma},
};

// The caption "SYNs: " is also the object name by which the ExporterInfo constructor finds that
// label, so the two strings must change together.
constexpr ValueField kFlagFields[] = {
    {"SYNs: ", "tcp_SYN_count", S::Comma},  {"ACK: ", "tcp_ACK_count", S::Comma},
    {"RST: ", "tcp_RST_count", S::Comma},   {"FIN: ", "tcp_FIN_count", S::Comma},
    {"URG: ", "tcp_URG_count", S::Comma},   {"PSH: ", "tcp_PSH_count", S::Comma},
    {"ECN: ", "tcp_ECN_count", S::Comma},   {"CWR: ", "tcp_CWR_count", S::Comma},
    {"NULL: ", "tcp_NULL_count", S::Comma}, {"XMAS: ", "tcp_XMAS_count", S::Comma},
};

constexpr ListColumn kTemplateColumns[] = {
    {"Netflow source", 40}, {"Template ID", 20},    {"Netflow Version", 20}, {"Hits", 10},
    {"HasNBARFields", 10},  {"IsOptionRecord", 15}, {"Last Update", 20},
};
// One field for each entry of kTemplateColumns, in the same order. OpenTemplate reads cells back
// by index, so moving a field here means changing it too.
constexpr std::string_view kTemplateListFields[] = {
    "exporterAddress", "templateID",     "netflowVersion", "hits",
    "HasNBARFields",   "IsOptionRecord", "lastUpdate",
};

constexpr ListColumn kFieldColumns[] = {
    {"Order #", 50}, {"PEN", 40},   {"Vendor", 90},    {"FieldName", 200},
    {"Code", 80},    {"Type", 150}, {"Real Size", 80},
};
// Six prefixes for seven columns: the first column, "Order #", is filled with the running number
// instead. The rest follow the column order.
constexpr std::string_view kFieldPrefixes[] = {"fieldPEN",  "PENVendor", "fieldName",
                                               "fieldCode", "fieldType", "fieldSize"};

constexpr ListColumn kMappingColumns[] = {
    {"Selector/Classifier", 150}, {"Name", 150}, {"Description", 200}};
// Same order as kMappingColumns; the entry's number is appended to each prefix.
constexpr std::string_view kMappingPrefixes[] = {"NBAR_Appl_ID_app_", "NBAR_Appl_Name_app_",
                                                 "NBAR_Appl_Description_app_"};

// A numeric field as a number cell, anything else as its text.
Cell ValueCell(const orvanenet::Record& record, std::string_view field) {
    const auto value = record.Field(field);
    // The stored type decides, not the look of the text: digits held in a string stay text, and so
    // does a number with a fraction. A whole number for which FieldNumber gives nothing also falls
    // through to its text.
    if (value && (value->is_int64() || value->is_uint64())) {
        if (const auto number = FieldNumber(record, field)) {
            return *number;
        }
    }
    return FieldText(record, field);
}

// Builds the name of a numbered field: "fieldName" and 3 give "fieldName3".
std::string Indexed(std::string_view prefix, std::int64_t n) {
    return std::string(prefix) + std::to_string(n);
}

// Adds a tab holding one titled group and returns the group's empty grid, ready for AddPair and
// AddFields. The widgets belong to the notebook, so callers must not delete them.
QGridLayout* TabGroup(QTabWidget* notebook, const QString& tab, const QString& group_title) {
    auto* page = new QWidget(notebook);
    auto* layout = new QVBoxLayout(page);
    QGroupBox* group = DetailGroup(group_title, page);
    auto* grid = new QGridLayout(group);
    grid->setVerticalSpacing(1);
    // Two pairs take columns 0 to 3; the empty fifth column absorbs the spare width and keeps the
    // pairs together on the left.
    grid->setColumnStretch(4, 1);
    layout->addWidget(group);
    // Takes the spare height, so a short group stays at the top of its page.
    layout->addStretch(1);
    notebook->addTab(page, tab);
    return grid;
}

MultiListbox* DetailList(QWidget* parent, std::span<const ListColumn> columns, int height) {
    ListOptions options;
    options.background = kListBackground;
    options.height = height;
    return new MultiListbox(parent, columns, {}, options);
}

// Accepts "true" in any case and exactly "1". Everything else, an empty string included, counts as
// false.
bool IsTrue(const QString& text) {
    return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
           text == QStringLiteral("1");
}

}  // namespace

std::vector<orvanenet::Record> ExporterTemplateRecords(const orvanenet::RecordList& list,
                                                       std::string_view address_field,
                                                       const QString& exporter,
                                                       std::string_view id_field,
                                                       const QString& template_id) {
    std::vector<orvanenet::Record> exact;
    std::vector<orvanenet::Record> within;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto record = list.At(i);
        if (!record || !TemplateIdMatches(*record, id_field, template_id)) {
            continue;
        }
        const QString address = FieldText(*record, address_field);
        if (address == exporter) {
            exact.push_back(*record);
        } else if (exact.empty() && !address.isEmpty() && exporter.contains(address)) {
            // contains() is true for an empty string, so without the isEmpty() test a record with
            // no address would match any exporter. Once an exact match exists, nothing more is
            // gathered here.
            within.push_back(*record);
        }
    }
    return exact.empty() ? within : exact;
}

// Compares as numbers when both sides are numbers, so " 0256 " matches a stored 256. If either is
// not, the texts must be equal character for character, and the given ID is then not trimmed.
bool TemplateIdMatches(const orvanenet::Record& record, std::string_view field,
                       const QString& template_id) {
    bool ok = false;
    const qlonglong id = template_id.trimmed().toLongLong(&ok);
    if (const auto number = FieldNumber(record, field); number && ok) {
        return *number == id;
    }
    return FieldText(record, field) == template_id;
}

// ---- exporter window ----

std::unique_ptr<ExporterInfo> ExporterInfo::Create(const QString&, const QString& address,
                                                   const ExporterData& data) {
    // The first record with exactly this address text is used; another spelling of the same IPv6
    // address does not match. Without a match the result is null, for which RunDetailWindow opens
    // nothing.
    const auto records = orvanenet::ReadRecordList(data.exporters, orvanenet::datasets::kExporters);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto record = records.At(i);
        if (record && FieldText(*record, "exporterAddress") == address) {
            return std::make_unique<ExporterInfo>(address, data, *record);
        }
    }
    return nullptr;
}

// Builds the whole window from the one exporter record, which is not needed afterwards: the click
// handlers work from address_ and data_. Only the template list reads a further reply.
ExporterInfo::ExporterInfo(const QString& address, const ExporterData& data,
                           const orvanenet::Record& exporter)
    : DetailWindow(QStringLiteral("Netflow Source Information")), address_(address), data_(data) {
    Place({10, 10}, {800, 400});
    auto* layout = new QVBoxLayout(Body());

    QGroupBox* source = DetailGroup(QStringLiteral("Netflow source Information"), this);
    auto* grid = new QGridLayout(source);
    grid->setVerticalSpacing(1);
    // With one pair per row only columns 0 and 1 are used, so column 2 takes the spare width.
    grid->setColumnStretch(2, 1);
    QPushButton* host = AddButtonPair(grid, 0, 0, QStringLiteral("Exporter: "), address);
    // The handler reads members, since the constructor's parameters may be gone by the time of a
    // click.
    connect(host, &QPushButton::clicked, this, [this] {
        ShowHostInfo(address_, data_.cache4, data_.cache6, AddressFamily(address_));
    });
    constexpr ValueField kSource[] = {
        {"First packet seen on: ", "firstPacketTime", S::Text},
        {"Last packet seen on: ", "lastPacketTime", S::Text},
        {"Total bytes seen: ", "totBytesSeen", S::Size},
        {"Total packets seen: ", "totPacketsSeen", S::Comma},
    };
    AddFields(grid, 1, exporter, kSource, 1);
    layout->addWidget(source);

    auto* notebook = new QTabWidget(this);
    QGridLayout* netflow = TabGroup(notebook, QStringLiteral("Netflow Information"),
                                    QStringLiteral("Netflow Information"));
    int row = 0;
    // AddFields would create empty labels for the blank entries, so this loop places the pairs
    // itself. A blank entry adds nothing but keeps its place. The 12 entries fill rows 0 to 5,
    // which leaves row 6 for the sFlow counters below.
    for (std::size_t i = 0; i < std::size(kNetflowFields); i += 2) {
        for (std::size_t pair = 0; pair < 2; ++pair) {
            const ValueField& field = kNetflowFields[i + pair];
            if (!field.caption.empty()) {
                AddPair(netflow, row, static_cast<int>(pair), ToQString(field.caption),
                        ShownValue(exporter, field.field, field.shown));
            }
        }
        ++row;
    }
    // An exporter that never sent sFlow may lack these two counters.
    AddPair(netflow, row, 0, QStringLiteral("sFlow V5 Packets: "),
            CommaText(FieldNumber(exporter, "sf5packets").value_or(0)));
    AddPair(netflow, row, 1, QStringLiteral("sFlow V5 Flows: "),
            CommaText(FieldNumber(exporter, "sf5flows").value_or(0)));

    AddFields(TabGroup(notebook, QStringLiteral("Application Traffic"),
                       QStringLiteral("Application Traffic Split (bytes)")),
              0, exporter, kApplicationFields, 2);
    AddFields(
        TabGroup(notebook, QStringLiteral("Protocol Split"), QStringLiteral("Protocol Split")), 0,
        exporter, kProtocolFields, 2);

    QGridLayout* flags =
        TabGroup(notebook, QStringLiteral("TCP Flags"), QStringLiteral("TCP Flags"));
    AddPair(flags, 0, 0, QStringLiteral("TCP Traffic Flows: "),
            ShownValue(exporter, "TCPTrafficFlows", S::Comma));
    // Starts at row 1 because the flow count has row 0 to itself.
    AddFields(flags, 1, exporter, kFlagFields, 2);
    // More connection attempts than answers: the SYN count stands out.
    const auto syn = FieldNumber(exporter, "tcp_SYN_count").value_or(0);
    // ACK and RST both count as answers, and a missing counter is zero. With 500 SYN, 300 ACK and
    // 150 RST, 500 exceeds 450 and the label is marked; equal counts, or no counters at all, leave
    // it plain.
    const auto answers = FieldNumber(exporter, "tcp_ACK_count").value_or(0) +
                         FieldNumber(exporter, "tcp_RST_count").value_or(0);
    if (syn > answers) {
        // AddPair named the label after its caption. The search runs through this window's
        // descendants, so it must come after AddFields and relies on the notebook having this
        // window as its parent.
        auto* syn_label = findChild<SelectableLabel*>(QStringLiteral("SYNs: "));
        QPalette palette = syn_label->palette();
        palette.setColor(QPalette::Text, Qt::red);
        palette.setColor(QPalette::Base, Qt::black);
        syn_label->setPalette(palette);
        syn_label->setAutoFillBackground(true);
    }

    auto* templates_page = new QWidget(notebook);
    auto* templates_layout = new QVBoxLayout(templates_page);
    QGroupBox* templates_group = DetailGroup(QStringLiteral("Templates"), templates_page);
    auto* group_layout = new QVBoxLayout(templates_group);
    templates_ = DetailList(templates_group, kTemplateColumns, 20);
    group_layout->addWidget(templates_);
    templates_layout->addWidget(templates_group);
    notebook->addTab(templates_page, QStringLiteral("Netflow 9/10 Templates"));
    // The reply may hold templates of several exporters, so the loop keeps only those with this
    // exact address. The looser match of ExporterTemplateRecords is not used here.
    const auto templates =
        orvanenet::ReadRecordList(data_.templates, orvanenet::datasets::kTemplates);
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const auto record = templates.At(i);
        if (!record || FieldText(*record, "exporterAddress") != address) {
            continue;
        }
        Row cells;
        for (const std::string_view field : kTemplateListFields) {
            cells.push_back(ValueCell(*record, field));
        }
        templates_->insert(kEnd, std::move(cells));
    }
    // One flush follows the whole batch of inserts, not each row.
    templates_->Model()->Flush();
    templates_->SetCommand([this] { OpenTemplate(); });

    layout->addWidget(notebook, 1);
    AddCloseButton();
}

// Opens the first selected row and returns once that template window has closed. An empty
// selection does nothing.
void ExporterInfo::OpenTemplate() {
    const auto selected = templates_->curselection();
    if (selected.empty()) {
        return;
    }
    const Row row = templates_->get(selected.front());
    // Cells 0, 1 and 6 are the exporter address, the template ID and the last update, as ordered
    // in kTemplateListFields.
    auto window = std::make_unique<TemplateInfo>(QStringLiteral("Template Info"), CellText(row[0]),
                                                 CellText(row[1]), CellText(row[6]),
                                                 data_.templates, data_.nbar);
    RunDetailWindow(std::move(window));
}

// ---- template window ----

TemplateInfo::TemplateInfo(const QString&, const QString& exporter, const QString& template_id,
                           const QString& last_update, const orvanenet::Reply& templates,
                           const orvanenet::Reply& nbar)
    : DetailWindow(QStringLiteral("Template Information")),
      exporter_(exporter),
      template_id_(template_id),
      templates_(templates),
      nbar_(nbar) {
    Place({0, 0}, {800, 600});
    auto* layout = new QVBoxLayout(Body());
    // This heading stays when no record matches; otherwise it is replaced below by one that
    // includes the Netflow version.
    heading_ = new QLabel(QStringLiteral("Netflow source:") + exporter +
                              QStringLiteral(" - Template(") + template_id + u')',
                          this);
    heading_->setFont(LookFont(FontRole::Label));
    heading_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(heading_);
    auto* updated = new SelectableLabel(
        this, QStringLiteral("This template last update was on :") + last_update,
        LookFont(FontRole::Text));
    updated->setObjectName(QStringLiteral("last update"));
    layout->addWidget(updated);
    fields_ = DetailList(this, kFieldColumns, 20);
    layout->addWidget(fields_, 1);

    const auto records = orvanenet::ReadRecordList(templates_, orvanenet::datasets::kTemplates);
    const auto matches =
        ExporterTemplateRecords(records, "exporterAddress", exporter, "templateID", template_id);
    if (matches.empty()) {
        return;  // heading and an empty list, closed by the window manager
    }
    // When several records match, only the first is shown.
    const orvanenet::Record& record = matches.front();
    // Either this flag or a single field with the NBAR code is enough to offer the mappings
    // button. Once true it stays true, and a field without a numeric code compares unequal to the
    // code.
    bool nbar_fields = IsTrue(FieldText(record, "HasNBARFields"));
    // The fields are numbered from 0: a count of 2 reads fieldPEN0 to fieldSize0 and then
    // fieldPEN1 to fieldSize1. A missing count is taken as zero and leaves the list empty.
    const std::int64_t count = FieldNumber(record, "numberOfFields").value_or(0);
    for (std::int64_t n = 0; n < count; ++n) {
        Row cells{n};
        for (const std::string_view prefix : kFieldPrefixes) {
            cells.push_back(ValueCell(record, Indexed(prefix, n)));
        }
        // Code 94 is the NBAR application field.
        nbar_fields = nbar_fields || FieldNumber(record, Indexed("fieldCode", n)) == 94;
        fields_->insert(kEnd, std::move(cells));
    }
    fields_->Model()->Flush();
    heading_->setText(QStringLiteral("Exporter:") + exporter + QStringLiteral(" - Template(") +
                      template_id + QStringLiteral(") Netflow Version: ") +
                      FieldText(record, "netflowVersion"));
    if (nbar_fields) {
        auto* mappings = new QPushButton(QStringLiteral("Show NBAR Mappings"), this);
        mappings->setFont(LookFont(FontRole::Button));
        mappings->setAutoDefault(false);
        // Passes on the same replies this window was built from, so the mappings belong to the
        // same data as the fields shown.
        connect(mappings, &QPushButton::clicked, this,
                [this] { ShowNBARInfo(exporter_, template_id_, templates_, nbar_); });
        layout->addWidget(mappings);
    }
    AddCloseButton();
}

// ---- NBAR window ----

NBARInfo::NBARInfo(const QString&, const QString& exporter, const QString& template_id,
                   const orvanenet::Reply&, const orvanenet::Reply& nbar)
    : DetailWindow(QStringLiteral("NBAR Mapping Information")) {
    Place({10, 10}, {810, 610});
    auto* layout = new QVBoxLayout(Body());
    auto* heading = new QLabel(QStringLiteral("Exporter:") + exporter +
                                   QStringLiteral(" - Template(") + template_id + u')',
                               this);
    heading->setFont(LookFont(FontRole::Label));
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(heading);
    mappings_ = DetailList(this, kMappingColumns, 20);
    layout->addWidget(mappings_, 1);
    // Only the mappings reply is read; the templates reply is accepted but left unnamed and
    // unused.
    const auto records = orvanenet::ReadRecordList(nbar, orvanenet::datasets::kNbarMappings);
    // Lists the entries of every matching record one after another, where the template window
    // stops at the first match.
    for (const orvanenet::Record& record : ExporterTemplateRecords(
             records, "NBAR_exporterAddress", exporter, "NBAR_TemplateID", template_id)) {
        // Entries are numbered from 0, so a count of 1 reads only NBAR_Appl_ID_app_0 and its name
        // and description. A record without a count adds no rows.
        const std::int64_t entries = FieldNumber(record, "entries").value_or(0);
        for (std::int64_t n = 0; n < entries; ++n) {
            Row cells;
            for (const std::string_view prefix : kMappingPrefixes) {
                cells.push_back(ValueCell(record, Indexed(prefix, n)));
            }
            mappings_->insert(kEnd, std::move(cells));
        }
    }
    mappings_->Model()->Flush();
    // Reached even when nothing matched, so an empty mapping window still has its button.
    AddCloseButton();
}

// ---- opening ----

void ShowExporterInfo(const QString& address, const orvanenet::Reply& exporters4,
                      const orvanenet::Reply& exporters6, const orvanenet::Reply& cache4,
                      const orvanenet::Reply& cache6, const orvanenet::Reply& templates,
                      const orvanenet::Reply& nbar) {
    // The family does two jobs: 0 means the text is not an address and nothing opens, and 4 or 6
    // selects which exporter reply to search.
    const int family = AddressFamily(address);
    if (family == 0) {
        return;
    }
    // The cache, template and NBAR replies go along because the windows opened from this one need
    // them.
    RunDetailWindow(ExporterInfo::Create(
        QStringLiteral("Exporter Information"), address,
        {family == 6 ? exporters6 : exporters4, cache4, cache6, templates, nbar}));
}

void ShowTemplateInfo(const QString& exporter, const QString& template_id,
                      const orvanenet::Reply& templates, const orvanenet::Reply& nbar,
                      const QString& last_update) {
    // Checks only that the exporter is a well-formed address. An unknown exporter or template
    // still opens the window, with an empty list.
    if (AddressFamily(exporter) == 0) {
        return;
    }
    RunDetailWindow(std::make_unique<TemplateInfo>(QStringLiteral("Template Info"), exporter,
                                                   template_id, last_update, templates, nbar));
}

void ShowNBARInfo(const QString& exporter, const QString& template_id,
                  const orvanenet::Reply& templates, const orvanenet::Reply& nbar) {
    // Same check as for templates; an address without mappings gives an empty list, not a refusal.
    if (AddressFamily(exporter) == 0) {
        return;
    }
    RunDetailWindow(std::make_unique<NBARInfo>(QStringLiteral("NBAR Mapping Information"), exporter,
                                               template_id, templates, nbar));
}

}  // namespace orvaneui
