// The files of a network snapshot: its private working directory, the files
// written into it and the ZIP archive made of them.
#pragma once

#include <orvanenet/session.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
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

// Where the compressed pieces of a member lie in the spill file.
struct DeflatedMember {
    struct Extent {
        std::uint64_t offset;
        std::size_t length;
    };
    std::vector<Extent> extents;  // raw deflate, each ending on a byte boundary
    std::uint64_t size = 0;       // uncompressed
    std::uint32_t crc = 0;
};

// The compressed members of a snapshot, by file name, and the file that
// holds their data.
struct DeflatedMembers {
    std::map<std::string, DeflatedMember> members;
    int spill = -1;  // owned by the workers
};

// The worker threads that write and compress the members while the snapshot
// goes on with its downloads. A member is written in pieces: each piece goes
// to its file at its place and is deflated on its own, primed with the end of
// the piece before it and flushed to a byte boundary, so the pieces joined
// (and closed by a final empty block) form one deflate stream. The compressed
// data goes to an unlinked spill file beside the members rather than to
// memory. Buffers come from a fixed set and are reused, so memory stays
// bounded whatever the sizes.
class MemberWorkers {
  public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    // Without a spill file in `spill_directory` the pieces are only written
    // (the archive then compresses the members itself).
    explicit MemberWorkers(const std::filesystem::path& spill_directory);
    ~MemberWorkers();
    MemberWorkers(const MemberWorkers&) = delete;
    MemberWorkers& operator=(const MemberWorkers&) = delete;

    // Threads that run tasks together: the workers and the caller.
    std::size_t TeamSize() const { return workers_.size() + 1; }
    // Runs every task once, on the workers and the calling thread, ahead of
    // the pieces waiting; returns when all are done.
    void RunTogether(std::span<const std::function<void()>> tasks);

    // An empty buffer, one of a fixed set; waits while every one is in use.
    std::string TakeBuffer();
    // A buffer taken but not handed over as a piece.
    void Return(std::string buffer);

    // Waits for every piece; the members whose every piece was compressed.
    DeflatedMembers Finish();

  private:
    friend class MemberOutput;
    using Member = std::size_t;

    struct Piece {
        std::uint64_t offset = 0;  // in the spill file
        std::size_t length = 0;
        std::size_t size = 0;  // uncompressed
        std::uint32_t crc = 0;
        bool deflated = false;
    };
    struct MemberState {
        std::string name;
        int fd = -1;
        std::uint64_t written = 0;  // the file's length once its pieces are written
        std::string tail;           // the end of the last piece, the next one's dictionary
        std::vector<Piece> pieces;
        std::size_t pending = 0;
        bool write_failed = false;
        bool dropped = false;
    };
    struct Job {
        Member member;
        std::size_t index;
        std::uint64_t file_offset;
        std::string text;
        std::string dictionary;
    };
    struct Team;

    Member Open(std::string name, int fd);
    // The member's next piece (not empty), in order.
    void Submit(Member member, std::string piece);
    // Waits for the member's pieces; false when one could not be written.
    bool Wait(Member member);
    // The member's file was dropped: its pieces are forgotten.
    void Drop(Member member);

    void Work();
    class Deflater;
    // Compresses a piece, then hands it to the writer.
    void WritePiece(Deflater* deflater, std::vector<char>& output, Job& job);
    // Writes a piece to its file.
    void StorePiece(Job& job);
    void WriteFiles();
    // Helps a team waiting, if any; `lock` is held on entry and on return.
    bool HelpWaitingTeam(std::unique_lock<std::mutex>& lock);
    static void Help(Team& team);
    void Stop();

    int spill_ = -1;
    std::mutex mutex_;
    std::condition_variable work_ready_, write_ready_, buffer_free_, member_done_, team_done_;
    std::deque<Team*> teams_;
    std::atomic<std::size_t> teams_waiting_{0};  // teams_.size(), read without the lock
    std::deque<Job> queue_;                      // to compress
    std::deque<Job> writes_;                     // to write to the files
    std::vector<std::string> free_buffers_;
    std::size_t buffers_made_ = 0;
    std::size_t buffer_limit_ = 0;
    std::uint64_t spill_end_ = 0;
    std::deque<MemberState> members_;
    bool stopping_ = false;
    bool writes_stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread writer_;
};

// One file of the working directory, written in pieces by the workers.
class MemberOutput {
  public:
    MemberOutput(std::filesystem::path path, MemberWorkers& workers);
    MemberOutput(const MemberOutput&) = delete;
    MemberOutput& operator=(const MemberOutput&) = delete;
    ~MemberOutput();

    const std::filesystem::path& path() const { return path_; }
    // The text not yet handed over; append to it, then call Flush.
    std::string& Text() { return text_; }
    // Hands the text over once it holds a chunk.
    void Flush() {
        if (text_.size() >= MemberWorkers::kChunkSize) {
            Pass();
        }
    }
    void Append(std::string_view text);
    // Writes the rest and closes the file; false when any write failed.
    bool Close();
    // Removes the file; its pieces are forgotten.
    void Discard();

  private:
    void Pass();
    void Abandon();

    std::filesystem::path path_;
    MemberWorkers& workers_;
    int fd_;
    MemberWorkers::Member member_;
    std::string text_;
    bool open_ = true;
};

// Appends the reply's document in the system's JSON form ("" for the empty
// result), element by element, so a large reply is never held twice as text.
// Close() tells whether it was written.
void WriteJsonMember(MemberOutput& output, const orvanenet::Reply& reply);

// Appends one element of a root array as the writer joins them.
void AppendArrayElement(std::string& text, simdjson::dom::element element, bool first);

// Called with each member's name before it is added.
using MemberCallback = std::function<void(const std::string& name)>;

// Writes a ZIP archive at `archive` holding every file of `directory` under
// its own name, deflated, in the order the directory lists them; files found
// in `deflated` are copied from there as they are. The error text when the archive
// cannot be made.
std::optional<std::string> WriteArchive(const std::string& archive,
                                        const std::filesystem::path& directory,
                                        const DeflatedMembers& deflated,
                                        const MemberCallback& adding);

}  // namespace orcli
