/*
 * Blocks the ending signals and turns them into reads on a watcher thread, so that cleanup runs as
 * ordinary code and not inside a signal handler. The constructor must run before other threads
 * start, since they inherit its mask. Paths registered under the mutex are removed by that watcher
 * when a signal arrives, after which the signal is raised again with its default action. Without a
 * signal, the destructor ends the watch through a pipe and nothing is removed.
 */
#include "signal_cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace orcli {
namespace fs = std::filesystem;
namespace {

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

CleanupOnSignal::CleanupOnSignal() {
    const sigset_t set = EndingSignals();
    // Signals that are ignored (nohup) stay ignored.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&watched, signal);
        }
    }
    std::array<int, 2> pipe_fds{};
    // Blocked before the signalfd exists: a signal left unblocked would take its own action
    // instead of staying pending until the watcher reads it.
    if (::pthread_sigmask(SIG_BLOCK, &watched, nullptr) != 0) {
        return;
    }
    signals_.Reset(::signalfd(-1, &watched, SFD_CLOEXEC));
    if (!signals_ || ::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    stop_read_.Reset(pipe_fds[0]);
    stop_write_.Reset(pipe_fds[1]);
    active_ = true;
    watcher_ = std::thread([this] { Watch(); });
}

CleanupOnSignal::~CleanupOnSignal() {
    if (!active_) {
        return;
    }
    const char stop = 0;
    (void)!::write(stop_write_.get(), &stop, 1);
    watcher_.join();
    const sigset_t set = EndingSignals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void CleanupOnSignal::RemoveDirectory(fs::path dir) {
    const std::lock_guard lock(mutex_);
    directories_.push_back(std::move(dir));
}

void CleanupOnSignal::RemoveTemporariesBeside(fs::path path) {
    const std::lock_guard lock(mutex_);
    files_.push_back(std::move(path));
}

void CleanupOnSignal::Watch() {
    std::array<pollfd, 2> fds{{{signals_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR
        }
        // The stop pipe is looked at first. If a signal is pending too, it is left unread and
        // takes effect when the destructor unblocks it.
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (::read(signals_.get(), &info, sizeof info) != sizeof info) {
            continue;
        }
        CleanUp();
        // The signal's own action ends the program, with the status a shell expects.
        const int signal = static_cast<int>(info.ssi_signo);
        ::signal(signal, SIG_DFL);
        // Unblocked in this thread only, as raise sends the signal to the calling thread. The exit
        // is a fallback with the shell's numbering: SIGINT is 2, so 130.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }
}

void CleanupOnSignal::CleanUp() {
    const std::lock_guard lock(mutex_);
    std::error_code ignored;
    for (const fs::path& dir : directories_) {
        // Renamed first: files that other threads are about to create there by
        // name cannot appear in it any more.
        fs::path gone = dir;
        gone += ".removed";
        fs::rename(dir, gone, ignored);
        // If the rename failed, the directory is removed under its old name.
        fs::remove_all(ignored ? dir : gone, ignored);
    }
    for (const fs::path& path : files_) {
        const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        const std::string prefix = path.filename().string() + ".";
        for (const auto& entry : fs::directory_iterator(parent, ignored)) {
            const std::string name = entry.path().filename().string();
            // For "out.zip" the prefix is "out.zip." with 8 characters, so only names of 14 can
            // match. lstat does not follow links, so a symbolic link is not a regular file here
            // and stays.
            struct stat st {};
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
                ::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == ::geteuid()) {
                fs::remove(entry.path(), ignored);
            }
        }
    }
}

}  // namespace orcli
