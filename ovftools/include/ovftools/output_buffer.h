// Output through large buffers, with number formatting that avoids printf.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

namespace ovftools {

class BackgroundWriter;

class OutputBuffer {
  public:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;

    // Writes a chunk; false when it could not be written whole.
    using Sink = std::function<bool(std::string_view)>;
    // Hands each full buffer to the sink on the calling thread.
    explicit OutputBuffer(Sink sink);
    // Hand full buffers to a writing thread of their own, so the next buffer
    // is filled while the last one is written; a few buffers at most wait.
    static OutputBuffer ToFd(int fd);
    static OutputBuffer ToStream(std::ostream& stream);

    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer();  // flushes

    void Append(std::string_view text) {
        if (text.size() > kCapacity - used_) {
            AppendSlow(text);
            return;
        }
        std::memcpy(data_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void Append(char c) {
        if (used_ == kCapacity) {
            HandOff();
        }
        data_[used_++] = c;
    }
    void AppendUnsigned(std::uint64_t value) { AppendNumber(value); }
    void AppendSigned(std::int64_t value) { AppendNumber(value); }

    // Room for at least `n` characters (n <= kCapacity) at the returned
    // place; Commit says how many were written there.
    char* Reserve(std::size_t n) {
        if (n > kCapacity - used_) {
            HandOff();
        }
        return data_.get() + used_;
    }
    void Commit(std::size_t n) { used_ += n; }

    // Writes everything buffered and waits until it is written; false once
    // any write failed.
    bool Flush();
    // Whether a write has failed so far (a writing thread may not have
    // reached the failing buffer yet: Flush tells for certain).
    bool failed() const;

  private:
    template <class Number>
    void AppendNumber(Number value) {
        char* at = Reserve(24);
        Commit(static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at));
    }
    void AppendSlow(std::string_view text);
    // Passes the full buffer on and starts an empty one.
    void HandOff();
    OutputBuffer(Sink sink, bool in_background);

    Sink sink_;
    std::unique_ptr<BackgroundWriter> writer_;  // none: the sink runs here
    std::unique_ptr<char[]> data_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace ovftools
