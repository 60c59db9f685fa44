// Commands that change the server's state: list reloads and the data file
// rotation. The reply is not examined; a session that could not be opened
// or logged into fails the command.
#include "commands.h"

#include <orvanenet/requests.h>

#include <algorithm>

namespace orcli {
namespace {

struct AdminRequest {
    std::string_view name;  // the command, or the list name of "/reload"
    std::string_view line;
    RequestFunction request;
};

constexpr AdminRequest kReloadAll{"/reloadalliplist", "Reloading all IP Lists on Orvane server",
                                  &orvanenet::ReloadListFiles};
constexpr AdminRequest kRotate{"/rotate", "Rotating datafile on Orvane server",
                               &orvanenet::RotateOrvaneData};

constexpr AdminRequest kReloadLists[] = {
    {"dns", "Reloading all DNS Lists on Orvane server", &orvanenet::ReloadDNSList},
    {"ntp", "Reloading all NTP Lists on Orvane server", &orvanenet::ReloadNTPList},
    {"bgp", "Reloading all BGP Lists on Orvane server", &orvanenet::ReloadBGPList},
    {"vpn", "Reloading all VPN Lists on Orvane server", &orvanenet::ReloadVPNList},
    {"tun", "Reloading all Tunnel Lists on Orvane server", &orvanenet::ReloadTUNList},
    {"snmp", "Reloading all SNMP Lists on Orvane server", &orvanenet::ReloadSNMPList},
    {"bogons", "Reloading all Bogons Lists on Orvane server", &orvanenet::ReloadBogons},
    {"reputation", "Reloading all Bad reputation IP Lists on Orvane server",
     &orvanenet::ReloadReputation},
    {"custom", "Reloading all Custom Networks on Orvane server", &orvanenet::ReloadCustomNetworks},
    {"internal", "Reloading all Internal Networks on Orvane server",
     &orvanenet::ReloadInternalNetworks},
    {"vtep", "Reloading allowed VTEP lists on Orvane server", &orvanenet::ReloadVTEP},
    {"scanners", "Reloading allowed Scanners lists on Orvane server", &orvanenet::ReloadScanners},
    {"hv", "Reloading allowed High Value Hosts lists on Orvane server", &orvanenet::ReloadHVList},
};

const AdminRequest* FindReloadList(std::span<const std::string> args) {
    if (args.size() < 6) {
        return nullptr;
    }
    const auto found = std::find_if(std::begin(kReloadLists), std::end(kReloadLists),
                                    [&](const AdminRequest& r) { return r.name == args[5]; });
    return found == std::end(kReloadLists) ? nullptr : found;
}

bool HasReloadListName(std::span<const std::string> args) {
    return FindReloadList(args) != nullptr;
}

Outcome RunAdmin(const Context& context, const AdminRequest& admin) {
    PrintProgress(context, admin.line);
    // A failed connection, handshake or login is a failure (the library has
    // said which); any completed session counts as done, whatever the reply.
    const orvanenet::Reply reply = admin.request(context.credentials, {});
    if (ReportBrokenSession(context.out, reply)) {
        return Outcome::Failed;
    }
    return reply.SessionCompleted() ? Outcome::Done : Outcome::Failed;
}

constexpr CommandEntry kAdminCommands[] = {
    {kReloadAll.name, nullptr, [](const Context& c) { return RunAdmin(c, kReloadAll); }},
    {kRotate.name, nullptr, [](const Context& c) { return RunAdmin(c, kRotate); }},
    {"/reload", HasReloadListName,
     [](const Context& c) { return RunAdmin(c, *FindReloadList(c.args)); }},
};

}  // namespace

std::span<const CommandEntry> AdminCommands() {
    return kAdminCommands;
}

}  // namespace orcli
