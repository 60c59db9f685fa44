// Sessions whose reply is an array of records, decoded while it arrives
// (see ArrayStreamDecoder).
#pragma once

#include <orvanenet/array_stream.h>
#include <orvanenet/session.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvanenet {

// What a streamed reply came to.
struct StreamedReply {
    bool completed = false;  // login accepted and the reply read to its end
    bool valid = false;      // the reply was JSON
    std::size_t byte_count = 0;
    std::size_t element_count = 0;  // elements of the root array
    // The whole document when the root is not an array (no batches then).
    Reply whole;
    // With KeepReply::Yes: the reply as GetOrvaneJSONData returns it, an
    // array kept as its raw bytes and decoded on first use (Reply::Deferred);
    // the empty result when the reply was empty or not JSON.
    Reply kept;
    // Why there is no valid reply; empty when valid.
    std::optional<Error> error;

    // False for the empty result: failed session, empty or invalid reply.
    explicit operator bool() const { return valid; }
    bool BrokeOff() const { return error && error->BreaksOff(); }
};

// Whether a streamed reply is also kept whole (StreamedReply::kept), for
// callers that read the records while they arrive and may need the document
// later.
enum class KeepReply : bool { No, Yes };

// Session::Fetch for replies whose root is an array of records: the
// elements reach `sink` in batches while the reply arrives. Messages and
// callbacks are those of Session::Fetch. What the sink or a callback throws
// reaches the caller.
StreamedReply StreamOrvaneJSONArray(const Session& session, const Credentials& credentials,
                                    std::string_view request, const ElementSink& sink,
                                    std::string_view activity_name = {},
                                    const Callbacks& callbacks = {},
                                    KeepReply keep = KeepReply::No);

// The same on the default session.
StreamedReply StreamOrvaneJSONArray(const Credentials& credentials, std::string_view request,
                                    const ElementSink& sink, std::string_view activity_name = {},
                                    const Callbacks& callbacks = {},
                                    KeepReply keep = KeepReply::No);

}  // namespace orvanenet
