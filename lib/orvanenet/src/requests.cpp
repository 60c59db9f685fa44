#include <orvanenet/requests.h>

#include <array>
#include <iostream>

namespace orvanenet {
namespace {

constexpr RequestSpec kCatalogue[] = {
#define ORV_REQUEST(name, line, activity) {#name, line, "", false, activity},
#define ORV_REQUEST_ARG(name, before, arg, after, activity) {#name, before, after, true, activity},
#include <orvanenet/requests.def>
};

using Id = RequestId;

Reply Run(Id id, const Credentials& credentials, std::string_view argument,
          const Callbacks& callbacks) {
    const RequestSpec& definition = kCatalogue[static_cast<std::size_t>(id)];
    return GetOrvaneJSONData(credentials, RequestLine(definition, argument), definition.activity,
                             callbacks);
}

}  // namespace

StreamedReply StreamRequest(RequestId id, const Credentials& credentials, const ElementSink& sink,
                            const Callbacks& callbacks, std::string_view argument, KeepReply keep) {
    const RequestSpec& definition = kCatalogue[static_cast<std::size_t>(id)];
    return StreamOrvaneJSONArray(credentials, RequestLine(definition, argument), sink,
                                 definition.activity, callbacks, keep);
}

std::span<const RequestSpec> RequestCatalogue() {
    return kCatalogue;
}

std::string RequestLine(const RequestSpec& definition, std::string_view argument) {
    std::string line(definition.before);
    if (definition.takes_argument) {
        line += argument;
        line += definition.after;
    }
    return line;
}

#define ORV_REQUEST(name, line, activity)                                    \
    Reply name(const Credentials& credentials, const Callbacks& callbacks) { \
        return Run(Id::name, credentials, {}, callbacks);                    \
    }
#define ORV_REQUEST_ARG(name, before, arg, after, activity)                                        \
    Reply name(const Credentials& credentials, std::string_view arg, const Callbacks& callbacks) { \
        return Run(Id::name, credentials, arg, callbacks);                                         \
    }
#include <orvanenet/requests.def>

Reply InsertBlacklist(const Credentials& credentials, std::string_view ip, std::string_view comment,
                      const Callbacks& callbacks) {
    std::string line = "GET /insertblacklist ";
    line += ip;
    line += " # ";
    line += comment;
    line += " \n";
    // The line carries its own line feed.
    std::cout << "Sending request:  " << line << std::flush;
    return GetOrvaneJSONData(credentials, line, "Adding IP to blacklist", callbacks);
}

}  // namespace orvanenet
