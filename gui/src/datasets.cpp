#include "orvaneui/datasets.h"

#include <algorithm>

namespace orvaneui {

namespace {

constexpr DatasetEntry kDatasets[] = {
    {"data_intnets", &Datasets::data_intnets},
    {"data_customnets", &Datasets::data_customnets},
    {"data_rules", &Datasets::data_rules},
    {"data_exporters4", &Datasets::data_exporters4},
    {"data_exporters6", &Datasets::data_exporters6},
    {"data_templates", &Datasets::data_templates},
    {"nbar_templates", &Datasets::nbar_templates},
    {"protocol_data_bytes", &Datasets::protocol_data_bytes},
    {"data_topsrcbytes4", &Datasets::data_topsrcbytes4},
    {"data_topdstbytes4", &Datasets::data_topdstbytes4},
    {"data_topsrcbytes6", &Datasets::data_topsrcbytes6},
    {"data_topdstbytes6", &Datasets::data_topdstbytes6},
    {"data_all_flows", &Datasets::data_all_flows},
    {"data_top100flowsbytes", &Datasets::data_top100flowsbytes},
    {"data_top100flowspackets", &Datasets::data_top100flowspackets},
    {"data_top100flowsduration", &Datasets::data_top100flowsduration},
    {"data_lastflowsbogons", &Datasets::data_lastflowsbogons},
    {"data_lastflowsreputation", &Datasets::data_lastflowsreputation},
    {"data_lastflowstor", &Datasets::data_lastflowstor},
    {"data_lastflowsp2p", &Datasets::data_lastflowsp2p},
    {"data_lastflowsrisky", &Datasets::data_lastflowsrisky},
    {"data_lastflowsunusual", &Datasets::data_lastflowsunusual},
    {"data_lastflowsunclassified", &Datasets::data_lastflowsunclassified},
    {"data_lastflowsvpn", &Datasets::data_lastflowsvpn},
    {"data_lastflowsauthentication", &Datasets::data_lastflowsauthentication},
    {"data_lastflowstunnel", &Datasets::data_lastflowstunnel},
    {"data_lastflowsvtep", &Datasets::data_lastflowsvtep},
    {"data_lastflowssdncontroller", &Datasets::data_lastflowssdncontroller},
    {"data_lastflowsmulticast", &Datasets::data_lastflowsmulticast},
    {"data_lastflowsuser", &Datasets::data_lastflowsuser},
    {"data_lastflowshttp", &Datasets::data_lastflowshttp},
    {"data_lastflowsagent", &Datasets::data_lastflowsagent},
    {"data_lastflowssflow", &Datasets::data_lastflowssflow},
    {"data_lastflowsdns", &Datasets::data_lastflowsdns},
    {"data_unknowndns", &Datasets::data_unknowndns},
    {"data_unknownntp", &Datasets::data_unknownntp},
    {"data_unknownbgp", &Datasets::data_unknownbgp},
    {"data_unknownvtep", &Datasets::data_unknownvtep},
    {"data_unknownsdncontroller", &Datasets::data_unknownsdncontroller},
    {"data_icmplonglivedflows", &Datasets::data_icmplonglivedflows},
    {"data_lastflowsextmgmt", &Datasets::data_lastflowsextmgmt},
    {"data_scanners", &Datasets::data_scanners},
    {"data_targets", &Datasets::data_targets},
    {"data_lastscanflows", &Datasets::data_lastscanflows},
    {"data_flooders", &Datasets::data_flooders},
    {"data_floodvictims", &Datasets::data_floodvictims},
    {"data_lastfloodflows", &Datasets::data_lastfloodflows},
    {"flowstat", &Datasets::flowstat},
    {"data_last24h", &Datasets::data_last24h},
    {"data_notifications", &Datasets::data_notifications},
    {"data_flowmatrix", &Datasets::data_flowmatrix},
    {"data_ipcache4", &Datasets::data_ipcache4},
    {"data_ipcache6", &Datasets::data_ipcache6},
    {"npar_tcp", &Datasets::npar_tcp},
    {"npar_udp", &Datasets::npar_udp},
    {"relations4", &Datasets::relations4},
    {"relations6", &Datasets::relations6},
    {"orvaneinfo", &Datasets::orvaneinfo},
    {"orvaneconf", &Datasets::orvaneconf},
};

template <typename Store>
auto* Find(Store& datasets, std::string_view name) {
    const auto* entry = std::ranges::find(kDatasets, name, &DatasetEntry::name);
    return entry == std::end(kDatasets) ? nullptr : &(datasets.*(entry->member));
}

}  // namespace

std::span<const DatasetEntry> DatasetTable() {
    return kDatasets;
}

orvanenet::Reply* FindDataset(Datasets& datasets, std::string_view name) {
    return Find(datasets, name);
}

const orvanenet::Reply* FindDataset(const Datasets& datasets, std::string_view name) {
    return Find(datasets, name);
}

}  // namespace orvaneui
