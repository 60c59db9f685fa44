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
    int spill = -1;  // owned by the deflater
};

// Compresses the members in pieces on worker threads while the snapshot goes
// on with its downloads: each piece is deflated on its own, primed with the
// end of the piece before it, and flushed to a byte boundary, so the pieces
// joined (and closed by a final empty block) form one deflate stream. The
// compressed data goes to an unlinked file beside the members rather than to
// memory. Buffers are reused, so memory stays bounded whatever the sizes.
class ChunkDeflater {
  public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

    // Without a spill file in `spill_directory` nothing is compressed here
    // (the archive then compresses the members itself).
    explicit ChunkDeflater(const std::filesystem::path& spill_directory);
    ~ChunkDeflater();
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    using Member = std::size_t;
    Member Open(const std::filesystem::path& file);
    // An empty buffer for the next piece, one of a fixed set; waits while
    // every one is being compressed.
    std::string TakeBuffer();
    // The member's next piece, in order; not empty.
    void Submit(Member member, std::string piece);
    // A buffer taken but not submitted.
    void Return(std::string buffer);
    // The member's file was dropped or rewritten: its pieces are forgotten.
    void Drop(Member member);
    // Waits for every piece; the members whose every piece was compressed.
    DeflatedMembers Finish();

  private:
    struct Piece {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::size_t size = 0;  // uncompressed
        std::uint32_t crc = 0;
        bool done = false;
        bool failed = false;
    };
    struct MemberState {
        std::string name;
        std::string tail;  // the end of the last piece, the next one's dictionary
        std::vector<Piece> pieces;
        bool dropped = false;
    };
    struct Job {
        Member member;
        std::size_t index;
        std::string text;
        std::string dictionary;
    };

    void Work();
    void Stop();

    int spill_ = -1;
    std::mutex mutex_;
    std::condition_variable work_ready_, buffer_free_;
    std::deque<Job> queue_;
    std::vector<std::string> free_buffers_;
    std::size_t buffers_made_ = 0;
    std::size_t buffer_limit_ = 0;
    std::uint64_t spill_end_ = 0;
    std::vector<MemberState> members_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A file opened for writing; every write checked.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool Write(std::string_view bytes);
    bool Close();

  private:
    int fd_;
};

// One file of the working directory, written in pieces of about a chunk;
// every piece also goes to the deflater.
class MemberOutput {
  public:
    MemberOutput(std::filesystem::path path, ChunkDeflater& deflater);
    MemberOutput(const MemberOutput&) = delete;
    MemberOutput& operator=(const MemberOutput&) = delete;
    ~MemberOutput();

    const std::filesystem::path& path() const { return path_; }
    // The text not yet written; append to it, then call Flush.
    std::string& Text() { return text_; }
    // Writes the text once it holds a chunk; false once a write failed.
    bool Flush() { return text_.size() < ChunkDeflater::kChunkSize ? ok_ : Pass(); }
    bool Append(std::string_view text);
    // Writes the rest and closes the file; false when any write failed.
    bool Close();
    // Removes the file; its pieces are forgotten.
    void Discard();

  private:
    bool Pass();

    std::filesystem::path path_;
    ChunkDeflater& deflater_;
    ChunkDeflater::Member member_;
    OutputFile file_;
    std::string text_;
    bool ok_ = true;
    bool open_ = true;
};

// Appends the reply's document in the system's JSON form ("" for the empty
// result), element by element, so a large reply is never held twice as text.
bool WriteJsonMember(MemberOutput& output, const orvanenet::Reply& reply);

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
