// The livetap program as a child process whose standard output a test reads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace livetap::testing {

// A child process whose standard output the test reads.
class Program {
  public:
    Program(const std::filesystem::path& binary, const std::filesystem::path& cwd,
            std::vector<std::string> args = {}) {
        int fds[2];
        // The close-on-exec flag removes both pipe ends from the started program, while the copy
        // that dup2 makes on standard output stays open. The reader therefore sees the end of the
        // output once that copy is gone.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            // The directory changes before the program is started, so a relative binary path would
            // be looked up from cwd. If either step fails, the child exits with 127, which Wait
            // returns.
            if (::chdir(cwd.c_str()) == 0) {
                std::vector<char*> argv{const_cast<char*>(binary.c_str())};
                for (std::string& arg : args) {
                    argv.push_back(arg.data());
                }
                argv.push_back(nullptr);
                ::execv(binary.c_str(), argv.data());
            }
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    // Wait resets pid_, so a child that has already been collected is not signalled again.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
    }
    // Reads until `text` has appeared `times` times or 10 seconds have passed.
    bool ReadUntil(std::string_view text, std::size_t times = 1) {
        // Counts over all output so far, so a match split across two reads, or one that arrived
        // before this call, is found.
        auto seen = [&] {
            std::size_t n = 0;
            for (auto at = output_.find(text); at != std::string::npos;
                 at = output_.find(text, at + text.size())) {
                ++n;
            }
            return n >= times;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen()) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return seen();
            }
        }
        return true;
    }
    // Call this before Wait: afterwards pid_ is -1, which kill takes as every process it may
    // signal.
    void Interrupt() { ::kill(pid_, SIGINT); }
    // Drains the output first, because a child blocked on a full pipe would never exit. Returns -1
    // if a signal ended the child.
    int Wait() {
        while (ReadSome(10000)) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

  private:
    // False at the end of the output.
    bool ReadSome(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        // A time-out counts as "more may come", so only the end of the output or a failed read
        // stops the caller's loop.
        if (::poll(&p, 1, timeout_ms) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace livetap::testing
