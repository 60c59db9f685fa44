// ACTION requests that add, edit and delete the server's configuration
// objects. Each prints "Request is:" and the request line before sending.
#pragma once

#include <orvanenet/json_writer.h>
#include <orvanenet/session.h>

namespace orvanenet {

using json::Value;

// Group add/edit return Reply::NullText() without connecting when the list
// is not a JSON array.
Reply AddJSONIPGroup(const Credentials& c, const Value& groupname, const Value& description,
                     const Value& addresslist);
Reply EditJSONIPGroup(const Credentials& c, const Value& groupname, const Value& description,
                      const Value& addresslist);
Reply DeleteJSONIPGroup(const Credentials& c, const Value& groupname);

Reply AddJSONServiceGroup(const Credentials& c, const Value& groupname, const Value& description,
                          const Value& serviceslist);
Reply EditJSONServiceGroup(const Credentials& c, const Value& groupname, const Value& description,
                           const Value& serviceslist);
Reply DeleteJSONServiceGroup(const Credentials& c, const Value& groupname);

// The arguments in the operation's order; the wire order differs.
struct TrafficRule {
    Value rulename, description, exporter, ipversion, protocol, flowdir, src_address, src_mask,
        src_port, dst_address, dst_mask, dst_port, maxpacketsize, classification, store, add_to_nst,
        ruleaction, npar, xinfo, negate_rule, mark_value, continue_processing, enable_reverse,
        tcp_flags, tos, username, trafficCategory, luascript;
};
Reply AddJSONTrafficRule(const Credentials& c, const TrafficRule& rule);
Reply EditJSONTrafficRule(const Credentials& c, const TrafficRule& rule);
Reply DeleteJSONTrafficRule(const Credentials& c, const Value& rulename);

struct InternalNetwork {
    Value networkname, description, subnet, netmask, organization, pvid, longitude, latitude, zone,
        matrix_include;
};
Reply AddJSONInternalNetwork(const Credentials& c, const InternalNetwork& network);
Reply EditJSONInternalNetwork(const Credentials& c, const InternalNetwork& network);
Reply DeleteJSONInternalNetwork(const Credentials& c, const Value& networkname);

// The request line an ACTION operation sends: "ACTION /" + path + " |" + payload.
std::string ActionRequestLine(std::string_view path, const json::Object& payload_object);

}  // namespace orvanenet
