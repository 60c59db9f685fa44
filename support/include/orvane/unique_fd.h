// Ownership of a POSIX file descriptor.
#pragma once

#include <utility>

namespace orvane {

// Closes the descriptor it holds when it goes; -1 holds nothing.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what it holds and takes `fd`.
    void Reset(int fd = -1) noexcept;
    // Closes now; false (errno set) when close reports an error, which for a
    // written file can be the first sign of lost data.
    bool Close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace orvane
