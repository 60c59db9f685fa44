#include <orvane/password_prompt.h>
#include <orvane/unique_fd.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace orvane {
namespace {

// Turns echo off on a terminal for its lifetime; does nothing on other files.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    bool active() const { return active_; }

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// While the password is typed, Ctrl-C ends the read instead of the process.
class InterruptibleRead {
  public:
    InterruptibleRead() {
        struct sigaction interrupt {};
        interrupt.sa_handler = [](int) {};
        sigemptyset(&interrupt.sa_mask);
        interrupt.sa_flags = 0;  // no restart: the pending read fails with EINTR
        active_ = ::sigaction(SIGINT, nullptr, &saved_) == 0 && saved_.sa_handler != SIG_IGN &&
                  ::sigaction(SIGINT, &interrupt, nullptr) == 0;
    }
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;
    ~InterruptibleRead() {
        if (active_) {
            ::sigaction(SIGINT, &saved_, nullptr);
        }
    }

  private:
    struct sigaction saved_ {};
    bool active_ = false;
};

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One line from the terminal without its line end, read byte by byte.
std::optional<std::string> ReadTerminalLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 || (n == 0 && line.empty())) {
            return std::nullopt;
        }
        if (n == 0 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

std::optional<std::string> WithoutCarriageReturn(std::optional<std::string> line) {
    if (line && !line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return line;
}

}  // namespace

std::optional<std::string> ReadPasswordWithoutEcho(std::string_view prompt) {
    const UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty) {
        std::optional<std::string> line;
        {
            const InterruptibleRead interruptible;
            // Echo goes off before the prompt shows, so nothing typed after it appears.
            const EchoOff quiet(tty.get());
            WriteAll(tty.get(), prompt);
            line = ReadTerminalLine(tty.get());
        }
        WriteAll(tty.get(), "\n");  // the user's Enter was not echoed
        return WithoutCarriageReturn(std::move(line));
    }
    // Standard input through std::cin: a program that reads its other answers
    // there too gets them in order.
    std::string line;
    bool read = false;
    {
        const InterruptibleRead interruptible;
        const EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        read = static_cast<bool>(std::getline(std::cin, line));
    }
    std::cerr << '\n' << std::flush;  // the prompt's line ends, whatever was typed
    return read ? WithoutCarriageReturn(std::move(line)) : std::nullopt;
}

}  // namespace orvane
