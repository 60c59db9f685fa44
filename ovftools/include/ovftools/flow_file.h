// Opening and reading flow data files, the same way in every tool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <orvane/unique_fd.h>

#include "ovftools/flow_record.h"

namespace ovftools {

using UniqueFd = orvane::UniqueFd;

// The exit status a failed step ends its program with.
struct ExitStatus {
    int value;
};

// A step's result, or the exit status of its failure (its message is
// already written).
template <class T>
class OrExit {
  public:
    OrExit(T value) : value_(std::move(value)) {}
    OrExit(ExitStatus status) : status_(status.value) {}
    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    T* operator->() { return &*value_; }
    int status() const { return status_; }

  private:
    std::optional<T> value_;
    int status_ = 0;
};

// The tools word some of the opening messages differently.
enum class Tool { Json, Csv, Timespan };

struct InputFile {
    UniqueFd fd;
    std::int64_t size = -1;  // -1 when the file cannot be measured (a pipe)
};

// Step 1-2: open the input for reading and measure it.
// "Can't open %s for reading", status 1.
OrExit<InputFile> OpenInput(std::string_view path, std::ostream& err);

// Steps 3-5: the header's signature and record format code, reporting on
// `err`; a bad signature or an unknown code ends with status 255.
OrExit<RecordFormat> ReadHeader(InputFile& input, Tool tool, std::ostream& err);

// Step 6: the tool's record-type line.
void WriteRecordType(Tool tool, RecordFormat format, std::ostream& err);

// Step 7: the record count from the file size alone; a size that is not a
// whole number of records ends with status 1.
OrExit<std::uint64_t> CountRecords(const InputFile& input, RecordFormat format, std::ostream& err);

// Creates or truncates a file for writing; an empty UniqueFd on failure.
// A path that names the input file itself is refused before anything is
// truncated: the flow data would be lost.
UniqueFd CreateOutputFile(std::string_view path, const InputFile& input);

// The whole opening procedure for tools that run it without steps of their own.
struct OpenedFile {
    InputFile input;
    RecordFormat format;
    std::uint64_t count;
};
OrExit<OpenedFile> OpenFlowFile(std::string_view path, Tool tool, std::ostream& err);

// Reads `count` records in file order, in blocks of about 1 MiB of whole
// records. Copying blocks out of the page cache costs more than converting
// them, so with cores to spare a file of a few blocks or more is read by two
// threads of its own, each reading the next block not yet claimed into a ring
// of four; otherwise the caller's thread reads. The kernel is asked to read
// ahead of the reads, so the disk works while the caller converts. A record
// the file no longer holds (it shrank after it was measured) comes back with
// its missing bytes zero and `whole` false, and so does every record after it.
class RecordReader {
  public:
    RecordReader(int fd, std::size_t record_size, std::uint64_t count);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    struct Record {
        std::span<const unsigned char> bytes;
        bool whole;
    };
    std::optional<Record> Next();

    // The record Next() returns next when its block is already in hand (to
    // prefetch it while the current one is converted); null otherwise.
    const unsigned char* Upcoming() const;

  private:
    struct Block {
        // Not cleared first: the reads fill what is used, and the pages are
        // first touched by the thread that reads into them.
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t filled = 0;
        std::uint64_t index = 0;  // which block of the file it holds, once `ready`
        bool ready = false;
        bool cut = false;  // the file ended within it
    };
    void Refill();
    void TakeBlock();
    void ReadBlocks();
    // The range the kernel should be asked to read next, once the reads are
    // at `from`; asking happens outside the lock.
    std::optional<std::pair<std::int64_t, std::int64_t>> NextReadAhead(std::int64_t from);
    void ReadAhead(std::optional<std::pair<std::int64_t, std::int64_t>> range) const;

    int fd_;
    std::size_t record_size_;
    std::uint64_t records_left_;
    std::uint64_t bytes_left_;   // not yet read, when the caller's thread reads
    std::int64_t position_;      // file offset of the next read; -1 unknown
    std::int64_t ahead_to_;      // the kernel was asked for the bytes up to here
    std::int64_t start_;         // file offset of the first record
    std::uint64_t bytes_total_;  // of the `count` records
    std::size_t block_size_;
    std::uint64_t block_count_;
    // The block the caller reads records from, and where in it.
    Block* current_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    Block own_;  // the caller's block when it reads itself

    // Reading threads: block `i` goes to ring_[i % size]; the caller's
    // thread uses the ring, claimed_, taken_ and released_ under mutex_.
    std::vector<Block> ring_;
    std::mutex mutex_;
    std::condition_variable block_ready_;
    std::condition_variable slot_free_;
    std::uint64_t claimed_ = 0;   // blocks a thread took on
    std::uint64_t taken_ = 0;     // blocks the caller took
    std::uint64_t released_ = 0;  // blocks the caller is done with
    bool stopping_ = false;
    std::vector<std::thread> readers_;
};

}  // namespace ovftools
