// A server's reply: the decoded JSON document, or the error that explains
// why there is none.
#pragma once

#include <orvanenet/error.h>

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace orvanenet {

class ReplyBuffer;

// A decoded reply. Converts to false when the request failed (the "empty
// result"); error() then names the failure. Copies share the same immutable
// document.
class Reply {
  public:
    Reply() = default;
    static Reply FromJson(std::string_view json);  // parse a document (tests, snapshots)
    static Reply NullText();                       // the "NULL" of refused group operations
    static Reply Failed(Error error);
    // A reply known to be JSON, kept as the raw ISO-8859-1 bytes the server
    // sent and decoded on the first call of Root() (from any thread): a large
    // reply whose records were read while it arrived holds about its own size
    // until something needs its document.
    static Reply Deferred(ReplyBuffer&& raw);

    explicit operator bool() const {
        return (document_ != nullptr || pending_ != nullptr) && !null_text_;
    }
    // Why the request failed; nullptr for a reply that holds a document, and
    // for one made without a request (a default or "NULL" reply).
    const Error* error() const { return error_.get(); }
    // The session broke off (Error::BreaksOff): the programs handle this as
    // an error of their own, not as the empty result.
    bool BrokeOff() const { return error_ != nullptr && error_->BreaksOff(); }
    // Whether both are copies of one reply.
    bool SameAs(const Reply& other) const {
        return document_ == other.document_ && pending_ == other.pending_ &&
               null_text_ == other.null_text_;
    }
    bool IsNullText() const { return null_text_; }

    // The document's root; only valid when the reply converts to true.
    simdjson::dom::element Root() const;
    // Number of bytes the server sent.
    std::size_t ByteCount() const { return byte_count_; }
    // True when the login was accepted and the reply read to its end, even
    // if the reply was empty or not JSON (the result then converts to false).
    bool SessionCompleted() const { return completed_; }

    struct Document;  // opaque: the parsed document
    struct Pending;   // opaque: the raw bytes of a deferred reply

  private:
    std::shared_ptr<const Document> document_;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<const Error> error_;
    std::size_t byte_count_ = 0;
    bool null_text_ = false;
    bool completed_ = false;

    friend struct ReplyAccess;
};

// The growing buffer a session reads a reply into: uninitialised memory that
// grows in place where the allocator can (large blocks are remapped, not
// copied), so a reply of hundreds of MB is neither zero-filled nor copied.
class ReplyBuffer {
  public:
    ReplyBuffer() = default;
    ReplyBuffer(ReplyBuffer&& other) noexcept;
    ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;
    ~ReplyBuffer();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }

    // Room for at least `n` bytes in total; throws std::bad_alloc.
    void Reserve(std::size_t n);
    // The first `n` bytes are in use (n <= capacity()).
    void SetSize(std::size_t n) { size_ = n; }
    void Append(std::string_view bytes);

  private:
    char* data_ = nullptr;  // from malloc/realloc
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// ISO-8859-1 decoding of the raw reply and JSON parsing. Fails with
// EmptyReply or NotJson; prints nothing (sessions report through their
// reporter). Exposed for the benchmark and for file loaders.
Reply DecodeReply(std::string_view raw);
// Same, taking over a session's read buffer (decoded where it lies).
Reply DecodeReply(ReplyBuffer&& raw);

}  // namespace orvanenet
