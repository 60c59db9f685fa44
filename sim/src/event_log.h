// The append-only event log tests read: one "<kind>\t<escaped bytes>\n" line per event.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::sim {

// Backslash, line feed, carriage return and tab as \\ \n \r \t; other bytes below 0x20
// or from 0x7f up as \xHH, so every event stays on one line.
std::string EscapeLogBytes(std::string_view bytes);

class EventLog {
  public:
    EventLog() = default;  // discards events
    explicit EventLog(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    void Write(std::string_view kind, std::string_view bytes);

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace orvane::sim
