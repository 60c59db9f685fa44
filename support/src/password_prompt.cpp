#include <orvane/password_prompt.h>
#include <orvane/unique_fd.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// Set by the SIGINT handler while a password is read; a signal handler can
// only report through such a flag.
volatile std::sig_atomic_t interrupted = 0;

// While the password is typed, Ctrl-C ends the read instead of the process.
// SIGINT stays blocked on this thread outside the wait for input, so a Ctrl-C
// typed the moment the prompt appears, before the wait starts, is not lost:
// the wait unblocks it atomically (ppoll) and sees the flag.
class InterruptibleRead {
  public:
    // `waits`: the caller reads only after WaitForInput; otherwise SIGINT is
    // left unblocked and interrupts the read itself (EINTR).
    explicit InterruptibleRead(bool waits) {
        interrupted = 0;
        struct sigaction interrupt {};
        interrupt.sa_handler = [](int) { interrupted = 1; };
        sigemptyset(&interrupt.sa_mask);
        interrupt.sa_flags = 0;
        active_ = ::sigaction(SIGINT, nullptr, &saved_) == 0 && saved_.sa_handler != SIG_IGN &&
                  ::sigaction(SIGINT, &interrupt, nullptr) == 0;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        masked_ = waits && active_ && ::pthread_sigmask(SIG_BLOCK, &block, &saved_mask_) == 0;
        if (masked_) {
            waiting_mask_ = saved_mask_;
            sigdelset(&waiting_mask_, SIGINT);
        }
    }
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;
    ~InterruptibleRead() {
        // A Ctrl-C still pending reaches the quiet handler before the old one returns.
        if (masked_) {
            ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        }
        if (active_) {
            ::sigaction(SIGINT, &saved_, nullptr);
        }
    }

    // Waits until `fd` has input; false once Ctrl-C was typed. Another thread
    // may take the signal, so the wait also looks at the flag every 100 ms.
    bool WaitForInput(int fd) const {
        pollfd ready{fd, POLLIN, 0};
        const timespec tick{0, 100'000'000};
        for (;;) {
            if (interrupted) {
                return false;
            }
            const int n = ::ppoll(&ready, 1, &tick, masked_ ? &waiting_mask_ : nullptr);
            if (n > 0) {
                return !interrupted;
            }
            if (n < 0 && errno != EINTR) {
                return true;  // let the read report the failure
            }
        }
    }

  private:
    struct sigaction saved_ {};
    sigset_t saved_mask_{};
    sigset_t waiting_mask_{};
    bool active_ = false;
    bool masked_ = false;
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
std::optional<std::string> ReadTerminalLine(int fd, const InterruptibleRead& interruptible) {
    std::string line;
    char c = 0;
    for (;;) {
        if (!interruptible.WaitForInput(fd)) {
            return std::nullopt;
        }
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
            const InterruptibleRead interruptible(true);
            // Echo goes off before the prompt shows, so nothing typed after it appears.
            const EchoOff quiet(tty.get());
            WriteAll(tty.get(), prompt);
            line = ReadTerminalLine(tty.get(), interruptible);
        }
        WriteAll(tty.get(), "\n");  // the user's Enter was not echoed
        return WithoutCarriageReturn(std::move(line));
    }
    // Standard input through std::cin: a program that reads its other answers
    // there too gets them in order.
    std::string line;
    bool read = false;
    {
        const InterruptibleRead interruptible(false);
        const EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        read = static_cast<bool>(std::getline(std::cin, line));
    }
    std::cerr << '\n' << std::flush;  // the prompt's line ends, whatever was typed
    return read ? WithoutCarriageReturn(std::move(line)) : std::nullopt;
}

}  // namespace orvane
