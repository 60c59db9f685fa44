/*
 * Closes descriptors on replacement or on request.
 */
#include <orvane/unique_fd.h>

#include <unistd.h>

namespace orvane {

void UniqueFd::Reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::Close() noexcept {
    // Given up before closing, so the destructor does not close it again, even after an error.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

}  // namespace orvane
