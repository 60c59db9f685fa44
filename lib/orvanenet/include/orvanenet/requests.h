// The request vocabulary of the Orvane server: one operation per request,
// each a thin call of GetOrvaneJSONData, generated from requests.def.
#pragma once

#include <orvanenet/session.h>
#include <orvanenet/streaming.h>

#include <span>
#include <string_view>

namespace orvanenet {

#define ORV_REQUEST(name, line, activity) \
    Reply name(const Credentials& credentials, const Callbacks& callbacks = {});
#define ORV_REQUEST_ARG(name, before, arg, after, activity)          \
    Reply name(const Credentials& credentials, std::string_view arg, \
               const Callbacks& callbacks = {});
#include <orvanenet/requests.def>

// "GET /insertblacklist " + ip + " # " + comment + " \n"; prints
// "Sending request:  " + the line before sending.
Reply InsertBlacklist(const Credentials& credentials, std::string_view ip, std::string_view comment,
                      const Callbacks& callbacks = {});

// The operations by name, for callers that pick one by data.
enum class RequestId : std::size_t {
#define ORV_REQUEST(name, line, activity) name,
#define ORV_REQUEST_ARG(name, before, arg, after, activity) name,
#include <orvanenet/requests.def>
};

// An operation on a session of the caller's.
Reply RunRequest(const Session& session, RequestId id, const Credentials& credentials,
                 std::string_view argument = {}, const Callbacks& callbacks = {});

// An operation's reading half (Session::Receive); Session::Decode makes its
// reply.
ReceivedReply ReceiveRequest(const Session& session, RequestId id, const Credentials& credentials,
                             std::string_view argument = {}, const Callbacks& callbacks = {});

// An operation in its streamed form (StreamOrvaneJSONArray), for the large
// array replies; the argument is ignored by operations without one.
StreamedReply StreamRequest(const Session& session, RequestId id, const Credentials& credentials,
                            const ElementSink& sink, const Callbacks& callbacks = {},
                            std::string_view argument = {}, KeepReply keep = KeepReply::No);
StreamedReply StreamRequest(RequestId id, const Credentials& credentials, const ElementSink& sink,
                            const Callbacks& callbacks = {}, std::string_view argument = {},
                            KeepReply keep = KeepReply::No);

// One catalogue row, for callers that pick requests by data and for tests.
struct RequestSpec {
    std::string_view name;
    std::string_view before;  // the whole line when the request takes no argument
    std::string_view after;   // empty when the request takes no argument
    bool takes_argument;
    std::string_view activity;
};

std::span<const RequestSpec> RequestCatalogue();

// Builds a row's request line (the argument is ignored without one).
std::string RequestLine(const RequestSpec& definition, std::string_view argument = {});

}  // namespace orvanenet
