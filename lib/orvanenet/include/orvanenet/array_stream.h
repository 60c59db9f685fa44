// Decoding a reply whose root is an array while it arrives.
//
// The host caches and flow lists of a busy server are replies of hundreds of
// MB. Parsed whole, such a reply needs several times its size in fresh
// memory. The decoder here cuts the arriving bytes into batches of whole
// elements of the root array, parses each batch on its own into memory that
// is reused for the next one, and hands the elements over in order. Only the
// batch being parsed is held, so memory stays bounded however large the reply.
#pragma once

#include <orvanenet/reply.h>

#include <simdjson.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvanenet {

// Consecutive elements of the root array.
struct ElementBatch {
    std::size_t first_index = 0;    // position of the first element in the root array
    simdjson::dom::array elements;  // valid only during the sink's call
    bool last = false;              // the batch that ends the array
};

// Receives the batches in order. It must not start another streamed reply
// on the same thread. When the reply turns out not to be JSON after some
// batches were handed over, the result says so and the caller drops what it
// built from them.
using ElementSink = std::function<void(const ElementBatch& batch)>;

// A raw reply kept while it arrives, so that one that turns out not to be
// JSON can still be shown whole: the first bytes in memory, the rest in a
// temporary file that has no name, so nothing is left behind whatever
// happens to the process.
class RawReplyKeeper {
  public:
    static constexpr std::size_t kInMemory = std::size_t{8} << 20;

    RawReplyKeeper() = default;
    ~RawReplyKeeper();
    RawReplyKeeper(const RawReplyKeeper&) = delete;
    RawReplyKeeper& operator=(const RawReplyKeeper&) = delete;

    void Append(std::string_view bytes);
    // The kept bytes, piece by piece, in order.
    void ForEach(const std::function<void(std::string_view)>& visit) const;

  private:
    void OpenFile();
    void WriteAll(std::string_view bytes);

    std::string head_;    // before the file was opened
    std::string memory_;  // in memory: before the file, or after it failed
    int fd_ = -1;
    std::size_t file_size_ = 0;
    bool file_failed_ = false;
};

// The bytes-in, batches-out core, without the network: the session feeds it
// the raw ISO-8859-1 bytes of the reply piece by piece.
class ArrayStreamDecoder {
  public:
    static constexpr std::size_t kDefaultBatchBytes = std::size_t{1} << 20;

    enum class Outcome {
        Empty,     // no bytes at all
        Array,     // a valid array, every batch handed over
        NotArray,  // the root is something else: decode TakeWhole() instead
        Invalid,   // not JSON
    };

    // Where the sink runs: on the thread that feeds the bytes, or on a thread
    // of the decoder's own, in order, while the next batch is parsed (for a
    // sink that takes about as long as the parsing). A sink's exception then
    // reaches the caller from a later Feed or from Finish.
    enum class SinkThread { Feeding, Own };

    explicit ArrayStreamDecoder(ElementSink sink, std::size_t batch_bytes = kDefaultBatchBytes,
                                SinkThread sink_thread = SinkThread::Feeding);
    ~ArrayStreamDecoder();
    ArrayStreamDecoder(const ArrayStreamDecoder&) = delete;
    ArrayStreamDecoder& operator=(const ArrayStreamDecoder&) = delete;

    void Feed(std::string_view raw);
    // The reply ended: hands over the last batch, and waits until the sink has
    // taken every batch.
    Outcome Finish();

    std::size_t ElementCount() const { return element_count_; }
    // The raw reply for DecodeReply when Finish() said NotArray.
    ReplyBuffer TakeWhole();

  private:
    enum class Mode { Start, Array, AfterRoot, Whole, Invalid };

    void Scan();
    void CutAtGuess();
    void ScanExactly();
    std::size_t GuessElementComma(std::size_t lowest);
    void ParseBatch(std::size_t end, bool last);
    bool TryParseBatch(std::size_t end, bool last = false);
    Outcome FinishParsing();
    void FinishGuessed();
    void Fail();

    ElementSink sink_;
    std::size_t batch_bytes_;
    Mode mode_ = Mode::Start;
    std::string pending_;       // raw bytes from the start of the batch being built
    std::size_t scan_pos_ = 0;  // next byte of pending_ to scan
    std::size_t depth_ = 0;
    bool exact_ = false;             // scanning byte by byte instead of guessing the cuts
    std::size_t guessed_up_to_ = 0;  // pending_ bytes searched for a cut already
    bool in_string_ = false;
    std::size_t backslashes_ = 0;  // run of backslashes at the end of the scanned string part
    std::size_t cuts_ = 0;
    std::size_t element_count_ = 0;
    // A batch's text and the parser its elements live in; two of them when the
    // sink has a thread of its own, one being parsed while the sink reads the
    // other.
    struct Slot {
        std::string text;  // "[" + UTF-8 batch + "]" + padding
        simdjson::dom::parser parser;
        bool in_sink = false;  // the sink still reads its elements
    };
    struct SinkJob {
        Slot* slot;
        ElementBatch batch;
    };
    Slot& NextSlot();
    void HandOver(Slot& slot, ElementBatch batch);
    void WaitForSink();
    void RunSink();

    ReplyBuffer whole_;
    SinkThread sink_thread_;
    std::array<Slot, 2> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SinkJob> jobs_;
    std::exception_ptr sink_failure_;
    bool stopping_ = false;
    std::thread sink_runner_;
};

}  // namespace orvanenet
