// What a command leaves behind when SIGINT, SIGTERM or SIGHUP ends the
// program: removed first, then the signal ends the program as it would have.
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <orvane/unique_fd.h>

namespace orcli {

class CleanupOnSignal {
  public:
    // Holds the three signals back in the calling thread, and so in every
    // thread it starts afterwards, and watches for them on a thread of its own.
    CleanupOnSignal();
    CleanupOnSignal(const CleanupOnSignal&) = delete;
    CleanupOnSignal& operator=(const CleanupOnSignal&) = delete;
    // Stops watching; a signal that came meanwhile takes effect now.
    ~CleanupOnSignal();

    // A directory removed with its content.
    void RemoveDirectory(std::filesystem::path dir);
    // Temporary files beside `path` named `path` plus "." and six
    // characters, as an archive writer leaves them while it writes; what
    // stands at `path` itself stays (an older file, or the finished archive).
    void RemoveTemporariesBeside(std::filesystem::path path);

  private:
    void Watch();
    void CleanUp();

    std::mutex mutex_;
    std::vector<std::filesystem::path> directories_;  // guarded by mutex_
    std::vector<std::filesystem::path> files_;        // guarded by mutex_
    orvane::UniqueFd signals_;                        // signalfd
    orvane::UniqueFd stop_read_, stop_write_;         // a pipe that ends the watch
    bool active_ = false;
    std::thread watcher_;
};

}  // namespace orcli
