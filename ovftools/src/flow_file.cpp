#include "ovftools/flow_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace ovftools {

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

// Reads up to `size` bytes, retrying short reads; stops at the end of the
// file or at an error.
std::size_t ReadFully(int fd, unsigned char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, into + done, size - done);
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

}  // namespace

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
    const off_t end = ::lseek(input.fd.get(), 0, SEEK_END);
    if (end >= 0 && ::lseek(input.fd.get(), 0, SEEK_SET) == 0) {
        input.size = end;
        ::posix_fadvise(input.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return input;
}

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

OrExit<std::uint64_t> CountRecords(const InputFile& input, RecordFormat format, std::ostream& err) {
    const auto record_size = static_cast<std::int64_t>(RecordSize(format));
    const std::int64_t count = (input.size - static_cast<std::int64_t>(kHeaderSize)) / record_size;
    if (count < 0 || input.size != static_cast<std::int64_t>(kHeaderSize) + count * record_size) {
        err << "Error, filesize does not match exact number of records\n";
        return ExitStatus{1};
    }
    return static_cast<std::uint64_t>(count);
}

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
}  // namespace

RecordReader::RecordReader(int fd, std::size_t record_size, std::uint64_t count)
    : fd_(fd),
      record_size_(record_size),
      records_left_(count),
      bytes_left_(count * record_size),
      position_(::lseek(fd, 0, SEEK_CUR)),
      ahead_to_(position_),
      block_(
          std::clamp<std::uint64_t>(count, 1, std::max<std::size_t>(1, kBlockSize / record_size)) *
          record_size) {}

void RecordReader::ReadAhead() {
    // Asked again once half the window is read; the kernel starts the reads
    // and returns without waiting for them.
    if (position_ < 0 || ahead_to_ - position_ > kReadAhead / 2) {
        return;
    }
    const std::int64_t end = position_ + static_cast<std::int64_t>(bytes_left_);
    const std::int64_t from = std::max(ahead_to_, position_);
    const std::int64_t to = std::min(end, position_ + kReadAhead);
    if (to > from) {
        ::posix_fadvise(fd_, from, to - from, POSIX_FADV_WILLNEED);
        ahead_to_ = to;
    }
}

void RecordReader::Refill() {
    ReadAhead();
    // Keep the start of a record that the last block cut off.
    const std::size_t kept = end_ - begin_;
    std::memmove(block_.data(), block_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_.size() - kept, bytes_left_));
    const std::size_t got = ReadFully(fd_, block_.data() + kept, wanted);
    end_ += got;
    bytes_left_ -= got;
    if (position_ >= 0) {
        position_ += static_cast<std::int64_t>(got);
    }
    at_end_ = got < wanted;
}

std::optional<RecordReader::Record> RecordReader::Next() {
    if (records_left_ == 0) {
        return std::nullopt;
    }
    --records_left_;
    if (end_ - begin_ < record_size_ && !at_end_) {
        Refill();
    }
    unsigned char* record = block_.data() + begin_;
    if (end_ - begin_ >= record_size_) {
        begin_ += record_size_;
        return Record{{record, record_size_}, true};
    }
    // The file ended early: what is left, then zeros.
    std::fill(record + (end_ - begin_), record + record_size_, 0);
    begin_ = end_ = 0;
    return Record{{record, record_size_}, false};
}

}  // namespace ovftools
