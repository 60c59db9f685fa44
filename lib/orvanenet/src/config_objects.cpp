/*
 * Turns add, edit and delete operations on IP groups, service groups, traffic rules and internal
 * networks into one-line ACTION requests and sends them. The public functions pick the path,
 * action name and member names, and pass them to a helper for the kind of object. The helper
 * builds a JSON object that starts with the action, and SendAction turns it into text, reports it
 * and fetches the reply through the default session. Nothing is kept here between calls. A group
 * whose list is not an array is refused before a request is built.
 */
#include <orvanenet/config_objects.h>

namespace orvanenet {
namespace {

// Ties a member name on the wire to the field that supplies its value, so that one loop can write
// a whole rule.
struct RuleMember {
    const char* name;
    // The two names may differ: "flowdirection" is read from flowdir and "trafficrulename" from
    // rulename. Renaming a field therefore leaves the request unchanged, while changing the text
    // changes what the server receives.
    Value TrafficRule::*field;
};

// Wire order of a traffic rule's members; the operations take the fields in
// another order.
constexpr RuleMember kRuleMembers[] = {
    {"trafficrulename", &TrafficRule::rulename},
    {"description", &TrafficRule::description},
    {"exporter", &TrafficRule::exporter},
    {"ipversion", &TrafficRule::ipversion},
    {"protocol", &TrafficRule::protocol},
    {"src_address", &TrafficRule::src_address},
    {"src_mask", &TrafficRule::src_mask},
    {"src_port", &TrafficRule::src_port},
    {"dst_address", &TrafficRule::dst_address},
    {"dst_mask", &TrafficRule::dst_mask},
    {"dst_port", &TrafficRule::dst_port},
    {"maxpacketsize", &TrafficRule::maxpacketsize},
    {"classification", &TrafficRule::classification},
    {"store", &TrafficRule::store},
    {"add_to_nst", &TrafficRule::add_to_nst},
    {"ruleaction", &TrafficRule::ruleaction},
    {"npar", &TrafficRule::npar},
    {"xinfo", &TrafficRule::xinfo},
    {"luascript", &TrafficRule::luascript},
    {"negate_rule", &TrafficRule::negate_rule},
    {"mark_value", &TrafficRule::mark_value},
    {"continue_processing", &TrafficRule::continue_processing},
    {"enable_reverse", &TrafficRule::enable_reverse},
    {"tcp_flags", &TrafficRule::tcp_flags},
    {"tos", &TrafficRule::tos},
    {"username", &TrafficRule::username},
    {"trafficCategory", &TrafficRule::trafficCategory},
    {"flowdirection", &TrafficRule::flowdir},
};

struct NetworkMember {
    const char* name;
    Value InternalNetwork::*field;
};

// Rows are sent in the order they stand here, so moving one changes the request text.
constexpr NetworkMember kNetworkMembers[] = {
    {"networkname", &InternalNetwork::networkname},
    {"description", &InternalNetwork::description},
    {"subnet", &InternalNetwork::subnet},
    {"netmask", &InternalNetwork::netmask},
    {"organization", &InternalNetwork::organization},
    {"pvid", &InternalNetwork::pvid},
    {"longitude", &InternalNetwork::longitude},
    {"latitude", &InternalNetwork::latitude},
    {"zone", &InternalNetwork::zone},
    {"matrix_include", &InternalNetwork::matrix_include},
};

// The session whose reporter shows the line also sends it. The reported text holds the path and
// the object; the credentials go to Fetch separately and are not part of it.
Reply SendAction(const Credentials& c, std::string_view path, json::Object object) {
    const std::string line = ActionRequestLine(path, object);
    const Session session = DefaultSession();
    session.GetReporter().Line("Request is:\n " + line);
    return session.Fetch(c, line);
}

// Starts the object with its action, so members appended later follow it on the wire.
json::Object Head(std::string_view action) {
    return {{"action", Value(action)}};
}

// The action doubles as the request path. The list member's name and the refusal text are
// parameters because IP groups and service groups differ only in these and the name member.
Reply Group(const Credentials& c, std::string_view action, std::string_view name_member,
            const Value& name, const Value& description, std::string_view list_member,
            const Value& list, std::string_view refusal) {
    // Only the kind of value is checked: an empty array passes, and the elements go out as given.
    // On refusal the caller gets NullText and no request is sent.
    if (!list.IsArray()) {
        DefaultSession().GetReporter().Line(refusal);
        return Reply::NullText();
    }
    json::Object o = Head(action);
    o.emplace_back(name_member, name);
    o.emplace_back("description", description);
    o.emplace_back(list_member, list);
    return SendAction(c, action, std::move(o));
}

constexpr std::string_view kAddressRefusal = "Addresslist must be a list of ip/netmask strings !";
constexpr std::string_view kServiceRefusal =
    "Serviceslist must be a list of port/protocol strings !";

// Sends the full set of fields for both add and edit, so an edit carries the complete rule and not
// just the changed fields. Fields the caller did not set go out with whatever value they hold.
Reply Rule(const Credentials& c, std::string_view action, const TrafficRule& rule) {
    json::Object o = Head(action);
    for (const auto& m : kRuleMembers) {
        // The member pointer picks the field: the row for "src_port" appends rule.src_port under
        // that name.
        o.emplace_back(m.name, rule.*m.field);
    }
    return SendAction(c, action, std::move(o));
}

Reply Network(const Credentials& c, std::string_view action, const InternalNetwork& net) {
    json::Object o = Head(action);
    for (const auto& m : kNetworkMembers) {
        o.emplace_back(m.name, net.*m.field);
    }
    return SendAction(c, action, std::move(o));
}

// Path and action are separate parameters because they differ for traffic rules. The object's name
// is the only other member, enough to say what to delete.
Reply Delete(const Credentials& c, std::string_view path, std::string_view action,
             std::string_view member, const Value& name) {
    json::Object o = Head(action);
    o.emplace_back(member, name);
    return SendAction(c, path, std::move(o));
}

}  // namespace

// The object is wrapped in an array of one element. With path "deleteipgroup" and a group named
// "lab", the line is ACTION /deleteipgroup |[{"action":"deleteipgroup","ipgroupname":"lab"}],
// apart from any spacing json::Write adds. No line ending is appended here.
std::string ActionRequestLine(std::string_view path, const json::Object& payload_object) {
    std::string line = "ACTION /";
    line += path;
    line += " |";
    json::Write(line, json::Array{Value(payload_object)});
    return line;
}

Reply AddJSONIPGroup(const Credentials& c, const Value& groupname, const Value& description,
                     const Value& addresslist) {
    return Group(c, "addipgroup", "ipgroupname", groupname, description, "addresslist", addresslist,
                 kAddressRefusal);
}
Reply EditJSONIPGroup(const Credentials& c, const Value& groupname, const Value& description,
                      const Value& addresslist) {
    return Group(c, "editipgroup", "ipgroupname", groupname, description, "addresslist",
                 addresslist, kAddressRefusal);
}
Reply DeleteJSONIPGroup(const Credentials& c, const Value& groupname) {
    return Delete(c, "deleteipgroup", "deleteipgroup", "ipgroupname", groupname);
}

Reply AddJSONServiceGroup(const Credentials& c, const Value& groupname, const Value& description,
                          const Value& serviceslist) {
    return Group(c, "addservicegroup", "servicegroupname", groupname, description, "serviceslist",
                 serviceslist, kServiceRefusal);
}
Reply EditJSONServiceGroup(const Credentials& c, const Value& groupname, const Value& description,
                           const Value& serviceslist) {
    return Group(c, "editservicegroup", "servicegroupname", groupname, description, "serviceslist",
                 serviceslist, kServiceRefusal);
}
Reply DeleteJSONServiceGroup(const Credentials& c, const Value& groupname) {
    return Delete(c, "deleteservicegroup", "deleteservicegroup", "servicegroupname", groupname);
}

Reply AddJSONTrafficRule(const Credentials& c, const TrafficRule& rule) {
    return Rule(c, "addtrafficrule", rule);
}
Reply EditJSONTrafficRule(const Credentials& c, const TrafficRule& rule) {
    return Rule(c, "edittrafficrule", rule);
}
Reply DeleteJSONTrafficRule(const Credentials& c, const Value& rulename) {
    // The server's action name is shorter than the path.
    return Delete(c, "deletetrafficrule", "deltrafficrule", "trafficrulename", rulename);
}

Reply AddJSONInternalNetwork(const Credentials& c, const InternalNetwork& network) {
    return Network(c, "addinternalnetwork", network);
}
Reply EditJSONInternalNetwork(const Credentials& c, const InternalNetwork& network) {
    return Network(c, "editinternalnetwork", network);
}
// Path and action both use the short "del" form, unlike the group deletions, which spell out
// "delete".
Reply DeleteJSONInternalNetwork(const Credentials& c, const Value& networkname) {
    return Delete(c, "delinternalnetwork", "delinternalnetwork", "networkname", networkname);
}

}  // namespace orvanenet
