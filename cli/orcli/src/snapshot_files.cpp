/*
 * Gathers text into members, compresses them on several threads while they are written, and packs
 * them into a zip archive without compressing them twice. A MemberOutput fills a buffer and
 * submits it as a piece; a worker deflates the piece into a shared spill file, and the writer
 * thread then stores the plain text in the member's own file. Finish joins the threads and lists
 * where the compressed pieces lie, and WriteArchive hands those to libzip. The workers object must
 * outlive WriteArchive, as it owns the spill descriptor. One mutex guards the queues, members and
 * buffers; compression and file I/O run outside it.
 */
#include "snapshot_files.h"

#include <orcli/snapshot.h>
#include <orvane/unique_fd.h>
#include <orvanenet/json_writer.h>

#include <isa-l/igzip_lib.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace orcli {
namespace {

namespace fs = std::filesystem;

// Drops an archive without writing it, which is what an early return from WriteArchive needs.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// For members the workers could not compress, which the archive compresses
// itself: the fastest level, as the host caches run to hundreds of MB.
constexpr zip_uint32_t kDeflateLevel = 1;

// Returns a copy, since libzip's text belongs to the error object and goes away with it.
std::string ZipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

// How much of a piece's end primes the next one: the whole deflate window.
constexpr std::size_t kDictionarySize = std::size_t{1} << 15;

// A deflate stream ends with a final block; after pieces flushed to byte
// boundaries an empty fixed-code block does it.
constexpr unsigned char kFinalBlock[] = {0x03, 0x00};

// At `offset`, or at the file's position without one.
}  // namespace

// A worker's deflate stream for pieces: raw deflate, reset for every piece,
// primed with the piece before it, each piece ending flushed to a byte
// boundary. The fast compressor deflates several times faster than zlib's
// fastest level and about as small.
class MemberWorkers::Deflater {
  public:
    Deflater() : level_buffer_(ISAL_DEF_LVL1_DEFAULT) { isal_deflate_init(&stream_); }

    // The pieces are later read as one stream, so matches may reach back into the text before this
    // piece. The dictionary must therefore be exactly the text that precedes it; it is empty for a
    // member's first piece.
    bool Start(std::string& dictionary) {
        isal_deflate_reset(&stream_);
        stream_.level = 1;
        stream_.level_buf = level_buffer_.data();
        stream_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
        stream_.gzip_flag = IGZIP_DEFLATE;
        stream_.end_of_stream = 0;
        return dictionary.empty() ||
               isal_deflate_set_dict(&stream_, reinterpret_cast<std::uint8_t*>(dictionary.data()),
                                     static_cast<std::uint32_t>(dictionary.size())) == COMP_OK;
    }

    // Appends the compressed form of `input` to `output` from `used` on.
    bool Deflate(std::string_view input, bool last, std::vector<char>& output, std::size_t& used) {
        stream_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<std::uint32_t>(input.size());
        // The last step of a piece ends with a sync flush, which pads to a byte boundary without
        // marking the stream's end. That is what lets separately made pieces be joined by plain
        // concatenation.
        stream_.flush = last ? SYNC_FLUSH : NO_FLUSH;
        do {
            // Incompressible input grows by a few bytes per stored block.
            const std::size_t room = input.size() + input.size() / 8 + (std::size_t{64} << 10);
            // For a 64 KB step this asks for 64 + 8 + 64 = 136 KB beyond `used`. The vector only
            // grows, so a worker that reuses it soon stops allocating.
            if (output.size() < used + room) {
                output.resize(used + room);
            }
            stream_.next_out = reinterpret_cast<std::uint8_t*>(output.data() + used);
            stream_.avail_out = static_cast<std::uint32_t>(output.size() - used);
            if (isal_deflate(&stream_) != COMP_OK) {
                return false;
            }
            // A completely filled output may mean that more is waiting inside the stream, so the
            // loop goes round again even when the input is used up.
            used = output.size() - stream_.avail_out;
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
        return true;
    }

  private:
    isal_zstream stream_{};
    std::vector<std::uint8_t> level_buffer_;
};

namespace {

// Continues after short writes and interrupted calls; a write of zero bytes counts as failure, or
// the loop might never end. With an offset the descriptor's own position is not used, so several
// threads can write to one file.
bool WriteAt(int fd, const char* data, std::size_t length, std::optional<std::uint64_t> offset) {
    while (length > 0) {
        const ssize_t written = offset ? ::pwrite(fd, data, length, static_cast<off_t>(*offset))
                                       : ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        if (offset) {
            *offset += static_cast<std::uint64_t>(written);
        }
    }
    return true;
}

// A libzip source handing over data that is already deflated, with the
// sizes and checksum, so that libzip stores it without compressing again.
// The archive asks for a few KB at a time: the spill file is read in larger
// blocks, shared by the members, which the archive reads one after another.
struct ReadAhead {
    // `owner` and `extent` tell whose bytes the block holds, and `start` and `size` which part of
    // that extent. A null owner means that the content must not be used.
    std::vector<char> bytes = std::vector<char>(std::size_t{1} << 20);
    const void* owner = nullptr;
    std::size_t extent = 0;
    std::size_t start = 0;  // within the extent
    std::size_t size = 0;
};

// The read position of one member: `extent` and `within` move through the spilled pieces, then
// `final_block` counts the closing bytes already handed out.
struct Reading {
    const DeflatedMember* member;
    int spill;
    ReadAhead* ahead;
    std::size_t extent = 0;
    std::size_t within = 0;  // bytes of the current extent already read
    std::size_t final_block = 0;

    // The closing block counts too: extents of 300 and 200 bytes make 502. This must match what
    // Read delivers in total.
    std::uint64_t CompressedSize() const {
        std::uint64_t total = sizeof kFinalBlock;
        for (const auto& piece : member->extents) {
            total += piece.length;
        }
        return total;
    }

    // Loads the block from the current position, never past the current extent: 2.5 MB left in an
    // extent take three fills of 1, 1 and 0.5 MB. Reaching the end of the spill file early is a
    // failure. The owner is then cleared, because the block may be partly overwritten.
    bool Fill() {
        const auto& piece = member->extents[extent];
        const std::size_t size = std::min(ahead->bytes.size(), piece.length - within);
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::pread(spill, ahead->bytes.data() + got, size - got,
                                      static_cast<off_t>(piece.offset + within + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ahead->owner = nullptr;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        *ahead = ReadAhead{std::move(ahead->bytes), this, extent, within, size};
        return true;
    }

    // One call may cross several extents and run on into the closing block; a return of 0 means
    // the end. A member without extents yields just the two closing bytes, a valid empty deflate
    // stream. The position is kept between calls, so a request may stop anywhere, even between
    // those two bytes.
    zip_int64_t Read(char* data, std::size_t length) {
        std::size_t count = 0;
        while (count < length && extent < member->extents.size()) {
            const bool held = ahead->owner == this && ahead->extent == extent &&
                              within >= ahead->start && within < ahead->start + ahead->size;
            if (!held && !Fill()) {
                return -1;
            }
            const std::size_t take = std::min(length - count, ahead->start + ahead->size - within);
            std::memcpy(data + count, ahead->bytes.data() + (within - ahead->start), take);
            count += take;
            within += take;
            if (within == member->extents[extent].length) {
                ++extent;
                within = 0;
            }
        }
        while (count < length && final_block < sizeof kFinalBlock) {
            data[count++] = static_cast<char>(kFinalBlock[final_block++]);
        }
        return static_cast<zip_int64_t>(count);
    }
};

// The callback through which libzip drives a Reading. Stat reports the data as already deflated,
// with the plain size and checksum beside the compressed size, and this is what makes libzip copy
// the bytes as they are.
zip_int64_t DeflatedSource(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* reading = static_cast<Reading*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // Opening starts over from the first extent. The shared block is given up as well,
            // since it may hold another member's data.
            reading->extent = reading->within = reading->final_block = 0;
            reading->ahead->owner = nullptr;
            return 0;
        case ZIP_SOURCE_READ:
            return reading->Read(static_cast<char*>(data), length);
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                          ZIP_STAT_ENCRYPTION_METHOD;
            stat->size = reading->member->size;
            stat->comp_size = reading->CompressedSize();
            stat->crc = reading->member->crc;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->encryption_method = ZIP_EM_NONE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            auto* codes = static_cast<int*>(data);
            codes[0] = ZIP_ER_READ;
            codes[1] = EIO;
            return 2 * sizeof(int);
        }
        // Nothing is freed here, as WriteArchive owns the Reading. When it returns early, its
        // readers are destroyed before the archive is discarded, so this case must not touch
        // `reading`.
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        default:
            return -1;
    }
}

}  // namespace

// Numbers are not padded, and the fields of std::tm need shifting: a tm_mon of 2 gives "3", and a
// minute of 7 gives "7", not "07".
std::string DefaultSnapshotName(const std::tm& local) {
    return "orvane-netsnap-" + std::to_string(local.tm_mday) + "-" +
           std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_year + 1900) + "_" +
           std::to_string(local.tm_hour) + "-" + std::to_string(local.tm_min) + "-" +
           std::to_string(local.tm_sec) + ".zip";
}

std::string RefreshTimeText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Floor rather than a cast, which rounds towards zero: a quarter second before the epoch
    // becomes second -1 plus 750000 microseconds, so the fraction is never negative.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto micros = duration_cast<microseconds>(when - seconds).count();
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    std::array<char, 64> text{};
    std::size_t length = std::strftime(text.data(), text.size(), "%d/%m/%Y %H:%M:%S", &local);
    // A whole second gets no fraction at all; 250 microseconds give ".000250".
    if (micros != 0) {
        length += static_cast<std::size_t>(std::snprintf(
            text.data() + length, text.size() - length, ".%06lld", static_cast<long long>(micros)));
    }
    return std::string(text.data(), length);
}

// Seconds with six decimals: 1500000 microseconds give "1.500000", and 42 give "0.000042".
std::string ElapsedText(std::chrono::microseconds elapsed) {
    const long long micros = elapsed.count();
    std::array<char, 48> text{};
    const int length = std::snprintf(text.data(), text.size(), "%lld.%06lld", micros / 1'000'000,
                                     micros % 1'000'000);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<WorkDir> WorkDir::Create(std::string& failed_path) {
    // The system's temporary directory, looked up as the C++ library does.
    fs::path temp = "/tmp";
    // The first variable that is set and not empty wins, even if its directory turns out to be
    // unusable; the failure then shows in mkdtemp.
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
            temp = value;
            break;
        }
    }
    std::string pattern = temp / "orcli-netsnap-XXXXXX";
    // mkdtemp makes a new directory with mode 0700 under a name nobody else holds.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failed_path = pattern;
        return std::nullopt;
    }
    return WorkDir(fs::path(pattern));
}

// The source is left with an empty path, which the destructor takes as owning nothing. A plain
// move would not guarantee that, and the directory could be removed twice.
WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
    // Assigning an object to itself must do nothing, or it would remove the directory it is meant
    // to keep.
    if (this != &other) {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

WorkDir::~WorkDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

namespace {

// A file opened for writing; every write checked.
class OutputFile {
  public:
    explicit OutputFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}

    bool Write(std::string_view bytes) {
        return fd_ && WriteAt(fd_.get(), bytes.data(), bytes.size(), std::nullopt);
    }

    bool Close() { return fd_ && fd_.Close(); }

  private:
    orvane::UniqueFd fd_;
};

}  // namespace

// Closing is part of the result because some write errors show only then. A file that could not be
// opened fails even for empty content.
bool WriteWholeFile(const fs::path& path, std::string_view content) {
    OutputFile file(path);
    return file.Write(content) && file.Close();
}

// Tasks run together by several threads: each takes the next one not taken.
struct MemberWorkers::Team {
    // The Team lives on the stack of RunTogether, which must not return while a worker still uses
    // it; `helpers` is what it waits on.
    std::span<const std::function<void()>> tasks;
    std::atomic<std::size_t> next{0};
    std::size_t helpers = 0;  // workers inside Help, under the workers' mutex
};

MemberWorkers::MemberWorkers(const fs::path& spill_directory)
    : spill_(::open(spill_directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) {
    // Half the cores: the reply's reading, decoding and writing take threads
    // of their own, and more workers than that only crowd them (measured).
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    // The open members' buffers and a few pieces per thread being compressed
    // or written; fresh memory is dear on some machines, so no more.
    buffer_limit_ = 4 * (threads + 1) + 4;
    // 16 cores give 8 workers and a limit of 4 * (8 + 1) + 4 = 40 buffers. An unknown core count
    // is reported as 0 and still gives one worker.
    for (unsigned t = 0; t < threads; ++t) {
        workers_.emplace_back([this] { Work(); });
    }
    // One thread writes the files: writers of one file side by side only
    // wait for each other in the kernel.
    writer_ = std::thread([this] { WriteFiles(); });
}

MemberWorkers::~MemberWorkers() {
    Stop();
    if (spill_ >= 0) {
        ::close(spill_);
    }
}

// The workers are joined before the writer is told to stop, as they feed its queue until their
// last piece. A second call finds nothing to join, so both Finish and the destructor may call
// this.
void MemberWorkers::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;  // the workers end once the queue is empty
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    {
        const std::lock_guard lock(mutex_);
        writes_stopping_ = true;  // the writer ends once the workers' pieces are written
    }
    write_ready_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

void MemberWorkers::Help(Team& team) {
    // The atomic counter hands out each index once, so tasks need no lock. It may run past the end
    // by one for every thread that looks.
    for (std::size_t i = team.next++; i < team.tasks.size(); i = team.next++) {
        team.tasks[i]();
    }
}

void MemberWorkers::RunTogether(std::span<const std::function<void()>> tasks) {
    Team team{tasks};
    std::unique_lock lock(mutex_);
    // The caller works too, so one helper fewer than there are tasks is asked for: 5 tasks and 8
    // workers queue the team 4 times, and a single task wakes nobody. Each worker that joins
    // removes one entry.
    const std::size_t helpers = tasks.empty() ? 0 : std::min(workers_.size(), tasks.size() - 1);
    for (std::size_t h = 0; h < helpers; ++h) {
        teams_.push_back(&team);
    }
    teams_waiting_ += helpers;
    lock.unlock();
    work_ready_.notify_all();
    Help(team);
    lock.lock();
    // Every task is taken: workers that have not joined yet need not.
    teams_waiting_ -= std::erase(teams_, &team);
    team_done_.wait(lock, [&] { return team.helpers == 0; });
}

// Waits once the limit is reached, which slows the producers down to the pace of the disk and
// bounds memory. With no workers left a new buffer is made instead, so the call does not wait for
// one.
std::string MemberWorkers::TakeBuffer() {
    std::unique_lock lock(mutex_);
    if (free_buffers_.empty() && (buffers_made_ < buffer_limit_ || workers_.empty())) {
        ++buffers_made_;
        lock.unlock();
        // Room for a chunk and the element that ends it: never grown, so
        // never fresh memory again.
        std::string buffer;
        buffer.reserve(kChunkSize + kChunkSize / 4);
        return buffer;
    }
    buffer_free_.wait(lock, [this] { return !free_buffers_.empty(); });
    std::string buffer = std::move(free_buffers_.back());
    free_buffers_.pop_back();
    return buffer;
}

void MemberWorkers::Return(std::string buffer) {
    buffer.clear();
    {
        const std::lock_guard lock(mutex_);
        free_buffers_.push_back(std::move(buffer));
    }
    buffer_free_.notify_one();
}

// The returned index is the handle, looked up again under the mutex on each use. A descriptor
// below zero marks the member failed from the start: its pieces are dropped, Wait returns false,
// and Finish leaves it out.
MemberWorkers::Member MemberWorkers::Open(std::string name, int fd) {
    const std::lock_guard lock(mutex_);
    MemberState& state = members_.emplace_back();
    state.name = std::move(name);
    state.fd = fd;
    state.write_failed = fd < 0;
    return members_.size() - 1;
}

void MemberWorkers::Submit(Member member, std::string piece) {
    std::unique_lock lock(mutex_);
    MemberState& state = members_[member];
    if (state.write_failed || piece.empty()) {
        lock.unlock();
        Return(std::move(piece));
        return;
    }
    // Index, file offset and dictionary are fixed here, so pieces may be finished in whatever
    // order. After pieces of 100 and 50 bytes, the second has index 1, offset 100 and the first
    // one's text as dictionary. The old tail must move into the job before the new one replaces
    // it.
    Job job{member, state.pieces.size(), state.written, std::move(piece), std::move(state.tail)};
    state.written += job.text.size();
    state.pieces.emplace_back();
    // Counted before the job is queued, so that Wait cannot see zero while a piece is still on its
    // way.
    ++state.pending;
    const std::size_t keep = std::min(job.text.size(), kDictionarySize);
    state.tail.assign(job.text, job.text.size() - keep, keep);
    if (workers_.empty()) {
        // No threads: written here, left for the archive to compress.
        lock.unlock();
        std::vector<char> unused;
        WritePiece(nullptr, unused, job);
        return;
    }
    queue_.push_back(std::move(job));
    lock.unlock();
    work_ready_.notify_one();
}

// `pending` falls only after a piece's plain text has been written, so on return the member's file
// is complete or known to have failed.
bool MemberWorkers::Wait(Member member) {
    std::unique_lock lock(mutex_);
    member_done_.wait(lock, [&] { return members_[member].pending == 0; });
    return !members_[member].write_failed;
}

void MemberWorkers::Drop(Member member) {
    std::unique_lock lock(mutex_);
    // The caller closes the descriptor next; a piece still queued would then write to a closed or
    // reused one.
    member_done_.wait(lock, [&] { return members_[member].pending == 0; });
    members_[member].dropped = true;
}

void MemberWorkers::Work() {
    Deflater deflater;
    std::vector<char> output;
    std::unique_lock lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [this] { return stopping_ || !teams_.empty() || !queue_.empty(); });
        // Teams come before pieces, because a caller of RunTogether is waiting for them. With
        // neither a team nor a piece left, the wait can only have ended through `stopping_`, so
        // queued pieces are finished before the thread ends.
        if (HelpWaitingTeam(lock)) {
            continue;
        }
        if (queue_.empty()) {
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        WritePiece(spill_ >= 0 ? &deflater : nullptr, output, job);
        lock.lock();
    }
}

// Called with the lock held and returns with it held, but releases it while tasks run. `helpers`
// is raised before the release, so RunTogether cannot return and destroy the Team meanwhile.
bool MemberWorkers::HelpWaitingTeam(std::unique_lock<std::mutex>& lock) {
    if (teams_.empty()) {
        return false;
    }
    Team* team = teams_.front();
    teams_.pop_front();
    --teams_waiting_;
    ++team->helpers;
    lock.unlock();
    Help(*team);
    lock.lock();
    if (--team->helpers == 0) {
        team_done_.notify_all();
    }
    return true;
}

void MemberWorkers::WritePiece(Deflater* deflater, std::vector<char>& output, Job& job) {
    Piece piece;
    piece.size = job.text.size();
    bool deflated = deflater != nullptr && deflater->Start(job.dictionary);
    std::size_t used = 0;
    // In steps, so that a team waiting for help (and the reply behind it)
    // waits for one step at most.
    constexpr std::size_t kStep = std::size_t{64} << 10;
    // A piece of 200 KB goes in as 64, 64, 64 and 8 KB, and only the fourth step is flushed. The
    // relaxed load is just a hint: a stale value costs one step of delay, and HelpWaitingTeam
    // checks the queue again under the lock.
    for (std::size_t fed = 0; deflated && fed < job.text.size();) {
        const std::size_t step = std::min(kStep, job.text.size() - fed);
        deflated = deflater->Deflate(std::string_view(job.text).substr(fed, step),
                                     fed + step == job.text.size(), output, used);
        fed += step;
        if (teams_waiting_.load(std::memory_order_relaxed) > 0) {
            std::unique_lock lock(mutex_);
            HelpWaitingTeam(lock);
        }
    }
    if (deflated) {
        // The checksum covers the plain text of this piece alone; Finish combines them.
        piece.crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(job.text.data()), static_cast<uInt>(piece.size)));
        piece.length = used;
    }
    std::unique_lock lock(mutex_);
    // Only the range in the spill file is reserved under the lock. Pieces of 300 and 200 bytes get
    // offsets 0 and 300 and can then be written side by side. If that write fails, the range stays
    // unused and the piece counts as not deflated.
    if (deflated) {
        piece.offset = spill_end_;
        spill_end_ += used;
    }
    lock.unlock();
    piece.deflated = deflated && WriteAt(spill_, output.data(), used, piece.offset);
    lock.lock();
    // Looked up by index again, since Submit may have added pieces and moved them in the meantime.
    members_[job.member].pieces[job.index] = piece;
    if (writer_.joinable()) {
        writes_.push_back(std::move(job));
        write_ready_.notify_one();
        return;
    }
    lock.unlock();
    StorePiece(job);
}

// Stores the plain text at the offset Submit chose. One failed write marks the whole member for
// good. The buffer is handed back only now, which may let a waiting TakeBuffer go on.
void MemberWorkers::StorePiece(Job& job) {
    std::unique_lock lock(mutex_);
    const int fd = members_[job.member].fd;
    lock.unlock();
    const bool written = WriteAt(fd, job.text.data(), job.text.size(), job.file_offset);
    lock.lock();
    MemberState& state = members_[job.member];
    state.write_failed = state.write_failed || !written;
    if (--state.pending == 0) {
        member_done_.notify_all();
    }
    job.text.clear();
    free_buffers_.push_back(std::move(job.text));
    buffer_free_.notify_one();
}

void MemberWorkers::WriteFiles() {
    std::unique_lock lock(mutex_);
    while (true) {
        write_ready_.wait(lock, [this] { return writes_stopping_ || !writes_.empty(); });
        // Being told to stop is not enough to end: the queue must be empty too, so no piece is
        // lost.
        if (writes_.empty()) {
            return;
        }
        Job job = std::move(writes_.front());
        writes_.pop_front();
        lock.unlock();
        StorePiece(job);
        lock.lock();
    }
}

DeflatedMembers MemberWorkers::Finish() {
    Stop();
    DeflatedMembers result;
    result.spill = spill_;
    for (const MemberState& state : members_) {
        // Also true for a member without pieces, which becomes an empty member of size 0. A single
        // piece that was not deflated sends the whole member back to its plain file.
        const bool complete = std::all_of(state.pieces.begin(), state.pieces.end(),
                                          [](const Piece& p) { return p.deflated; });
        if (state.dropped || state.write_failed || !complete) {
            // A member of the same name written later takes its place.
            result.members.erase(state.name);
            continue;
        }
        DeflatedMember member;
        uLong crc = crc32(0, nullptr, 0);
        for (const Piece& piece : state.pieces) {
            member.extents.push_back({piece.offset, piece.length});
            member.size += piece.size;
            // Joins the checksums as if the text had been read in one go, which needs the second
            // part's plain length and the pieces in order.
            crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
        }
        member.crc = static_cast<std::uint32_t>(crc);
        result.members.insert_or_assign(state.name, std::move(member));
    }
    return result;
}

MemberOutput::MemberOutput(fs::path path, MemberWorkers& workers)
    : path_(std::move(path)),
      workers_(workers),
      fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
      member_(workers.Open(path_.filename().string(), fd_)),
      text_(workers.TakeBuffer()) {}

// An output that was never closed, as after an early return, is kept out of the deflated members.
MemberOutput::~MemberOutput() {
    if (open_) {
        Abandon();
    }
}

// The new buffer is taken after the old one is submitted, so the wait in TakeBuffer can be ended
// by this very piece.
void MemberOutput::Pass() {
    workers_.Submit(member_, std::move(text_));
    text_ = workers_.TakeBuffer();
}

void MemberOutput::Append(std::string_view text) {
    while (!text.empty()) {
        const std::size_t room =
            MemberWorkers::kChunkSize - std::min(text_.size(), MemberWorkers::kChunkSize);
        // At least one byte is taken even when the buffer is already full, so each round shortens
        // the text. With 10 bytes of room and 25 given, the first round takes 10 and lets Flush
        // act before the rest.
        const std::size_t take = std::min(text.size(), std::max<std::size_t>(room, 1));
        text_.append(text.substr(0, take));
        text.remove_prefix(take);
        Flush();
    }
}

bool MemberOutput::Close() {
    if (!text_.empty()) {
        Pass();
    }
    open_ = false;
    // Given back before the wait, as another output may be blocked for want of a buffer.
    workers_.Return(std::move(text_));
    const bool written = workers_.Wait(member_);
    const int fd = std::exchange(fd_, -1);
    return written && fd >= 0 && ::close(fd) == 0;
}

// Text not yet submitted is lost, while pieces already submitted are still written. The file
// itself stays; Discard removes it.
void MemberOutput::Abandon() {
    open_ = false;
    workers_.Return(std::move(text_));
    workers_.Drop(member_);
    if (const int fd = std::exchange(fd_, -1); fd >= 0) {
        ::close(fd);
    }
}

void MemberOutput::Discard() {
    Abandon();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void AppendArrayElement(std::string& text, simdjson::dom::element element, bool first) {
    if (!first) {
        text += ", ";
    }
    orvanenet::json::Write(text, element);
}

// An array is written element by element with a Flush between them, so a large reply need not be
// held as text in one buffer. A missing reply becomes an empty JSON string, and a root that is not
// an array is written in one go.
void WriteJsonMember(MemberOutput& output, const orvanenet::Reply& reply) {
    if (!reply) {
        output.Append("\"\"");
        return;
    }
    simdjson::dom::array elements;
    if (reply.Root().get_array().get(elements) != simdjson::SUCCESS) {
        orvanenet::json::Write(output.Text(), reply.Root());
        output.Flush();
        return;
    }
    // The same text as writing the whole array at once.
    output.Text() += '[';
    bool first = true;
    for (const simdjson::dom::element element : elements) {
        AppendArrayElement(output.Text(), element, first);
        first = false;
        output.Flush();
    }
    output.Text() += ']';
}

std::optional<std::string> WriteArchive(const std::string& archive, const fs::path& directory,
                                        const DeflatedMembers& deflated,
                                        const MemberCallback& adding) {
    int open_error = 0;
    ZipArchive zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
    if (!zip) {
        // Without an archive there is no error object to ask, so one is built from the code that
        // zip_open left.
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = ZipErrorText(&error);
        zip_error_fini(&error);
        return text;
    }
    // libzip keeps a pointer to each Reading until the archive is closed, and a deque does not
    // move its elements when it grows.
    std::deque<Reading> readers;  // stable addresses until the archive is closed
    ReadAhead ahead;
    std::error_code list_error;
    for (fs::directory_iterator entry(directory, list_error), end; !list_error && entry != end;
         entry.increment(list_error)) {
        if (!entry->is_regular_file()) {
            continue;
        }
        const std::string name = entry->path().filename().string();
        adding(name);
        // Sources are read when the archive is closed.
        zip_source_t* source = nullptr;
        // Found by file name, the name the member was opened under. Files without deflated data
        // are read from the directory and compressed by libzip.
        if (const auto found = deflated.members.find(name); found != deflated.members.end()) {
            source = zip_source_function(
                zip.get(), DeflatedSource,
                &readers.emplace_back(Reading{&found->second, deflated.spill, &ahead}));
        } else {
            source = zip_source_file(zip.get(), entry->path().c_str(), 0, -1);
        }
        if (source == nullptr) {
            return ZipErrorText(zip_get_error(zip.get()));
        }
        const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when adding succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            return ZipErrorText(zip_get_error(zip.get()));
        }
        if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel) != 0) {
            return ZipErrorText(zip_get_error(zip.get()));
        }
    }
    if (list_error) {
        return list_error.message();
    }
    // The reading and compressing happen here, so the directory, the spill file, `readers` and
    // `ahead` must all still exist. A successful close frees the archive, hence the release below;
    // a failed one leaves it to be discarded.
    if (zip_close(zip.get()) != 0) {
        return ZipErrorText(zip_get_error(zip.get()));
    }
    zip.release();  // closed
    return std::nullopt;
}

}  // namespace orcli
