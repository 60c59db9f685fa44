#include "console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <utility>

namespace userdb {
namespace {

struct YesNoAnswer {
    std::string_view text;
    bool yes;
};
constexpr std::array<YesNoAnswer, 5> kAnswers{{
    {"yes", true},
    {"ye", true},
    {"y", true},
    {"no", false},
    {"n", false},
}};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Turns echo off on a terminal for its lifetime; does nothing on other files.
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (isatty(fd) && tcgetattr(fd, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active_) {
            tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    bool active() const { return active_; }

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// While a secret is typed, Ctrl-C ends the read (and the prompt) instead of
// the process, so the terminal gets its echo back.
class InterruptibleRead {
  public:
    InterruptibleRead() {
        struct sigaction interrupt {};
        interrupt.sa_handler = [](int) {};
        sigemptyset(&interrupt.sa_mask);
        interrupt.sa_flags = 0;  // no restart: the pending read fails with EINTR
        active_ = sigaction(SIGINT, nullptr, &saved_) == 0 && saved_.sa_handler != SIG_IGN &&
                  sigaction(SIGINT, &interrupt, nullptr) == 0;
    }
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;
    ~InterruptibleRead() {
        if (active_) {
            sigaction(SIGINT, &saved_, nullptr);
        }
    }

  private:
    struct sigaction saved_ {};
    bool active_ = false;
};

// One line without its line feed; nullopt at end of input before any
// character, or when the read fails or is interrupted.
std::optional<std::string> ReadLineFromFd(int fd) {
    std::string line;
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return any ? std::optional<std::string>(line) : std::nullopt;
        }
        any = true;
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

}  // namespace

void PrintLine(std::ostream& out, std::initializer_list<std::string_view> pieces) {
    bool first = true;
    for (std::string_view piece : pieces) {
        if (!first) {
            out << ' ';
        }
        out << piece;
        first = false;
    }
    out << '\n';
}

std::optional<bool> AskYesNo(Console& console, std::string_view question) {
    for (;;) {
        console.out << question << " [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(console.in, answer)) {
            console.out << '\n';
            return std::nullopt;
        }
        std::transform(answer.begin(), answer.end(), answer.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (answer.empty()) {
            return false;
        }
        const auto* match = std::find_if(kAnswers.begin(), kAnswers.end(),
                                         [&](const YesNoAnswer& a) { return a.text == answer; });
        if (match != kAnswers.end()) {
            return match->yes;
        }
        console.out << "Please respond with 'yes' or 'no' (or 'y' or 'n').\n";
    }
}

std::optional<std::string> ReadSecretFromTerminal(std::string_view prompt) {
    const FileDescriptor tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() >= 0) {
        std::optional<std::string> secret;
        {
            // Echo goes off before the prompt shows, so nothing typed after
            // the prompt can appear.
            const InterruptibleRead interruptible;
            const EchoOff quiet(tty.get());
            WriteAll(tty.get(), prompt);
            secret = ReadLineFromFd(tty.get());
        }
        WriteAll(tty.get(), "\n");  // the user's Enter was not echoed
        return secret;
    }
    // No controlling terminal (scripts, services): the secret comes on
    // standard input, the prompt goes where it cannot mix with the output.
    const InterruptibleRead interruptible;
    const EchoOff quiet(STDIN_FILENO);
    std::cerr << prompt << std::flush;
    std::string secret;
    if (!std::getline(std::cin, secret)) {
        std::cerr << '\n';
        return std::nullopt;
    }
    if (quiet.active()) {
        std::cerr << '\n';
    }
    return secret;
}

}  // namespace userdb
