#include <orcli/orcli.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace orcli {
namespace {

constexpr std::string_view kPrompt = "Orvane password:";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Turns echo off for its lifetime.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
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

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// While the password is typed, Ctrl-C ends the read instead of the process,
// so the terminal gets its echo back before the program ends.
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
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One line without its line end; nullopt when the read fails or is
// interrupted, or the input ends before any character.
std::optional<std::string> ReadLine(int fd) {
    std::string line;
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 || (n == 0 && !any)) {
            return std::nullopt;
        }
        if (n == 0 || c == '\n') {
            break;
        }
        any = true;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::optional<std::string> ReadPasswordFromTerminal() {
    const FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Without a terminal (a script or a pipe) the password comes on standard
    // input and the prompt goes where it cannot mix with the command's output.
    const int input = tty.get() >= 0 ? tty.get() : STDIN_FILENO;
    std::optional<std::string> password;
    {
        const InterruptibleRead interruptible;
        // Echo goes off before the prompt shows, so nothing typed after it appears.
        const EchoOff quiet(input);
        WriteAll(tty.get() >= 0 ? tty.get() : STDERR_FILENO, kPrompt);
        password = ReadLine(input);
    }
    WriteAll(tty.get() >= 0 ? tty.get() : STDERR_FILENO, "\n");
    return password;
}

}  // namespace orcli
