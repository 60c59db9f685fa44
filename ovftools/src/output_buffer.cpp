#include "ovftools/output_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace ovftools {

OutputBuffer::OutputBuffer(Sink sink)
    : sink_(std::move(sink)), data_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}

OutputBuffer OutputBuffer::ToFd(int fd) {
    return OutputBuffer([fd](std::string_view chunk) {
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
    });
}

OutputBuffer OutputBuffer::ToStream(std::ostream& stream) {
    return OutputBuffer([&stream](std::string_view chunk) {
        stream.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return static_cast<bool>(stream.flush());
    });
}

OutputBuffer::~OutputBuffer() {
    Flush();
}

bool OutputBuffer::Flush() {
    if (used_ > 0) {
        // After a failed write the rest is dropped: the run has failed.
        if (!failed_ && !sink_({data_.get(), used_})) {
            failed_ = true;
        }
        used_ = 0;
    }
    return !failed_;
}

void OutputBuffer::AppendSlow(std::string_view text) {
    while (!text.empty()) {
        if (used_ == kCapacity) {
            Flush();
        }
        const std::size_t part = std::min(text.size(), kCapacity - used_);
        std::memcpy(data_.get() + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
    }
}

}  // namespace ovftools
