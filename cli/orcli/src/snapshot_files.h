// The files of a network snapshot: its private working directory, the files
// written into it and the ZIP archive made of them.
#pragma once

#include <orvanenet/session.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orcli {

// A fresh directory inside the system's temporary directory, accessible by
// its owner only, removed with its content on destruction.
class WorkDir {
  public:
    // The directory, or nullopt with `failed_path` naming what could not be made.
    static std::optional<WorkDir> Create(std::string& failed_path);

    WorkDir(WorkDir&& other) noexcept;
    WorkDir& operator=(WorkDir&& other) noexcept;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Creates or replaces the file with exactly `content`; false when it cannot
// be written completely.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view content);

// Writes the reply's document in the system's JSON form ("" for the empty
// result). An array is written element by element through a small buffer,
// so a reply of hundreds of MB is never held a second time as text.
bool WriteJsonMember(const std::filesystem::path& path, const orvanenet::Reply& reply);

// Called with each member's name before it is added.
using MemberCallback = std::function<void(const std::string& name)>;

// Writes a ZIP archive at `archive` holding every file of `directory` under
// its own name, deflated, in the order the directory lists them. The error
// text when the archive cannot be made.
std::optional<std::string> WriteArchive(const std::string& archive,
                                        const std::filesystem::path& directory,
                                        const MemberCallback& adding);

}  // namespace orcli
