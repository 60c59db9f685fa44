/*
 * Turns a request id and an optional argument into a request line and hands it to a session. The
 * list in requests.def is expanded twice: into a table indexed by RequestId, and into one function
 * per request that runs on the default session. RunRequest, ReceiveRequest and StreamRequest look
 * up the same table and differ in what becomes of the reply: decoded, left undecoded, or passed to
 * a sink element by element.
 */
#include <orvanenet/requests.h>

#include <array>

namespace orvanenet {
namespace {

// The position in this table is the numeric value of the RequestId, so the ids must keep the order
// of requests.def. An entry without an argument holds its whole line in `before`.
constexpr RequestSpec kCatalogue[] = {
#define ORV_REQUEST(name, line, activity) {#name, line, "", false, activity},
#define ORV_REQUEST_ARG(name, before, arg, after, activity) {#name, before, after, true, activity},
#include <orvanenet/requests.def>
};

using Id = RequestId;

Reply Run(Id id, const Credentials& credentials, std::string_view argument,
          const Callbacks& callbacks) {
    return RunRequest(DefaultSession(), id, credentials, argument, callbacks);
}

}  // namespace

Reply RunRequest(const Session& session, RequestId id, const Credentials& credentials,
                 std::string_view argument, const Callbacks& callbacks) {
    // The id is used directly as an index, so it must be one that has an entry in the table.
    const RequestSpec& definition = kCatalogue[static_cast<std::size_t>(id)];
    return session.Fetch(credentials, RequestLine(definition, argument), definition.activity,
                         callbacks);
}

// Leaves the decoding to a later Session::Decode, which reports a reply that is not JSON.
ReceivedReply ReceiveRequest(const Session& session, RequestId id, const Credentials& credentials,
                             std::string_view argument, const Callbacks& callbacks) {
    const RequestSpec& definition = kCatalogue[static_cast<std::size_t>(id)];
    return session.Receive(credentials, RequestLine(definition, argument), definition.activity,
                           callbacks);
}

StreamedReply StreamRequest(const Session& session, RequestId id, const Credentials& credentials,
                            const ElementSink& sink, const Callbacks& callbacks,
                            std::string_view argument, KeepReply keep) {
    const RequestSpec& definition = kCatalogue[static_cast<std::size_t>(id)];
    return StreamOrvaneJSONArray(session, credentials, RequestLine(definition, argument), sink,
                                 definition.activity, callbacks, keep);
}

StreamedReply StreamRequest(RequestId id, const Credentials& credentials, const ElementSink& sink,
                            const Callbacks& callbacks, std::string_view argument, KeepReply keep) {
    return StreamRequest(DefaultSession(), id, credentials, sink, callbacks, argument, keep);
}

// The span points at static storage and stays valid for the whole run of the program.
std::span<const RequestSpec> RequestCatalogue() {
    return kCatalogue;
}

// An argument given to a request that takes none is ignored. With before "GET /x ", argument "a"
// and after " \n" the line is "GET /x a \n".
std::string RequestLine(const RequestSpec& definition, std::string_view argument) {
    std::string line(definition.before);
    if (definition.takes_argument) {
        line += argument;
        line += definition.after;
    }
    return line;
}

// Same macro names as above with other bodies, so requests.def itself has to undefine them at its
// end for this second expansion to compile.
#define ORV_REQUEST(name, line, activity)                                    \
    Reply name(const Credentials& credentials, const Callbacks& callbacks) { \
        return Run(Id::name, credentials, {}, callbacks);                    \
    }
#define ORV_REQUEST_ARG(name, before, arg, after, activity)                                        \
    Reply name(const Credentials& credentials, std::string_view arg, const Callbacks& callbacks) { \
        return Run(Id::name, credentials, arg, callbacks);                                         \
    }
#include <orvanenet/requests.def>

// Built by hand because a RequestSpec has room for one argument only. For ip A and comment B the
// line is "GET /insertblacklist A # B \n".
Reply InsertBlacklist(const Credentials& credentials, std::string_view ip, std::string_view comment,
                      const Callbacks& callbacks) {
    std::string line = "GET /insertblacklist ";
    line += ip;
    line += " # ";
    line += comment;
    line += " \n";
    // One copy serves both the echo and the request, so a settings change in between cannot split
    // them.
    const Session session = DefaultSession();
    // The line carries its own line feed.
    session.GetReporter().Text("Sending request:  " + line);
    return session.Fetch(credentials, line, "Adding IP to blacklist", callbacks);
}

}  // namespace orvanenet
