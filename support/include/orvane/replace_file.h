// Replacing a file whole: written under a temporary name in the same
// directory, synced, then renamed over the name. A reader never sees half a
// file, an interrupted write leaves the old file as it was, and a symbolic
// link standing at the name is replaced, never written through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <orvane/unique_fd.h>

namespace orvane {

enum class FileAccess {
    Shared,     // 0666 less the umask, as any new file
    OwnerOnly,  // 0600 from creation on: files holding passwords or digests
};

// A replacement being written. Until Commit() succeeds the name is untouched;
// a replacement that is dropped removes its temporary file.
class FileReplacement {
  public:
    // The replacement for `path`, or the reason it cannot be made.
    static std::variant<FileReplacement, std::string> Begin(const std::filesystem::path& path,
                                                            FileAccess access);
    FileReplacement(FileReplacement&& other) noexcept
        : path_(std::move(other.path_)),
          temporary_(std::exchange(other.temporary_, {})),
          fd_(std::move(other.fd_)) {}
    FileReplacement& operator=(FileReplacement&&) = delete;
    ~FileReplacement();

    int fd() const { return fd_.get(); }
    // False (errno set) when the bytes cannot all be written.
    bool Write(std::string_view bytes);
    // Syncs, closes and renames over the name; the reason on failure, when the
    // temporary file is removed and the name keeps what it held.
    std::optional<std::string> Commit();

  private:
    FileReplacement(std::filesystem::path path, std::filesystem::path temporary, UniqueFd fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::filesystem::path temporary_;  // empty once renamed or removed
    UniqueFd fd_;
};

// The whole file in one step; the reason on failure.
std::optional<std::string> ReplaceFile(const std::filesystem::path& path, std::string_view contents,
                                       FileAccess access = FileAccess::Shared);

}  // namespace orvane
