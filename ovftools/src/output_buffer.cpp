#include "ovftools/output_buffer.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ovftools {

// Writes full buffers through the sink on a thread of its own, in the order
// they were handed over, and gives emptied buffers back for refilling.
class BackgroundWriter {
  public:
    explicit BackgroundWriter(OutputBuffer::Sink& sink) : sink_(sink) {}
    ~BackgroundWriter() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `full` (its first `used` bytes) and returns an empty buffer,
    // waiting while every buffer is in the queue.
    std::unique_ptr<char[]> Exchange(std::unique_ptr<char[]> full, std::size_t used) {
        std::unique_lock lock(mutex_);
        queue_.push_back({std::move(full), used});
        changed_.notify_all();
        if (spare_.empty() && buffers_ < kBuffers) {
            ++buffers_;
            lock.unlock();
            return std::make_unique_for_overwrite<char[]>(OutputBuffer::kCapacity);
        }
        changed_.wait(lock, [this] { return !spare_.empty(); });
        std::unique_ptr<char[]> empty = std::move(spare_.back());
        spare_.pop_back();
        return empty;
    }

    // Waits until every queued buffer is written.
    void Drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

  private:
    // Besides the one being filled: queued or being written.
    static constexpr int kBuffers = 3;

    struct Full {
        std::unique_ptr<char[]> data;
        std::size_t used;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                return;
            }
            Full full = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            // After a failed write the rest is dropped: the run has failed.
            if (!failed() && !sink_({full.data.get(), full.used})) {
                failed_.store(true, std::memory_order_relaxed);
            }
            lock.lock();
            writing_ = false;
            spare_.push_back(std::move(full.data));
            changed_.notify_all();
        }
    }

    OutputBuffer::Sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Full> queue_;
    std::vector<std::unique_ptr<char[]>> spare_;
    int buffers_ = 0;  // made so far, besides the one being filled
    bool writing_ = false;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_{[this] { Run(); }};  // last: starts once everything above exists
};

OutputBuffer::OutputBuffer(Sink sink) : OutputBuffer(std::move(sink), false) {}

OutputBuffer::OutputBuffer(Sink sink, bool in_background)
    : sink_(std::move(sink)),
      writer_(in_background ? std::make_unique<BackgroundWriter>(sink_) : nullptr),
      data_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}

OutputBuffer OutputBuffer::ToFd(int fd) {
    return OutputBuffer(
        [fd](std::string_view chunk) {
            while (!chunk.empty()) {
                const ssize_t written = ::write(fd, chunk.data(), chunk.size());
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return false;
                }
                chunk.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        },
        true);
}

OutputBuffer OutputBuffer::ToStream(std::ostream& stream) {
    return OutputBuffer(
        [&stream](std::string_view chunk) {
            stream.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            return static_cast<bool>(stream.flush());
        },
        true);
}

OutputBuffer::~OutputBuffer() {
    Flush();
}

bool OutputBuffer::failed() const {
    return failed_ || (writer_ && writer_->failed());
}

void OutputBuffer::HandOff() {
    if (used_ == 0) {
        return;
    }
    if (writer_) {
        data_ = writer_->Exchange(std::move(data_), used_);
    } else if (!failed_ && !sink_({data_.get(), used_})) {
        // After a failed write the rest is dropped: the run has failed.
        failed_ = true;
    }
    used_ = 0;
}

bool OutputBuffer::Flush() {
    HandOff();
    if (writer_) {
        writer_->Drain();
    }
    return !failed();
}

void OutputBuffer::AppendSlow(std::string_view text) {
    while (!text.empty()) {
        if (used_ == kCapacity) {
            HandOff();
        }
        const std::size_t part = std::min(text.size(), kCapacity - used_);
        std::memcpy(data_.get() + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
    }
}

}  // namespace ovftools
