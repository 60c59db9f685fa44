// The files of a network snapshot: its private working directory, the files
// written into it and the ZIP archive made of them.
#pragma once

#include <orvanenet/session.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A file's content compressed with raw deflate, ready to be stored as a
// ZIP member as it is.
struct DeflatedFile {
    std::string data;
    std::uint64_t size = 0;  // uncompressed
    std::uint32_t crc = 0;
};

// Compresses files on background threads while the snapshot goes on with its
// downloads; the archive then copies the compressed data instead of
// compressing every member at the end.
class BackgroundDeflater {
  public:
    BackgroundDeflater();
    ~BackgroundDeflater();  // waits for the files in hand
    BackgroundDeflater(const BackgroundDeflater&) = delete;
    BackgroundDeflater& operator=(const BackgroundDeflater&) = delete;

    // The file must not change any more.
    void Add(const std::filesystem::path& file);
    // Waits for every file added; by file name. A file that could not be
    // read is missing (the archive then compresses it itself).
    std::map<std::string, DeflatedFile> Finish();

  private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::filesystem::path> queue_;
    std::map<std::string, DeflatedFile> done_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Called with each member's name before it is added.
using MemberCallback = std::function<void(const std::string& name)>;

// Writes a ZIP archive at `archive` holding every file of `directory` under
// its own name, deflated, in the order the directory lists them; files found
// in `deflated` are stored from there. The error text when the archive
// cannot be made.
std::optional<std::string> WriteArchive(const std::string& archive,
                                        const std::filesystem::path& directory,
                                        std::map<std::string, DeflatedFile>& deflated,
                                        const MemberCallback& adding);

}  // namespace orcli
