#include <orvanenet/reply.h>

#include "encoding_internal.h"
#include "reply_internal.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace orvanenet {

using detail::AdviseHugePages;
using detail::CountHighBytes;

struct Reply::Document {
    simdjson::dom::document doc;
};

namespace {

// One freed document kept for the next reply of a similar size: the memory of
// a large document is already faulted in, which is most of the cost of
// decoding a reply of hundreds of MB.
std::mutex g_spare_mutex;
std::unique_ptr<Reply::Document> g_spare;  // guarded by g_spare_mutex

constexpr std::size_t kSpareMinimum = std::size_t{4} << 20;

void ReturnDocument(Reply::Document* released) {
    std::unique_ptr<Reply::Document> document(released);
    const std::size_t capacity = document->doc.capacity();
    if (capacity < kSpareMinimum) {
        return;
    }
    std::unique_ptr<Reply::Document> dropped;
    std::lock_guard lock(g_spare_mutex);
    if (!g_spare || g_spare->doc.capacity() < capacity) {
        dropped = std::exchange(g_spare, std::move(document));
    }
}

// A document for a reply of `size` bytes: the spare one when it fits without
// holding much more memory than the reply needs.
std::unique_ptr<Reply::Document> TakeDocument(std::size_t size) {
    if (size >= kSpareMinimum) {
        std::lock_guard lock(g_spare_mutex);
        if (g_spare && g_spare->doc.capacity() >= size && g_spare->doc.capacity() <= 2 * size) {
            return std::move(g_spare);
        }
    }
    return std::make_unique<Reply::Document>();
}

}  // namespace

std::shared_ptr<const ReplyAccess::Document> ReplyAccess::Share(
    std::unique_ptr<Document> document) {
    return std::shared_ptr<const Document>(
        document.release(), [](const Document* d) { ReturnDocument(const_cast<Document*>(d)); });
}

namespace {
simdjson::dom::parser& ThreadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Parses `text` (UTF-8, owned, reserved with padding by this function).
// Parses text that has SIMDJSON_PADDING readable bytes after its end.
Reply ParsePadded(std::string_view text, std::size_t raw_size, const NotJsonText& not_json) {
    std::unique_ptr<ReplyAccess::Document> document = TakeDocument(text.size());
    if (document->doc.capacity() < text.size() &&
        document->doc.allocate(text.size()) == simdjson::SUCCESS) {
        // Sizes as the parser's document allocates them; the tape of a reply of
        // 1 MB already spans several huge pages.
        AdviseHugePages(document->doc.tape.get(), (text.size() + 3 + 64) * sizeof(std::uint64_t));
        AdviseHugePages(document->doc.string_buf.get(), 5 * text.size() / 3);
    }
    auto& parser = ThreadParser();
    simdjson::dom::element root;
    auto error =
        parser.parse_into_document(document->doc, text.data(), text.size(), false).get(root);
    if (error != simdjson::SUCCESS) {
        if (not_json) {
            not_json(text);
        }
        Reply failed = Reply::Failed(Error{ErrorKind::NotJson, simdjson::error_message(error)});
        return ReplyAccess::WithByteCount(std::move(failed), raw_size);
    }
    return ReplyAccess::Make(ReplyAccess::Share(std::move(document)), raw_size);
}

// Turns the ISO-8859-1 bytes of `text` into UTF-8 where they lie, working
// from the end so no second buffer of the reply's size is needed.
void Latin1ToUtf8InPlace(ReplyBuffer& text, std::size_t high) {
    const std::size_t n = text.size();
    text.SetSize(n + high);
    char* p = text.data();
    std::size_t src = n;
    std::size_t dst = n + high;
    while (src > 0 && dst > src) {
        std::size_t run = src;
        while (run >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + run - 8, 8);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            run -= 8;
        }
        while (run > 0 && static_cast<unsigned char>(p[run - 1]) < 0x80) {
            --run;
        }
        const std::size_t len = src - run;
        dst -= len;
        std::memmove(p + dst, p + run, len);
        src = run;
        if (src > 0) {
            const auto c = static_cast<unsigned char>(p[--src]);
            p[--dst] = static_cast<char>(0x80 | (c & 0x3F));
            p[--dst] = static_cast<char>(0xC0 | (c >> 6));
        }
    }
}

}  // namespace

namespace {

// Buffers from this size on are mappings of their own: one madvise for huge
// pages on the whole mapping, and growth by mremap without copying (mremap
// needs the mapping to stay one area, which advising part of it would split).
constexpr std::size_t kMappedMinimum = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

ReplyBuffer::ReplyBuffer(ReplyBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
    if (this != &other) {
        this->~ReplyBuffer();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ReplyBuffer::~ReplyBuffer() {
    if (capacity_ >= kMappedMinimum) {
        munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
}

void ReplyBuffer::Reserve(std::size_t n) {
    if (n <= capacity_) {
        return;
    }
    if (n < kMappedMinimum) {
        void* grown = std::realloc(data_, n);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
        capacity_ = n;
        return;
    }
    n = RoundUp(n, kMappedMinimum);
    void* mapped = MAP_FAILED;
    if (capacity_ >= kMappedMinimum) {
        mapped = mremap(data_, capacity_, n, MREMAP_MAYMOVE);
    } else {
        mapped = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            if (size_ > 0) {  // an empty buffer may have no memory at all
                std::memcpy(mapped, data_, size_);
            }
            std::free(data_);
        }
    }
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    madvise(mapped, n, MADV_HUGEPAGE);
    data_ = static_cast<char*>(mapped);
    capacity_ = n;
}

void ReplyBuffer::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (capacity_ - size_ < bytes.size()) {
        Reserve(std::max(size_ + bytes.size(), capacity_ + capacity_ / 2));
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

Reply DecodeBuffer(ReplyBuffer&& raw, const NotJsonText& not_json) {
    ReplyBuffer text = std::move(raw);  // freed when decoding ends
    if (text.size() == 0) {
        return Reply::Failed(Error{ErrorKind::EmptyReply, "the server sent no reply"});
    }
    // The reply is ISO-8859-1 text: bytes above 0x7F are characters of their
    // own, handed to the parser as UTF-8.
    const std::size_t raw_size = text.size();
    const std::size_t high = CountHighBytes(text.view());
    text.Reserve(raw_size + high + simdjson::SIMDJSON_PADDING);
    if (high > 0) {
        Latin1ToUtf8InPlace(text, high);
    }
    return ParsePadded(text.view(), raw_size, not_json);
}

Reply DecodeReply(ReplyBuffer&& raw) {
    return DecodeBuffer(std::move(raw), {});
}

Reply DecodeReply(std::string_view raw) {
    ReplyBuffer buffer;
    buffer.Reserve(raw.size() + simdjson::SIMDJSON_PADDING);
    buffer.Append(raw);
    return DecodeReply(std::move(buffer));
}

Reply Reply::Failed(Error error) {
    Reply r;
    r.error_ = std::make_shared<const Error>(std::move(error));
    return r;
}

Reply Reply::FromJson(std::string_view json) {
    auto document = std::make_shared<Document>();
    simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (auto error = ThreadParser().parse_into_document(document->doc, padded).get(root);
        error != simdjson::SUCCESS) {
        return Failed(Error{ErrorKind::NotJson, simdjson::error_message(error)});
    }
    return ReplyAccess::Make(std::move(document), json.size());
}

Reply Reply::NullText() {
    Reply r;
    r.null_text_ = true;
    return r;
}

struct Reply::Pending {
    std::once_flag decoded;
    ReplyBuffer raw;
    std::shared_ptr<const Document> document;  // set once decoded
};

Reply Reply::Deferred(ReplyBuffer&& raw) {
    Reply r;
    r.byte_count_ = raw.size();
    if (r.byte_count_ > 0) {
        r.pending_ = std::make_shared<Pending>();
        r.pending_->raw = std::move(raw);
    }
    return r;
}

simdjson::dom::element Reply::Root() const {
    if (pending_) {
        std::call_once(pending_->decoded, [pending = pending_.get()] {
            pending->document = DecodeReply(std::move(pending->raw)).document_;
        });
        return pending_->document ? pending_->document->doc.root() : simdjson::dom::element();
    }
    return document_ ? document_->doc.root() : simdjson::dom::element();
}

}  // namespace orvanenet
