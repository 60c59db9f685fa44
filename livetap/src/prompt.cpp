/*
 * Reads one line from the controlling terminal with its echo flag cleared, then puts the settings
 * back; /dev/tty serves even when standard input is redirected.
 */
#include <livetap/prompt.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace livetap {

std::optional<std::string> PromptWithoutEcho(std::string_view prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Closes the terminal on every return below, and restores the settings only if they were
    // changed.
    struct Restore {
        int fd;
        termios saved;
        bool changed;
        ~Restore() {
            if (changed) {
                ::tcsetattr(fd, TCSAFLUSH, &saved);
            }
            ::close(fd);
        }
    } restore{fd, {}, false};
    if (::tcgetattr(fd, &restore.saved) == 0) {
        termios quiet = restore.saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        restore.changed = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') {
        line += c;
    }
    (void)!::write(fd, "\n", 1);
    // End of input after some text keeps that text; a bare Enter gives an empty string, not
    // std::nullopt.
    if (n != 1 && line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace livetap
