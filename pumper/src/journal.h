// The pump's record of which store holds which brick, kept in the spool directory so that a
// restart never feeds a store a brick it already holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace pumper {

// What became of a brick in one store.
enum class StoreMark { Loaded, Refused };

struct JournalEntry {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // modification time in nanoseconds of the file clock
    std::string digest;         // SHA-256 of the content
    std::size_t rows = 0;
    std::string unreadable;  // non-empty: why no store can take the brick
    std::map<std::string, StoreMark> stores;
};

class Journal {
  public:
    // The hidden file in the spool directory.
    static constexpr const char* kFileName = ".pumper-journal";

    explicit Journal(std::filesystem::path directory);

    // Reads the file; a missing file is an empty journal. The reason when it cannot be read.
    std::optional<std::string> Read();
    // Replaces the file in one step (a temporary file, synced and renamed over it), so a crash
    // leaves either the old or the new journal; an empty journal removes the file. The reason
    // on failure.
    std::optional<std::string> Write() const;

    // Brick name (file name within the spool directory) -> entry.
    std::map<std::string, JournalEntry> entries;

  private:
    std::filesystem::path directory_;
};

}  // namespace pumper
