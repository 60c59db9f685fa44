// What the session code may do to a Reply besides the public interface.
#pragma once

#include <orvanenet/reply.h>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace orvanenet {

struct ReplyAccess {
    using Document = Reply::Document;
    static std::shared_ptr<const Document> Share(std::unique_ptr<Document> document);
    static Reply Completed(Reply reply) {
        reply.completed_ = true;
        return reply;
    }
    static Reply WithByteCount(Reply reply, std::size_t bytes) {
        reply.byte_count_ = bytes;
        return reply;
    }
    static Reply Make(std::shared_ptr<const Reply::Document> document, std::size_t bytes) {
        Reply r;
        r.document_ = std::move(document);
        r.byte_count_ = bytes;
        return r;
    }
};

// Receives the UTF-8 text of a reply that turned out not to be JSON, before
// its buffer is freed.
using NotJsonText = std::function<void(std::string_view text)>;

// DecodeReply, showing an invalid reply's text to `not_json` first.
Reply DecodeBuffer(ReplyBuffer&& raw, const NotJsonText& not_json);

}  // namespace orvanenet
