#include <orvanenet/array_stream.h>

#include <orvanenet/encoding.h>

#include <fcntl.h>
#include <unistd.h>

#include <string.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvanenet {
namespace {

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool AllJsonSpace(std::string_view text) {
    for (const char c : text) {
        if (!IsJsonSpace(c)) {
            return false;
        }
    }
    return true;
}

// Batches get a parser of their own: a sink may decode other replies with
// the thread's main parser while a batch is in use.
simdjson::dom::parser& BatchParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

RawReplyKeeper::~RawReplyKeeper() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RawReplyKeeper::Append(std::string_view bytes) {
    if (fd_ < 0 && !file_failed_ && memory_.size() + bytes.size() > kInMemory) {
        OpenFile();
    }
    if (fd_ >= 0 && !file_failed_) {
        WriteAll(bytes);
    } else {
        memory_.append(bytes);
    }
}

void RawReplyKeeper::ForEach(const std::function<void(std::string_view)>& visit) const {
    visit(head_);
    if (fd_ >= 0) {
        std::string piece(std::size_t{1} << 20, '\0');
        off_t offset = 0;
        while (static_cast<std::size_t>(offset) < file_size_) {
            const ssize_t n = ::pread(fd_, piece.data(), piece.size(), offset);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            visit(std::string_view(piece.data(), static_cast<std::size_t>(n)));
            offset += n;
        }
    }
    visit(memory_);
}

void RawReplyKeeper::OpenFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        file_failed_ = true;
        return;
    }
    head_ = std::exchange(memory_, {});
}

void RawReplyKeeper::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A full disk: the rest stays in memory, after the file.
            file_failed_ = true;
            memory_.append(bytes);
            return;
        }
        file_size_ += static_cast<std::size_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

ArrayStreamDecoder::ArrayStreamDecoder(ElementSink sink, std::size_t batch_bytes,
                                       SinkThread sink_thread)
    : sink_(std::move(sink)), batch_bytes_(batch_bytes), sink_thread_(sink_thread) {}

ArrayStreamDecoder::~ArrayStreamDecoder() {
    if (sink_runner_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();  // batches not yet taken are dropped
        }
        changed_.notify_all();
        sink_runner_.join();
    }
}

// The slot the next batch is parsed into, once the sink is done with it.
ArrayStreamDecoder::Slot& ArrayStreamDecoder::NextSlot() {
    if (sink_thread_ == SinkThread::Feeding) {
        return slots_[0];
    }
    Slot& slot = slots_[cuts_ % 2];
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slot.in_sink || sink_failure_; });
    if (sink_failure_) {
        std::rethrow_exception(sink_failure_);
    }
    return slot;
}

void ArrayStreamDecoder::HandOver(Slot& slot, ElementBatch batch) {
    if (sink_thread_ == SinkThread::Feeding) {
        sink_(batch);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        slot.in_sink = true;
        jobs_.push_back({&slot, batch});
        if (!sink_runner_.joinable()) {
            sink_runner_ = std::thread([this] { RunSink(); });
        }
    }
    changed_.notify_all();
}

void ArrayStreamDecoder::RunSink() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            return;
        }
        SinkJob job = jobs_.front();
        jobs_.pop_front();
        if (!sink_failure_) {
            lock.unlock();
            std::exception_ptr failure;
            try {
                sink_(job.batch);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                sink_failure_ = failure;
            }
        }
        job.slot->in_sink = false;
        changed_.notify_all();
    }
}

// Every batch handed over has been taken by the sink.
void ArrayStreamDecoder::WaitForSink() {
    if (sink_thread_ == SinkThread::Feeding) {
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !slots_[0].in_sink && !slots_[1].in_sink; });
    if (sink_failure_) {
        std::rethrow_exception(sink_failure_);
    }
}

void ArrayStreamDecoder::Feed(std::string_view raw) {
    if (raw.empty()) {
        return;
    }
    switch (mode_) {
        case Mode::Whole:
            whole_.Append(raw);
            return;
        case Mode::Invalid:
            return;
        case Mode::AfterRoot:
            if (!AllJsonSpace(raw)) {
                Fail();
            }
            return;
        case Mode::Start:
        case Mode::Array:
            pending_.append(raw);
            if (mode_ == Mode::Array && !exact_) {
                CutAtGuess();
            } else {
                Scan();
            }
            return;
    }
}

// Most replies are arrays of objects: the last ", {" of the pending bytes is
// likely the comma between two elements. A batch cut there that parses is
// proof enough: text that starts between two elements and parses as a list
// of elements ends between two elements. When it does not parse, the bytes
// are scanned exactly from the start of the batch on.
void ArrayStreamDecoder::CutAtGuess() {
    while (mode_ == Mode::Array && !exact_ && pending_.size() >= batch_bytes_) {
        const std::size_t comma = GuessElementComma(batch_bytes_ / 2);
        if (comma == std::string::npos) {
            // Arrays of texts or numbers have no ", {": past twice the batch
            // size the bytes are scanned instead.
            if (pending_.size() >= 2 * batch_bytes_) {
                ScanExactly();
            }
            return;
        }
        if (!TryParseBatch(comma)) {
            ScanExactly();
            return;
        }
        pending_.erase(0, comma + 1);
        guessed_up_to_ = 0;
    }
}

void ArrayStreamDecoder::ScanExactly() {
    exact_ = true;
    scan_pos_ = 0;
    depth_ = 1;
    in_string_ = false;
    backslashes_ = 0;
    Scan();
}

// The last comma at or after `lowest` between "}" or "]" and "{" or "[";
// only bytes not searched before are searched (and a few before them, for a
// pattern that the last piece cut).
std::size_t ArrayStreamDecoder::GuessElementComma(std::size_t lowest) {
    constexpr std::size_t kOverlap = 64;
    const char* p = pending_.data();
    const std::size_t size = pending_.size();
    const std::size_t from =
        std::max(lowest, guessed_up_to_ > kOverlap ? guessed_up_to_ - kOverlap : 0);
    guessed_up_to_ = size;
    std::size_t end = size;
    while (end > from) {
        const void* hit = memrchr(p + from, ',', end - from);
        if (hit == nullptr) {
            return std::string::npos;
        }
        const auto comma = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        std::size_t after = comma + 1;
        while (after < size && IsJsonSpace(p[after])) {
            ++after;
        }
        std::size_t before = comma;
        while (before > 0 && IsJsonSpace(p[before - 1])) {
            --before;
        }
        if (after < size && before > 0 && (p[after] == '{' || p[after] == '[') &&
            (p[before - 1] == '}' || p[before - 1] == ']')) {
            return comma;
        }
        end = comma;
    }
    return std::string::npos;
}

void ArrayStreamDecoder::Fail() {
    mode_ = Mode::Invalid;
    std::string().swap(pending_);
    if (sink_thread_ == SinkThread::Feeding) {
        std::string().swap(slots_[0].text);
    }
}

// Walks the new bytes of pending_, tracking strings and nesting, and parses a
// batch at each top-level comma once enough bytes have gathered. Bytes above
// 0x7F never look like JSON punctuation, so the raw bytes are scanned as
// they are.
void ArrayStreamDecoder::Scan() {
    if (mode_ == Mode::Start) {
        // White space before the root arrives in many pieces: only the new
        // bytes are looked at.
        std::size_t i = scan_pos_;
        while (i < pending_.size() && IsJsonSpace(pending_[i])) {
            ++i;
        }
        if (i == pending_.size()) {
            scan_pos_ = i;
            return;
        }
        if (pending_[i] != '[') {
            mode_ = Mode::Whole;
            whole_.Append(pending_);
            std::string().swap(pending_);
            return;
        }
        mode_ = Mode::Array;
        pending_.erase(0, i + 1);
        depth_ = 1;
        scan_pos_ = 0;
    }

    const char* p = pending_.data();
    std::size_t n = pending_.size();
    std::size_t i = scan_pos_;
    while (i < n) {
        if (in_string_) {
            const void* quote = std::memchr(p + i, '"', n - i);
            if (quote == nullptr) {
                std::size_t k = n;
                while (k > i && p[k - 1] == '\\') {
                    --k;
                }
                backslashes_ = k == i ? backslashes_ + (n - i) : n - k;
                i = n;
                break;
            }
            const auto q = static_cast<std::size_t>(static_cast<const char*>(quote) - p);
            std::size_t k = q;
            while (k > i && p[k - 1] == '\\') {
                --k;
            }
            const std::size_t run = (q - k) + (k == i ? backslashes_ : 0);
            backslashes_ = 0;
            i = q + 1;
            if (run % 2 == 0) {
                in_string_ = false;
            }
            continue;
        }
        const char c = p[i++];
        switch (c) {
            case '"':
                in_string_ = true;
                backslashes_ = 0;
                break;
            case '{':
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                if (--depth_ == 0) {
                    if (c != ']') {  // the batch's parse checks the brackets inside
                        Fail();
                        return;
                    }
                    const std::string_view rest(p + i, n - i);
                    ParseBatch(i - 1, true);
                    if (mode_ == Mode::Invalid) {
                        return;
                    }
                    mode_ = Mode::AfterRoot;
                    if (!AllJsonSpace(rest)) {
                        Fail();
                        return;
                    }
                    std::string().swap(pending_);
                    return;
                }
                break;
            case ',':
                if (depth_ == 1 && i - 1 >= batch_bytes_) {
                    ParseBatch(i - 1, false);
                    if (mode_ == Mode::Invalid) {
                        return;
                    }
                    pending_.erase(0, i);
                    // The batch after an exact cut may be guessed again.
                    exact_ = false;
                    guessed_up_to_ = 0;
                    scan_pos_ = 0;
                    CutAtGuess();
                    return;
                }
                break;
            default:
                break;
        }
    }
    scan_pos_ = i;
}

// Parses pending_[0, end) as the elements of one batch and hands them over.
void ArrayStreamDecoder::ParseBatch(std::size_t end, bool last) {
    const std::string_view text(pending_.data(), end);
    if (AllJsonSpace(text)) {
        // "[]" is an empty array, but "[1, ]" and "[, 1]" are no JSON.
        if (!last || cuts_ > 0) {
            Fail();
        }
        return;
    }
    if (!TryParseBatch(end, last)) {
        Fail();
    }
}

bool ArrayStreamDecoder::TryParseBatch(std::size_t end, bool last) {
    const std::string_view text(pending_.data(), end);
    Slot& slot = NextSlot();
    std::string& batch_text = slot.text;
    batch_text.clear();
    batch_text += '[';
    Latin1ToUtf8(text, batch_text);
    batch_text += ']';
    const std::size_t length = batch_text.size();
    batch_text.append(simdjson::SIMDJSON_PADDING, '\0');

    // On the feeding thread the thread's batch parser serves every decoder;
    // with a sink thread each slot has its own.
    simdjson::dom::parser& parser =
        sink_thread_ == SinkThread::Feeding ? BatchParser() : slot.parser;
    simdjson::dom::element root;
    simdjson::dom::array elements;
    if (parser.parse(batch_text.data(), length, false).get(root) != simdjson::SUCCESS ||
        root.get_array().get(elements) != simdjson::SUCCESS) {
        return false;
    }
    ++cuts_;
    const std::size_t first = element_count_;
    element_count_ += elements.size();
    HandOver(slot, ElementBatch{first, elements, last});
    return true;
}

ArrayStreamDecoder::Outcome ArrayStreamDecoder::Finish() {
    const Outcome outcome = FinishParsing();
    WaitForSink();
    return outcome;
}

ArrayStreamDecoder::Outcome ArrayStreamDecoder::FinishParsing() {
    switch (mode_) {
        case Mode::Start:
            if (pending_.empty()) {
                return Outcome::Empty;
            }
            mode_ = Mode::Whole;  // only white space: no JSON, as the whole reply shows
            whole_.Append(pending_);
            return Outcome::NotArray;
        case Mode::AfterRoot:
            return Outcome::Array;
        case Mode::Whole:
            return Outcome::NotArray;
        case Mode::Array:
            if (!exact_) {
                FinishGuessed();
            }
            if (mode_ == Mode::Array) {  // the root array never closed
                Fail();
            }
            return mode_ == Mode::Invalid ? Outcome::Invalid : Outcome::Array;
        case Mode::Invalid:
            return Outcome::Invalid;
    }
    return Outcome::Invalid;
}

// Without an exact scan the root's end is found at the end of the reply: the
// last bytes must be "]", and what comes before it the last elements.
void ArrayStreamDecoder::FinishGuessed() {
    std::size_t end = pending_.size();
    while (end > 0 && IsJsonSpace(pending_[end - 1])) {
        --end;
    }
    if (end == 0 || pending_[end - 1] != ']') {
        Fail();
        return;
    }
    ParseBatch(end - 1, true);
    if (mode_ != Mode::Invalid) {
        mode_ = Mode::AfterRoot;
    }
}

ReplyBuffer ArrayStreamDecoder::TakeWhole() {
    return std::move(whole_);
}

}  // namespace orvanenet
