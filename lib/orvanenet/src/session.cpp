#include <orvanenet/session.h>

#include <orvanenet/array_stream.h>

#include <orvanenet/tls.h>

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanenet {
namespace {

constexpr std::size_t kPlainReadSize = 65536;
constexpr std::size_t kDesktopReadSize = 1048576;
constexpr auto kDesktopTimeout = std::chrono::seconds(120);

std::atomic<Profile> g_profile{Profile::Plain};
std::atomic<std::uint64_t> g_reply_size_limit{kDefaultReplySizeLimit};

std::mutex g_anchor_mutex;
std::string g_anchor;  // guarded by g_anchor_mutex

std::mutex g_cert_mutex;
std::string g_peer_cert_der;  // guarded by g_cert_mutex

bool Desktop() {
    return g_profile.load() == Profile::Desktop;
}

void Print(std::string_view line) {
    std::cout << line << '\n' << std::flush;
}

// A callback message: to the status callback in the desktop profile when
// one is given, else printed as `fallback`.
void Report(const Callbacks& cb, std::string_view callback_text, std::string_view fallback) {
    if (Desktop() && cb.status) {
        cb.status(callback_text);
    } else {
        Print(fallback);
    }
}

void Status(const Callbacks& cb, std::string_view text) {
    if (Desktop() && cb.status) {
        cb.status(text);
    }
}

// Prints the messages of a failed opening step; returns nothing to the caller
// but throws for an unresolvable name.
void ReportOpenFailure(const tls::OpenError& e, const Credentials& c, const Callbacks& cb,
                       bool upload) {
    const std::string port = std::to_string(c.port);
    switch (e.failure) {
        case tls::OpenFailure::Unresolvable:
            throw TransportError("cannot resolve server name " + c.server + ": " + e.details);
        case tls::OpenFailure::ConnectFailed:
            if (upload) {
                Print("Socket connect failed");
                return;
            }
            Print("Connection failure");
            Report(cb, "Connection to " + c.server + "on port: " + port + " failure",
                   "Socket connect failed");
            return;
        case tls::OpenFailure::ContextFailed:
            Print("Failure creating SSL Context");
            return;
        case tls::OpenFailure::HandshakeFailed:
            Print("An exception of type " + e.kind + " occurred. Arguments:");
            Print(e.details);
            Print("SSL Socket Failure");
            return;
    }
}

// Resolve, connect, handshake, login. nullopt when the session ended with
// an expected failure (already reported). `refused` tells a "KO" apart.
std::optional<tls::Connection> OpenAndLogin(const Credentials& c, std::string_view activity,
                                            const Callbacks& cb, bool upload, bool& refused) {
    refused = false;
    const bool desktop = Desktop() && !upload;
    const std::string login = LoginLine(c.user, c.password);
    const std::string port = std::to_string(c.port);
    const std::string op = std::string(" Operation: ") + std::string(activity);

    if (!upload) {
        Status(cb, "Connecting to " + c.server + " on port: " + port + op);
    }
    auto opened = tls::Connection::Open(c.server, c.port);
    if (auto* err = std::get_if<tls::OpenError>(&opened)) {
        // The connect message comes before the TLS step's own messages, so a
        // handshake failure after a successful connect still reports "Connected".
        if (err->failure == tls::OpenFailure::HandshakeFailed ||
            err->failure == tls::OpenFailure::ContextFailed) {
            if (!upload) {
                Status(cb, "Connected to " + c.server + " on port: " + port + op);
            }
        }
        ReportOpenFailure(*err, c, cb, upload);
        return std::nullopt;
    }
    tls::Connection conn = std::move(std::get<tls::Connection>(opened));
    if (!upload) {
        Status(cb, "Connected to " + c.server + " on port: " + port + op);
    }
    if (desktop) {
        conn.SetTimeout(kDesktopTimeout);
        std::lock_guard lock(g_cert_mutex);
        g_peer_cert_der = conn.PeerCertificateDer();
    }

    if (!conn.WriteAll(login)) {
        throw TransportError("sending the login to " + c.server + " failed");
    }
    if (!upload) {
        Status(cb, "Authenticating as " + c.user + " to " + c.server + " on port: " + port + op);
    }
    std::array<char, 2> reply{};
    // One read of at most 2 bytes; a short reply counts as accepted.
    tls::ReadResult r = conn.Read(reply);
    if (r.error) {
        throw TransportError("receiving the login reply from " + c.server +
                             " failed: " + r.error_text);
    }
    if (r.bytes == 2 && reply[0] == 'K' && reply[1] == 'O') {
        refused = true;
        conn.Close();
        return std::nullopt;
    }
    return conn;
}

}  // namespace

void SetProfile(Profile profile) {
    g_profile.store(profile);
}
Profile CurrentProfile() {
    return g_profile.load();
}

void SetReplySizeLimit(std::uint64_t bytes) {
    g_reply_size_limit.store(bytes);
}
std::uint64_t ReplySizeLimit() {
    return g_reply_size_limit.load();
}

void SetTrustAnchorFile(std::string path) {
    std::lock_guard lock(g_anchor_mutex);
    g_anchor = std::move(path);
}

std::string TrustAnchorFile() {
    {
        std::lock_guard lock(g_anchor_mutex);
        if (!g_anchor.empty()) {
            return g_anchor;
        }
    }
    const char* env = std::getenv("ORVANE_CAFILE");
    return env != nullptr ? std::string(env) : std::string();
}

// ---------------------------------------------------------------------------
// Text encodings

namespace {

std::size_t CountHighBytes(std::string_view s) {
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // One bit per high byte, summed across the bytes by one multiply.
        const std::uint64_t ones = (word & 0x8080808080808080ULL) >> 7;
        count += static_cast<std::size_t>((ones * 0x0101010101010101ULL) >> 56);
    }
    for (; i < s.size(); ++i) {
        count += static_cast<unsigned char>(s[i]) >> 7;
    }
    return count;
}

// Large replies fill hundreds of MB of fresh memory; faulting it in 2 MiB
// pages instead of 4 KiB ones is most of the decoding time on some hosts.
void AdviseHugePages(const void* start, std::size_t length) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (start == nullptr || length < 4 * kHuge) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

void Latin1ToUtf8(std::string_view latin1, std::string& out) {
    const std::size_t high = CountHighBytes(latin1);
    if (high == 0) {
        out.append(latin1);
        return;
    }
    std::size_t pos = out.size();
    if (out.capacity() < pos + latin1.size() + high) {
        out.reserve(pos + latin1.size() + high);
    }
    AdviseHugePages(out.data() + pos, out.capacity() - pos);
    out.resize(pos + latin1.size() + high);
    char* dst = out.data();
    const char* src = latin1.data();
    const std::size_t n = latin1.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII move in bulk.
        std::size_t run = i;
        while (run + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, src + run, 8);
            if ((word & 0x8080808080808080ULL) != 0) {
                break;
            }
            run += 8;
        }
        while (run < n && static_cast<unsigned char>(src[run]) < 0x80) {
            ++run;
        }
        std::memcpy(dst + pos, src + i, run - i);
        pos += run - i;
        i = run;
        if (i < n) {
            const auto c = static_cast<unsigned char>(src[i++]);
            dst[pos++] = static_cast<char>(0xC0 | (c >> 6));
            dst[pos++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 1;
        bool valid = len > 1 && i + len <= utf8.size();
        std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; valid && k < len; ++k) {
            auto cc = static_cast<unsigned char>(utf8[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            // Not UTF-8: take the byte as the character of the same code.
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        i += len;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Login line

std::string PasswordDigest(std::string_view password) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(password.data(), password.size(), md.data(), &len, EVP_sha512(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 0xF];
    }
    return hex;
}

std::string LoginLineFromDigest(std::string_view user, std::string_view digest) {
    std::string name = Utf8ToLatin1(user);
    if (name.size() < 32) {
        name.append(32 - name.size(), ' ');
    }
    std::string line = "User:";
    line += name;
    line += "Auth:";
    line += digest;
    return line;
}

std::string LoginLine(std::string_view user, std::string_view password) {
    return LoginLineFromDigest(user, PasswordDigest(password));
}

// ---------------------------------------------------------------------------
// Replies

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

struct ReplyAccess {
    using Document = Reply::Document;
    static std::shared_ptr<const Document> Share(std::unique_ptr<Document> document) {
        return std::shared_ptr<const Document>(document.release(), [](const Document* d) {
            ReturnDocument(const_cast<Document*>(d));
        });
    }
    static Reply Completed(Reply reply) {
        reply.completed_ = true;
        return reply;
    }
    static Reply Make(std::shared_ptr<const Reply::Document> document, std::size_t bytes) {
        Reply r;
        r.document_ = std::move(document);
        r.byte_count_ = bytes;
        return r;
    }
};

namespace {
simdjson::dom::parser& ThreadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Parses `text` (UTF-8, owned, reserved with padding by this function).
// Parses text that has SIMDJSON_PADDING readable bytes after its end.
Reply ParsePadded(std::string_view text, std::size_t raw_size, const Callbacks& callbacks) {
    std::unique_ptr<ReplyAccess::Document> document = TakeDocument(text.size());
    if (document->doc.capacity() < text.size() &&
        document->doc.allocate(text.size()) == simdjson::SUCCESS && text.size() > (8u << 20)) {
        // Sizes as the parser's document allocates them.
        AdviseHugePages(document->doc.tape.get(), (text.size() + 3 + 64) * sizeof(std::uint64_t));
        AdviseHugePages(document->doc.string_buf.get(), 5 * text.size() / 3);
    }
    auto& parser = ThreadParser();
    simdjson::dom::element root;
    auto error =
        parser.parse_into_document(document->doc, text.data(), text.size(), false).get(root);
    if (error != simdjson::SUCCESS) {
        if (Desktop()) {
            Status(callbacks, "Error parsing JSON data");
        } else {
            Print(text);
            Print("Error loading JSON data");
        }
        return {};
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

Reply DecodeReply(ReplyBuffer&& raw, const Callbacks& callbacks, std::string_view activity_name) {
    ReplyBuffer text = std::move(raw);  // freed when decoding ends
    if (text.size() == 0) {
        return {};
    }
    Status(callbacks, "Parsing JSON data for " + std::string(activity_name));
    // The reply is ISO-8859-1 text: bytes above 0x7F are characters of their
    // own, handed to the parser as UTF-8.
    const std::size_t raw_size = text.size();
    const std::size_t high = CountHighBytes(text.view());
    text.Reserve(raw_size + high + simdjson::SIMDJSON_PADDING);
    if (high > 0) {
        Latin1ToUtf8InPlace(text, high);
    }
    return ParsePadded(text.view(), raw_size, callbacks);
}

Reply DecodeReply(std::string_view raw, const Callbacks& callbacks,
                  std::string_view activity_name) {
    ReplyBuffer buffer;
    buffer.Reserve(raw.size() + simdjson::SIMDJSON_PADDING);
    buffer.Append(raw);
    return DecodeReply(std::move(buffer), callbacks, activity_name);
}

Reply Reply::FromJson(std::string_view json) {
    auto document = std::make_shared<Document>();
    simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (ThreadParser().parse_into_document(document->doc, padded).get(root) != simdjson::SUCCESS) {
        return {};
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
            // No callbacks: nobody waits for a status line here.
            pending->document = DecodeReply(std::move(pending->raw)).document_;
        });
        return pending_->document ? pending_->document->doc.root() : simdjson::dom::element();
    }
    return document_ ? document_->doc.root() : simdjson::dom::element();
}

// ---------------------------------------------------------------------------
// Core operation

namespace {

// Login and request line; nullopt after the failure messages.
std::optional<tls::Connection> OpenForReply(const Credentials& credentials,
                                            std::string_view request,
                                            std::string_view activity_name,
                                            const Callbacks& callbacks) {
    bool refused = false;
    auto conn = OpenAndLogin(credentials, activity_name, callbacks, false, refused);
    if (!conn) {
        if (refused) {
            Report(callbacks,
                   "Connecting to " + credentials.server + " on port: " +
                       std::to_string(credentials.port) + " resulted in authentication failure",
                   "Authentication failure");
        }
        return std::nullopt;
    }
    if (!conn->WriteAll(Utf8ToLatin1(request))) {
        throw TransportError("sending the request to " + credentials.server + " failed");
    }
    Status(callbacks, "Retrieving " + std::string(activity_name) + " from server: " +
                          credentials.server + " on port: " + std::to_string(credentials.port));
    return conn;
}

// Reads the reply until the server closes, piece by piece: `room(size)`
// gives the place for the next piece, `take(size)` receives it filled.
// Returns the number of bytes read.
template <typename Room, typename Take>
std::uint64_t ReadPieces(tls::Connection& conn, const Credentials& credentials,
                         const Callbacks& callbacks, Room&& room, Take&& take) {
    const bool desktop = Desktop();
    const std::size_t chunk = desktop ? kDesktopReadSize : kPlainReadSize;
    const std::uint64_t limit = ReplySizeLimit();
    std::uint64_t total = 0;
    for (;;) {
        char* piece = room(chunk);
        // The server's bytes arrive in TLS records of at most 16 KiB: fill
        // the piece until it is full or the stream ends, so one read is one
        // full piece as the progress callback expects.
        std::size_t filled = 0;
        bool ended = false;
        while (filled < chunk) {
            tls::ReadResult r = conn.Read(std::span<char>(piece + filled, chunk - filled));
            if (r.error) {
                throw TransportError("receiving from " + credentials.server +
                                     " failed: " + r.error_text);
            }
            if (r.closed || r.bytes == 0) {
                ended = true;
                break;
            }
            filled += r.bytes;
            if (total + filled > limit) {
                throw ReplyTooLarge("the reply from " + credentials.server + " is larger than " +
                                    std::to_string(limit) + " bytes");
            }
        }
        take(filled);
        total += filled;
        if (filled == chunk && desktop && callbacks.transfer) {
            callbacks.transfer(total);
        }
        if (ended) {
            break;
        }
    }
    if (desktop) {
        conn.Close();
    } else {
        conn.ShutdownBoth();
        conn.Close();
    }
    return total;
}

}  // namespace

Reply GetOrvaneJSONData(const Credentials& credentials, std::string_view request,
                        std::string_view activity_name, const Callbacks& callbacks) {
    auto conn = OpenForReply(credentials, request, activity_name, callbacks);
    if (!conn) {
        return {};
    }
    ReplyBuffer buffer;
    ReadPieces(
        *conn, credentials, callbacks,
        [&](std::size_t chunk) {
            const std::size_t old = buffer.size();
            if (buffer.capacity() - old < chunk) {
                buffer.Reserve(std::max(old + chunk, buffer.capacity() + buffer.capacity() / 2));
            }
            return buffer.data() + old;
        },
        [&](std::size_t filled) { buffer.SetSize(buffer.size() + filled); });
    return ReplyAccess::Completed(DecodeReply(std::move(buffer), callbacks, activity_name));
}

namespace {

// Pieces of a reply on their way from the reading thread to the decoding
// one. At most kLimit pieces wait; their buffers go back for reuse.
struct Abandoned {};

class PieceQueue {
  public:
    static constexpr std::size_t kLimit = 64;

    // False once the decoding side has given up.
    bool Push(std::string piece) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return full_.size() < kLimit || abandoned_; });
        if (abandoned_) {
            return false;
        }
        full_.push_back(std::move(piece));
        ready_.notify_one();
        return true;
    }
    void Finish(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        ready_.notify_one();
    }
    // The next piece; nullopt at the end, with the reading thread's failure.
    std::optional<std::string> Pop(std::exception_ptr& failure) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !full_.empty() || finished_; });
        if (full_.empty()) {
            failure = failure_;
            return std::nullopt;
        }
        std::string piece = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return piece;
    }
    void Return(std::string buffer) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kLimit) {
            free_.push_back(std::move(buffer));
        }
    }
    std::string Recycled() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return {};
        }
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    // The decoding side gave up: the reader stops at its next piece.
    void Abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        full_.clear();
        space_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::string> full_;
    std::vector<std::string> free_;
    std::exception_ptr failure_;
    bool finished_ = false;
    bool abandoned_ = false;
};

}  // namespace

StreamedReply StreamOrvaneJSONArray(const Credentials& credentials, std::string_view request,
                                    const ElementSink& sink, std::string_view activity_name,
                                    const Callbacks& callbacks, KeepReply keep) {
    StreamedReply result;
    auto conn = OpenForReply(credentials, request, activity_name, callbacks);
    if (!conn) {
        return result;
    }
    ArrayStreamDecoder decoder(sink);
    // The console programs show an invalid reply whole, so they keep it; on
    // the reading thread, where writing it away overlaps the decoding.
    std::optional<RawReplyKeeper> raw;
    if (!Desktop()) {
        raw.emplace();
    }
    // The pieces are read on a thread of their own, so the server's sending,
    // the decryption and the decoding of earlier pieces overlap.
    PieceQueue queue;
    // A kept reply is copied on the reading thread, where taking fresh memory
    // for it overlaps the decoding.
    ReplyBuffer kept;
    std::thread receiver(
        [&queue, &credentials, &kept, &raw, keep, conn = std::move(*conn)]() mutable {
            try {
                std::string piece;
                ReadPieces(
                    conn, credentials, {},
                    [&](std::size_t chunk) {
                        piece = queue.Recycled();
                        piece.resize(chunk);
                        return piece.data();
                    },
                    [&](std::size_t filled) {
                        piece.resize(filled);
                        if (keep == KeepReply::Yes) {
                            kept.Append(piece);
                        }
                        if (raw) {
                            raw->Append(piece);
                        }
                        if (!queue.Push(std::move(piece))) {
                            throw Abandoned{};
                        }
                    });
                queue.Finish(nullptr);
            } catch (const Abandoned&) {
                // the connection closes as the thread ends
            } catch (...) {
                queue.Finish(std::current_exception());
            }
        });
    const std::size_t chunk = Desktop() ? kDesktopReadSize : kPlainReadSize;
    std::uint64_t total = 0;
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<std::string> piece = queue.Pop(failure);
            if (!piece) {
                break;
            }
            total += piece->size();
            decoder.Feed(*piece);
            if (piece->size() == chunk && Desktop() && callbacks.transfer) {
                callbacks.transfer(total);
            }
            queue.Return(std::move(*piece));
        }
    } catch (...) {
        // The sink or the progress callback gave up: the reading thread must
        // end before what it uses goes out of scope.
        queue.Abandon();
        receiver.join();
        throw;
    }
    receiver.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    result.byte_count = total;
    result.completed = true;

    switch (decoder.Finish()) {
        case ArrayStreamDecoder::Outcome::Empty:
            break;
        case ArrayStreamDecoder::Outcome::NotArray:
            result.whole = DecodeReply(decoder.TakeWhole(), callbacks, activity_name);
            result.valid = static_cast<bool>(result.whole);
            if (keep == KeepReply::Yes) {
                result.kept = result.whole;
            }
            break;
        case ArrayStreamDecoder::Outcome::Array:
            Status(callbacks, "Parsing JSON data for " + std::string(activity_name));
            result.valid = true;
            result.element_count = decoder.ElementCount();
            if (keep == KeepReply::Yes) {
                result.kept = Reply::Deferred(std::move(kept));
            }
            break;
        case ArrayStreamDecoder::Outcome::Invalid:
            Status(callbacks, "Parsing JSON data for " + std::string(activity_name));
            if (!raw) {  // the desktop profile, as the request began
                Status(callbacks, "Error parsing JSON data");
            } else {
                std::string text;
                raw->ForEach([&](std::string_view bytes) {
                    text.clear();
                    Latin1ToUtf8(bytes, text);
                    std::cout << text;
                });
                std::cout << '\n';
                Print("Error loading JSON data");
            }
            break;
    }
    if (keep == KeepReply::Yes) {
        result.kept = ReplyAccess::Completed(std::move(result.kept));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Uploads

namespace {

// Sends header and payload after a successful login. `payload` supplies the
// bytes; returns false when the payload source failed.
template <typename SendPayload>
std::optional<bool> Upload(const Credentials& c, std::string_view request, std::string_view name,
                           std::uint64_t size, SendPayload&& send_payload) {
    bool refused = false;
    auto conn = OpenAndLogin(c, {}, {}, true, refused);
    if (!conn) {
        if (refused) {
            Print("Authentication failure");
            return std::nullopt;
        }
        return false;
    }
    std::string header = Utf8ToLatin1(request);
    header += ' ';
    header += Utf8ToLatin1(name);
    header += ' ';
    header += std::to_string(size);
    if (!conn->WriteAll(header)) {
        throw TransportError("sending the upload header to " + c.server + " failed");
    }
    const bool ok = send_payload(*conn);
    conn->ShutdownBoth();
    conn->Close();
    return ok;
}

}  // namespace

std::optional<std::uint64_t> SendOrvaneFile(const Credentials& credentials,
                                            std::string_view request, std::string_view filename) {
    const std::string path(filename);
    std::ifstream file(path, std::ios::binary);
    // A directory opens but has no bytes to read: it is no file to send.
    std::error_code error;
    if (!file || std::filesystem::is_directory(path, error)) {
        Print("Cannot open file: " + path);
        return 0;
    }
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0) {
        Print("Cannot open file: " + path);
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(end);

    auto sent = Upload(credentials, request, filename, size, [&](tls::Connection& conn) {
        std::vector<char> buf(kPlainReadSize);
        std::uint64_t left = size;
        while (left > 0) {
            file.read(buf.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(left, buf.size())));
            const auto got = static_cast<std::size_t>(file.gcount());
            if (got == 0) {
                Print("Cannot read from file: " + path);
                return false;
            }
            if (!conn.WriteAll(std::string_view(buf.data(), got))) {
                throw TransportError("sending the file to " + credentials.server + " failed");
            }
            left -= got;
        }
        return true;
    });
    if (!sent) {
        return std::nullopt;
    }
    return *sent ? size : 0;
}

void SendOrvaneBuffer(const Credentials& credentials, std::string_view request,
                      std::string_view buffername, std::string_view databuffer) {
    const std::string bytes = Utf8ToLatin1(databuffer);
    Upload(credentials, request, buffername, bytes.size(), [&](tls::Connection& conn) {
        if (!conn.WriteAll(bytes)) {
            throw TransportError("sending the buffer to " + credentials.server + " failed");
        }
        return true;
    });
}

std::optional<std::uint64_t> SendTextFile(const Credentials& credentials,
                                          std::string_view filename) {
    return SendOrvaneFile(credentials, "UPLOAD /file", filename);
}

void SendTextBuffer(const Credentials& credentials, std::string_view buffername,
                    std::string_view bufferdata) {
    SendOrvaneBuffer(credentials, "UPLOAD /buffer", buffername, bufferdata);
}

std::string GetPeerCert() {
    std::lock_guard lock(g_cert_mutex);
    return tls::DerToPem(g_peer_cert_der);
}

}  // namespace orvanenet
