/*
 * Opens a flow data file, checks its header and size, and hands out its records one by one.
 * OpenFlowFile chains the checks in a fixed order: the header read leaves the descriptor at the
 * first record, and RecordReader starts from that position. The reader works in one of two ways,
 * chosen once in its constructor: a single buffer refilled on the caller's thread, or a ring of
 * blocks that reading threads fill while the caller consumes them in file order. Counters for
 * claimed, taken and released blocks, guarded by one mutex, decide which slot may be refilled.
 * Both ways deliver the same records, also when the file ends early.
 */
#include "ovftools/flow_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace ovftools {

// Gives an empty descriptor when the path leads to the input file itself, found by device and
// inode, so that another spelling of the path or a link is noticed too. The test has to come
// before the open, because O_TRUNC would empty the input before its records are read. A path that
// does not exist yet fails the stat and goes on to be created.
UniqueFd CreateOutputFile(std::string_view path, const InputFile& input) {
    const std::string name(path);
    struct stat in {};
    struct stat out {};
    if (::fstat(input.fd.get(), &in) == 0 && ::stat(name.c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        return UniqueFd();
    }
    return UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

namespace {

// Calls `read_some(done)` until `size` bytes are in, retrying short reads;
// stops at the end of the file or at an error. The bytes read so far.
template <typename ReadSome>
std::size_t ReadUntilFull(std::size_t size, ReadSome read_some) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read_some(done);
        // A signal that interrupts the call before any byte arrives is no end of file, so the same
        // position is asked for again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t ReadFully(int fd, unsigned char* into, std::size_t size) {
    return ReadUntilFull(size,
                         [&](std::size_t done) { return ::read(fd, into + done, size - done); });
}

}  // namespace

// An exit status of 1 comes back for a path that cannot be opened and for a directory. An input
// that cannot seek is still opened, but its size stays -1, which CountRecords later refuses.
OrExit<InputFile> OpenInput(std::string_view path, std::ostream& err) {
    const std::string name(path);
    InputFile input{UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC)), -1};
    // A directory opens but cannot be read: it is no data file, not a bad one.
    struct stat st {};
    if (input.fd && ::fstat(input.fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        input.fd = UniqueFd();
    }
    if (!input.fd) {
        err << "Can't open " << path << " for reading\n";
        return ExitStatus{1};
    }
    // Seeking to the end measures the size; the seek back must succeed as well, or the header
    // would be read from the wrong place.
    const off_t end = ::lseek(input.fd.get(), 0, SEEK_END);
    if (end >= 0 && ::lseek(input.fd.get(), 0, SEEK_SET) == 0) {
        input.size = end;
        ::posix_fadvise(input.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return input;
}

// Reads from the current position and leaves the descriptor just behind the header, where the
// records begin. Both failures close the input by replacing its descriptor and give status 255.
OrExit<RecordFormat> ReadHeader(InputFile& input, Tool tool, std::ostream& err) {
    // A short file leaves the bytes it lacks zero.
    std::array<unsigned char, kHeaderSize> header{};
    const std::size_t got = ReadFully(input.fd.get(), header.data(), header.size());
    const unsigned version = header[3];
    if (got < header.size() || header[0] != kSignature0 || header[1] != kSignature1) {
        err << "Not a Orvane datafile. Sorry !\n"
            << "Orvane file format Version " << version << '\n'
            << "Signature: " << static_cast<char>(header[0]) << static_cast<char>(header[1]) << '\n'
            << "Record format: " << unsigned{header[2]} << '\n';
        input.fd = UniqueFd();
        return ExitStatus{255};
    }
    // The message for an unknown format is split around the version line, so the format is tested
    // twice to keep that order of output.
    const std::optional<RecordFormat> format = FormatFromCode(header[2]);
    if (format) {
        err << "Header correct\n";
    } else {
        err << "Wrong storage format\n";
        input.fd = UniqueFd();
    }
    err << "Orvane file format Version " << version << '\n';
    if (!format) {
        if (tool == Tool::Timespan) {
            err << "Unknown record type: " << unsigned{header[2]} << " , aborting\n";
        }
        return ExitStatus{255};
    }
    return *format;
}

void WriteRecordType(Tool tool, RecordFormat format, std::ostream& err) {
    const FormatInfo& info = Info(format);
    err << (tool == Tool::Json ? "recort type: " : "record type: ") << info.name << " ("
        << info.record_size << ") bytes" << (tool == Tool::Csv ? " record size\n" : "\n");
}

// The division drops a remainder, and multiplying back reveals it. With records of 216 bytes, 500
// bytes after the header give a count of 2, but 2 * 216 is 432, so the file is refused. A header
// with nothing after it is a valid file of 0 records.
OrExit<std::uint64_t> CountRecords(const InputFile& input, RecordFormat format, std::ostream& err) {
    const auto record_size = static_cast<std::int64_t>(RecordSize(format));
    const std::int64_t count = (input.size - static_cast<std::int64_t>(kHeaderSize)) / record_size;
    if (count < 0 || input.size != static_cast<std::int64_t>(kHeaderSize) + count * record_size) {
        err << "Error, filesize does not match exact number of records\n";
        return ExitStatus{1};
    }
    return static_cast<std::uint64_t>(count);
}

// Stops at the first step that fails and passes its status on; the steps have already written
// their messages to err. On success the descriptor moves into the result, still placed at the
// first record.
OrExit<OpenedFile> OpenFlowFile(std::string_view path, Tool tool, std::ostream& err) {
    OrExit<InputFile> input = OpenInput(path, err);
    if (!input) {
        return ExitStatus{input.status()};
    }
    OrExit<RecordFormat> format = ReadHeader(*input, tool, err);
    if (!format) {
        return ExitStatus{format.status()};
    }
    WriteRecordType(tool, *format, err);
    OrExit<std::uint64_t> count = CountRecords(*input, *format, err);
    if (!count) {
        return ExitStatus{count.status()};
    }
    return OpenedFile{std::move(*input), *format, *count};
}

namespace {
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// How far ahead of the reads the kernel is asked to read.
constexpr std::int64_t kReadAhead = std::int64_t{8} << 20;

// Two threads read while the caller converts: copying the records out of
// the page cache is most of a conversion's work, and one thread alone copies
// them more slowly than the caller converts them. Only with cores to spare.
unsigned ReadingThreads() {
    // The affinity mask counts the processors this process may use, which can be fewer than the
    // machine has. If the call fails, one is assumed and no reading thread is started.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return usable >= 4 ? 2 : 0;
}
// Fewer blocks than this are read on the caller's thread.
constexpr std::uint64_t kBlocksForThreads = 4;
// As ReadFully, at `offset`.
std::size_t ReadFullyAt(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
    // pread takes its own offset and leaves the descriptor's position alone, so several threads
    // can read through the same descriptor at once.
    return ReadUntilFull(size, [&](std::size_t done) {
        return ::pread(fd, into + done, size - done,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}
}  // namespace

// The descriptor must stand at the first record. A block holds whole records: at 216 bytes each,
// 4854 fit in kBlockSize, which makes blocks of 1048464 bytes. With fewer records in the file the
// block shrinks to fit them, and a count of 0 still gives room for one record.
RecordReader::RecordReader(int fd, std::size_t record_size, std::uint64_t count)
    : fd_(fd),
      record_size_(record_size),
      records_left_(count),
      bytes_left_(count * record_size),
      position_(::lseek(fd, 0, SEEK_CUR)),
      ahead_to_(position_),
      start_(position_),
      bytes_total_(bytes_left_),
      block_size_(
          std::clamp<std::uint64_t>(count, 1, std::max<std::size_t>(1, kBlockSize / record_size)) *
          record_size),
      block_count_((bytes_total_ + block_size_ - 1) / block_size_) {
    const unsigned readers = block_count_ < kBlocksForThreads ? 0 : ReadingThreads();
    // Without a known position the threads could not compute offsets for pread, so such a
    // descriptor is read in sequence here.
    if (position_ < 0 || readers == 0) {
        own_.bytes = std::make_unique_for_overwrite<unsigned char[]>(block_size_);
        current_ = &own_;
        return;
    }
    // Beyond one block per thread there is room for the block the caller is working on and for one
    // that waits ready. All storage is allocated before the first thread starts, because
    // ReadBlocks uses the ring at once.
    ring_.resize(readers + 2);
    for (Block& block : ring_) {
        block.bytes = std::make_unique_for_overwrite<unsigned char[]>(block_size_);
    }
    for (unsigned i = 0; i < readers; ++i) {
        try {
            readers_.emplace_back([this] { ReadBlocks(); });
        } catch (const std::system_error&) {
            break;  // fewer threads read; with none, the caller's thread does
        }
    }
    if (readers_.empty()) {
        ring_.clear();
        own_.bytes = std::make_unique_for_overwrite<unsigned char[]>(block_size_);
        current_ = &own_;
    }
}

// The threads use this object's members, so they must have ended before those are destroyed.
RecordReader::~RecordReader() {
    {
        // Setting the flag under the mutex keeps a thread from testing it, missing the change and
        // then sleeping through the notification.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    slot_free_.notify_all();
    for (std::thread& reader : readers_) {
        reader.join();
    }
}

// Moves the read-ahead window and returns the part not asked for yet. Starting at 0 it gives 0 to
// 8 MiB; at 3 MiB, 5 MiB are still ahead and nothing is due; at 4 MiB it gives 8 to 12 MiB. It
// changes ahead_to_, so reading threads call it with the mutex held.
std::optional<std::pair<std::int64_t, std::int64_t>> RecordReader::NextReadAhead(
    std::int64_t from_position) {
    // Asked again once half the window is read.
    if (from_position < 0 || ahead_to_ - from_position > kReadAhead / 2) {
        return std::nullopt;
    }
    const std::int64_t end = start_ + static_cast<std::int64_t>(bytes_total_);
    const std::int64_t from = std::max(ahead_to_, from_position);
    const std::int64_t to = std::min(end, from_position + kReadAhead);
    if (to <= from) {
        return std::nullopt;
    }
    ahead_to_ = to;
    return std::pair{from, to};
}

void RecordReader::ReadAhead(std::optional<std::pair<std::int64_t, std::int64_t>> range) const {
    // The kernel starts the reads and returns without waiting for them.
    if (range) {
        ::posix_fadvise(fd_, range->first, range->second - range->first, POSIX_FADV_WILLNEED);
    }
}

// Body of a reading thread: claim the next block number under the lock, read that block without
// it, then publish the result under the lock. Claims go up by one, so no two threads read the same
// block.
void RecordReader::ReadBlocks() {
    for (;;) {
        std::uint64_t index = 0;
        std::optional<std::pair<std::int64_t, std::int64_t>> ahead;
        {
            std::unique_lock lock(mutex_);
            // A slot is free once the caller has released the block that used it. In a ring of 4
            // with blocks 0 to 3 claimed, block 4 must wait for the release of block 0, since both
            // use slot 0.
            slot_free_.wait(lock, [&] {
                return stopping_ || claimed_ == block_count_ || claimed_ - released_ < ring_.size();
            });
            if (stopping_ || claimed_ == block_count_) {
                return;
            }
            index = claimed_++;
            ahead = NextReadAhead(start_ + static_cast<std::int64_t>(index * block_size_));
        }
        ReadAhead(ahead);
        // The caller is done with this slot: no lock is held while it is refilled.
        Block& block = ring_[index % ring_.size()];
        const std::uint64_t offset = index * block_size_;
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, bytes_total_ - offset));
        const std::size_t got =
            ReadFullyAt(fd_, block.bytes.get(), wanted, start_ + static_cast<std::int64_t>(offset));
        {
            // The caller looks at these fields under the same mutex, so once it sees ready it also
            // sees the bytes read before.
            const std::lock_guard lock(mutex_);
            block.filled = got;
            block.cut = got < wanted;
            block.index = index;
            block.ready = true;
        }
        block_ready_.notify_one();
    }
}

// Gives the previous block back and waits for the next one in file order. Record pointers into the
// previous block end here, because a thread may refill it at once.
void RecordReader::TakeBlock() {
    std::unique_lock lock(mutex_);
    if (taken_ > 0) {
        ring_[(taken_ - 1) % ring_.size()].ready = false;
        ++released_;
        slot_free_.notify_one();
    }
    Block& block = ring_[taken_ % ring_.size()];
    // Threads can finish out of order, so a ready block is not enough: it must be the one with the
    // number due next.
    block_ready_.wait(lock, [&] { return block.ready && block.index == taken_; });
    ++taken_;
    current_ = &block;
    begin_ = 0;
    end_ = block.filled;
    // After a cut block nothing more is taken, whatever later reads found:
    // read in order, the file would have ended there.
    at_end_ = block.cut;
}

// No bytes are carried over between ring blocks, as those hold whole records; the single buffer
// has to move its remainder to the front first.
void RecordReader::Refill() {
    if (!ring_.empty()) {
        TakeBlock();
        return;
    }
    ReadAhead(NextReadAhead(position_));
    // Keep the start of a record that the last block cut off.
    const std::size_t kept = end_ - begin_;
    std::memmove(own_.bytes.get(), own_.bytes.get() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    // bytes_left_ covers the counted records and no more, so data added to the file after counting
    // is not read.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_size_ - kept, bytes_left_));
    const std::size_t got = ReadFully(fd_, own_.bytes.get() + kept, wanted);
    end_ += got;
    bytes_left_ -= got;
    if (position_ >= 0) {
        position_ += static_cast<std::int64_t>(got);
    }
    at_end_ = got < wanted;
}

// Looks at the next record without taking it and without reading. Null means that it is not
// complete in the current block, which also holds before the first block is read.
const unsigned char* RecordReader::Upcoming() const {
    if (records_left_ == 0 || end_ - begin_ < record_size_) {
        return nullptr;
    }
    return current_->bytes.get() + begin_;
}

// Gives exactly as many records as were counted, even if the file has become shorter. The bytes
// lie in the reader's own block and are valid until the next call. If 5 records were counted and
// 2.5 are there, the third is half data and half zeros, the last two are all zeros, and these
// three have whole set to false.
std::optional<RecordReader::Record> RecordReader::Next() {
    if (records_left_ == 0) {
        return std::nullopt;
    }
    --records_left_;
    if (end_ - begin_ < record_size_ && !at_end_) {
        Refill();
    }
    unsigned char* record = current_->bytes.get() + begin_;
    if (end_ - begin_ >= record_size_) {
        begin_ += record_size_;
        return Record{{record, record_size_}, true};
    }
    // The file ended early: what is left, then zeros.
    std::fill(record + (end_ - begin_), record + record_size_, 0);
    // With nothing left over, a further call fills a full record with zeros at the start of the
    // block.
    begin_ = end_ = 0;
    return Record{{record, record_size_}, false};
}

}  // namespace ovftools
